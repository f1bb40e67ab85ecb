#pragma once
// PDF output: filled documents converted by LibreOffice in headless mode, many in one run of it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// The Debian package that brings LibreOffice's converter; the error for a missing one names it.
inline constexpr std::string_view LIBREOFFICE_PACKAGE = "libreoffice-writer-nogui";

// How long LibreOffice may take to convert a document unless told otherwise (--pdf-timeout).
inline constexpr std::chrono::milliseconds DEFAULT_PDF_TIMEOUT{120'000};

// Returns whether the output `path` asks for a PDF: its name ends in ".pdf", in any case.
bool is_pdf_path(std::string_view path);

// Returns the path of the PDF written beside the .docx output `path`: its ".docx" ending (in any
// case) replaced by ".pdf", or ".pdf" appended when it has none ("out.docx" -> "out.pdf").
std::string pdf_path_beside(std::string_view path);

// Returns the full path of LibreOffice's `soffice` program, looked up on PATH as a shell would
// look up a command, or nothing when no folder of PATH holds an executable one.
std::optional<std::string> find_soffice();

// Returns soffice's path (see find_soffice). Without LibreOffice, logs "Making PDF " + `pdf_output`
// and which package to install, and stops the run: a run that asks for PDFs stops before it reads
// anything.
std::string require_soffice(const std::string& pdf_output);

// Returns whether the file at `path` is a whole PDF: it begins with the PDF header and its last
// kilobyte holds the end-of-file marker that a writer puts last.
bool is_whole_pdf(const std::string& path);

// A new folder of its own under the system's temporary folder ($TMPDIR, else /tmp), removed with
// everything in it when the object goes, or when the run is interrupted.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  // Returns the folder's absolute path, or empty when it could not be made (see error()).
  const std::string& path() const { return path_; }
  // Returns the errno value of the failure to make it, or 0.
  int error() const { return error_; }

 private:
  std::string path_;
  int error_ = 0;
  std::size_t ticket_ = 0;  // its registration for removal on interruption
};

// What became of one document's conversion.
struct PdfResult {
  std::string pdf;    // the PDF in the folder, whole; empty when the conversion failed
  std::string error;  // why it failed; empty when it succeeded
  bool ok() const { return error.empty(); }
};

// Converts every .docx file of `documents` to a PDF of the same name in `folder`
// ("a/invoice.docx" -> folder + "/invoice.pdf"), in one run of `soffice` (see find_soffice). The
// run gets a LibreOffice profile of its own, made for it and removed after it, so that runs at the
// same time never meet in a shared one. It may take `time_per_document` for each document; past
// that, LibreOffice (with everything it started) is ended and every document fails. An
// interrupted run ends it too. LibreOffice writes into a private folder; each PDF that it
// made whole is then moved into `folder` by a rename (see move_into_place), replacing a file of
// that name, so `folder` never holds an empty or partial PDF. Two documents of one call must not
// share a file name: the later ones fail. Returns one result per document, in order. Logs nothing
// and never stops the run: every failure is its document's result.
std::vector<PdfResult> convert_to_pdf(
    const std::vector<std::string>& documents, const std::string& folder,
    const std::string& soffice, std::chrono::milliseconds time_per_document = DEFAULT_PDF_TIMEOUT);

// Moves the file `from` to `to` so that `to` is never seen incomplete: the file is flushed to the
// disk and renamed over `to`, or, across file systems, copied to a temporary file beside `to`
// (removed if the run is interrupted), flushed and renamed. An existing `to` keeps its permission
// bits, and a symbolic link at `to` keeps pointing at the file it names, which is replaced; a new
// file gets the permissions of a newly created one. Anything else at `to` that exists, such as a
// device or a pipe, is written in place. Returns 0 or the errno value of the failure, in which
// case a regular file at `to` is as it was. An existing `to` that may not be written is refused.
[[nodiscard]] int move_into_place(const std::string& from, const std::string& to);

// Moves the file `from` to `to` as a batch writes its outputs: whatever stands at `to` is replaced
// by a new file with the permissions of a newly created one (a symbolic link itself, never the
// file it names), by a rename or, across file systems, through a temporary file beside `to`
// (removed if the run is interrupted). A file that replaces an existing one is flushed to the disk
// first; a new one is left for the caller to flush with the rest. Returns 0 or the errno value.
[[nodiscard]] int replace_with(const std::string& from, const std::string& to);

// What replace_together did: 0, or the errno value of the failure and the move it failed on.
struct TogetherResult {
  int error = 0;
  std::size_t failed = 0;
};

// Moves each file `from` to its `to`, as replace_with does, only once all of them are ready: each
// is first moved (or, across file systems, copied) whole beside its `to` under a temporary name
// (flushed to the disk where it replaces a file), and only then are they renamed into place one
// after the other. A failure before the renames leaves every `to` as it was; the temporary files
// go, also when the run is interrupted. With `keep_existing`, a file that stands at a `to` by the
// time of its rename is never replaced: that move fails with EEXIST.
[[nodiscard]] TogetherResult replace_together(
    const std::vector<std::pair<std::string, std::string>>& moves, bool keep_existing = false);

}  // namespace morvane
