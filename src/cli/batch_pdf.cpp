/*
 * Converts one job's filled documents to PDF in chunks. add saves each document as
 * "record-<number>.docx" in a temporary folder made on the first call, and holds the record.
 * convert then runs one conversion over every held document and hands each result to place, which
 * moves the PDF, and the .docx unless outputs are PDFs only, to their output names together.
 * Errors logged under each record's scope become that record's outcome error. Files left over are
 * deleted so the folder holds one chunk at most.
 */
#include "cli/batch_pdf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/archive_writer.hpp"
#include "package/check.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";

}  // namespace

std::string PdfPlan::pdf_of(const std::string& output) const {
  // With pdf_only the output name already is the PDF's; otherwise the PDF's name is derived beside
  // the .docx output.
  return pdf_only ? output : pdf_path_beside(output);
}

void PdfChunk::add(const DocxPackage& package, std::uint64_t sequence, RecordOutcome record,
                   bool keep_document, bool keep_pdf) {
  if (!folder_) {
    auto folder = std::make_unique<TemporaryFolder>();
    // An empty path means the folder could not be made; the run stops after the two error lines.
    if (folder->path().empty()) {
      log_error(LOG_TARGET, "Making PDF " + plan_.pdf_of(record.output));
      log_error(LOG_TARGET, "Making a temporary folder: " + os_error_text(folder->error()));
      stop_after_error_lines();
    }
    folder_ = std::move(folder);
  }
  // Numbers are unique within a batch, so the documents of one run never share a file name.
  std::string document = folder_->path() + "/record-" + std::to_string(record.number) + ".docx";
  save_checked(package, document, ExistingOutput::replace);
  held_.push_back({sequence, std::move(record), std::move(document), keep_document, keep_pdf});
}

std::vector<HeldRecord> PdfChunk::convert() {
  // Moving held_ out leaves the chunk empty for the adds that follow this call.
  std::vector<HeldRecord> records = std::move(held_);
  held_.clear();
  if (records.empty()) return records;
  std::vector<std::string> documents;
  documents.reserve(records.size());
  for (const auto& record : records) documents.push_back(record.document);
  if (info_enabled()) {
    log_info(LOG_TARGET, "Convert " + std::to_string(documents.size()) + " documents to PDF with " +
                             plan_.soffice);
  }
  const std::vector<PdfResult> results =
      convert_to_pdf(documents, folder_->path(), plan_.soffice, plan_.time_per_document);
  // results is indexed like documents, one entry per held record in the order added.
  for (std::size_t i = 0; i < records.size(); ++i) {
    HeldRecord& record = records[i];
    const RecordLogScope scope(record.outcome.number);
    if (!results[i].ok()) {
      log_error(LOG_TARGET, "Making PDF " + plan_.pdf_of(record.outcome.output));
      log_error(LOG_TARGET, results[i].error);
    } else {
      place(record, results[i].pdf);
    }
    record.outcome.error = scope.error_text();
    // What was not moved into place goes now, so the folder holds one chunk at most.
    ::unlink(record.document.c_str());
    // The PDF is empty when the conversion produced none, so there is nothing to delete.
    if (!results[i].pdf.empty()) ::unlink(results[i].pdf.c_str());
  }
  return records;
}

void PdfChunk::place(const HeldRecord& record, const std::string& pdf) const {
  const std::string& output = record.outcome.output;
  std::vector<std::pair<std::string, std::string>> moves;
  if (record.keep_pdf) {
    if (info_enabled()) log_info(LOG_TARGET, "Keep existing output " + plan_.pdf_of(output));
  } else {
    if (info_enabled()) log_info(LOG_TARGET, "Save PDF as " + plan_.pdf_of(output));
    moves.emplace_back(pdf, plan_.pdf_of(output));
  }
  if (!plan_.pdf_only) {
    if (record.keep_document) {
      if (info_enabled()) log_info(LOG_TARGET, "Keep existing output " + output);
    } else {
      if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + output);
      moves.emplace_back(record.document, output);
    }
  }
  // moves is empty when both files are kept; placed.failed indexes the move that could not be
  // made.
  const TogetherResult placed = replace_together(moves, plan_.keep_existing);
  if (placed.error != 0) {
    log_error(LOG_TARGET, "Saving file " + moves[placed.failed].second);
    log_error(LOG_TARGET, os_error_text(placed.error));
  }
}

}  // namespace morvane
