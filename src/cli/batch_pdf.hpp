#pragma once
// PDF outputs of a batch: each job saves its filled documents in a folder of its own and converts
// them in chunks, one LibreOffice run per chunk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/batch_report.hpp"
#include "cli/pdf.hpp"
#include "package/parts.hpp"

namespace morvane {

// The most documents one LibreOffice run converts. A run takes about a second to start and then
// some 60 ms a one-page document, so a hundred documents spend a sixth of the run's time starting
// it; more would gain little, and would hold the records' outcomes (and the files of a run that
// crashes) longer.
inline constexpr std::size_t PDF_CHUNK = 100;

// How a batch's outputs are PDFs: only PDFs (a pattern ending in ".pdf"), or a PDF beside each
// .docx output (--pdf).
struct PdfPlan {
  std::string soffice;    // LibreOffice's program (see require_soffice)
  bool pdf_only = false;  // the outputs' names are the PDFs' names
  std::chrono::milliseconds time_per_document = DEFAULT_PDF_TIMEOUT;  // --pdf-timeout
  bool keep_existing = false;  // --skip-existing: no file is put over one that stands there

  // Returns the name of the PDF of the record whose output name is `output`.
  std::string pdf_of(const std::string& output) const;
};

// A record whose document waits in a chunk for its conversion.
struct HeldRecord {
  std::uint64_t sequence = 0;  // its place among the records taken
  RecordOutcome outcome;       // its output name; the error once its conversion failed
  std::string document;        // the filled document in the job's folder
  bool keep_document = false;  // a file stands at the .docx output's name already: it stays
  bool keep_pdf = false;       // the same for the PDF's name
};

// One job's documents waiting for conversion. Not shared between threads.
class PdfChunk {
 public:
  explicit PdfChunk(const PdfPlan& plan) : plan_(plan) {}

  // Saves `package`, the filled document of `record`, in the job's folder and holds the record
  // until convert(); `keep_document` and `keep_pdf` say which of its files stand already and stay.
  // Stops the run (FatalStop) where saving would, or when the folder cannot be made.
  void add(const DocxPackage& package, std::uint64_t sequence, RecordOutcome record,
           bool keep_document = false, bool keep_pdf = false);

  bool empty() const { return held_.empty(); }
  bool full() const { return held_.size() >= PDF_CHUNK; }

  // Converts the documents held in one LibreOffice run and puts each PDF (and, beside .docx
  // outputs, the document) in place under its record's name, both files once both are ready (see
  // replace_together). A conversion or a move that fails is its record's error, logged with the
  // record's number, and leaves its outputs as they were. Returns the records in the order they
  // were added and holds none.
  std::vector<HeldRecord> convert();

 private:
  // Puts the converted record's files in place; logs the error when one cannot be.
  void place(const HeldRecord& record, const std::string& pdf) const;

  const PdfPlan& plan_;
  std::unique_ptr<TemporaryFolder> folder_;  // made with the first document
  std::vector<HeldRecord> held_;
};

}  // namespace morvane
