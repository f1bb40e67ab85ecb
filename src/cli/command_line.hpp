#pragma once
// The command line: its options, the help and version screens, and the usage errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/parts.hpp"

namespace morvane {

inline constexpr std::string_view VERSION = "14.0.0";

// How long LibreOffice may take to convert a document unless --pdf-timeout says: 2 minutes.
inline constexpr std::uint64_t DEFAULT_PDF_TIMEOUT_MS = 120'000;
// The longest --pdf-timeout taken: a day.
inline constexpr std::uint64_t MAX_PDF_TIMEOUT_MS = 86'400'000;

struct RunOptions {
  std::string action = "default";  // "default", "get_styles" or "get_variables"
  std::vector<std::string> data;   // every --data, in command-line order
  // The output file; with --batch, the pattern of the output names ("output-{n}.docx" unless
  // given), checked by parse_output_pattern.
  std::string output = "output.docx";
  bool pdf = false;  // --pdf: a PDF beside each .docx output too
  std::string template_path;
  unsigned verbosity = 0;  // number of -v flags
  std::string batch;       // --batch: the records ("-" for standard input); empty for one document
  unsigned jobs = 0;       // --jobs: records filled at once; 0 for the number of cores
  std::string report;      // --report: where the report goes ("-" for standard output), or empty
  bool skip_existing = false;                           // --skip-existing
  std::uint64_t max_part_size = DEFAULT_MAX_PART_SIZE;  // bytes, from --max-part-size
  // --image-root: the folder that pictures named by records (or, in a single run, by data files)
  // are read from and must stay inside; empty when not given.
  std::string image_root;
  // --pdf-timeout: how long LibreOffice may take per document, in milliseconds.
  std::uint64_t pdf_timeout_ms = DEFAULT_PDF_TIMEOUT_MS;
  int compression = 0;  // --compress: the deflate level of the output's entries; 0 stores them
  // Values: every --values file in order ("-": standard input), each a plain object; with
  // --batch-values, `batch` holds records that are plain objects too (`values_records`).
  std::vector<std::string> values;
  bool values_records = false;
  bool strict = false;  // --strict: a mistake fails the run (in a batch, the record)
};

// The deflate level of --compress without a level, and the highest one taken.
inline constexpr int DEFAULT_COMPRESSION = 6;
inline constexpr int MAX_COMPRESSION = 12;

// The highest --jobs value taken.
inline constexpr unsigned MAX_JOBS = 1024;

// What the command line asks for: a run with options, or an immediate exit with a screen.
struct ParsedCommandLine {
  enum class Outcome { run, help, version, usage_error } outcome = Outcome::run;
  RunOptions options;
  std::string text;  // help or version screen (for stdout), or the usage error (for stderr)
};

// Returns the parse of `args` (args[0] is the program path). Never fails: errors come back as
// Outcome::usage_error with the whole text to print on standard error.
[[nodiscard]] ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// Returns the bytes that a --max-part-size value names: a number, then nothing (bytes) or one of
// the units K, M, G (also k, m, g; powers of 1024). On a value that names no size larger than 0,
// returns nothing and puts the reason in `reason`.
[[nodiscard]] std::optional<std::uint64_t> parse_size(std::string_view value, std::string& reason);

}  // namespace morvane
