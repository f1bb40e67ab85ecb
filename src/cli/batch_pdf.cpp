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
  return pdf_only ? output : pdf_path_beside(output);
}

bool PdfPlan::pdf_exists(const std::string& output) const {
  const std::string pdf = pdf_of(output);
  struct stat info {};
  if (::lstat(pdf.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) || is_whole_pdf(pdf);
}

void PdfChunk::add(const DocxPackage& package, std::uint64_t sequence, RecordOutcome record) {
  if (!folder_) {
    auto folder = std::make_unique<TemporaryFolder>();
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
  held_.push_back({sequence, std::move(record), std::move(document)});
}

std::vector<HeldRecord> PdfChunk::convert() {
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
      convert_to_pdf(documents, folder_->path(), plan_.soffice, plan_.refresh_indexes);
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
    if (!results[i].pdf.empty()) ::unlink(results[i].pdf.c_str());
  }
  return records;
}

void PdfChunk::place(const HeldRecord& record, const std::string& pdf) const {
  const std::string& output = record.outcome.output;
  const std::string pdf_output = plan_.pdf_of(output);
  const auto failed = [](const std::string& path, int error) {
    log_error(LOG_TARGET, "Saving file " + path);
    log_error(LOG_TARGET, os_error_text(error));
  };
  if (info_enabled()) log_info(LOG_TARGET, "Save PDF as " + pdf_output);
  if (const int error = replace_with(pdf, pdf_output); error != 0) {
    return failed(pdf_output, error);
  }
  if (plan_.pdf_only) return;
  if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + output);
  if (const int error = replace_with(record.document, output); error != 0) {
    ::unlink(pdf_output.c_str());  // a record that fails leaves none of its files
    failed(output, error);
  }
}

}  // namespace morvane
