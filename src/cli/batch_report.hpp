#pragma once
// What a batch tells its caller: the report (one JSON line per record, in input order), the
// progress line on a terminal and the closing summary.

#include <chrono>
#include <cstdint>
#include <string>

namespace morvane {

// What became of one record.
struct RecordOutcome {
  std::uint64_t number = 0;  // the record's line number
  std::string output;        // the output's name, once the record has one
  std::string error;         // why the record failed; empty when it was filled or skipped
  bool skipped = false;      // its output was there already (--skip-existing)
};

// Returns the report line of `outcome`, line feed included: {"record": 3, "output": "a.docx"},
// {"record": 3, "output": "a.docx", "skipped": true} or {"record": 3, "error": "..."}.
std::string report_line(const RecordOutcome& outcome);

// The report: a file, standard output or nowhere. Lines collect until flush().
class ReportWriter {
 public:
  // Opens `path` for the report, truncating it ("-" is standard output; empty means no report).
  // Logs "Creating file " + path and the system's error text, and stops the run, if it cannot.
  explicit ReportWriter(const std::string& path);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;
  ~ReportWriter();

  void add(const RecordOutcome& outcome);
  // Writes the lines added so far. The first failure is kept; later lines are dropped.
  void flush();
  // Returns the error number of the first failed write, or 0.
  int error() const { return error_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;  // -1: no report
  bool owned_ = false;
  std::string pending_;
  int error_ = 0;
};

// The progress line: records done, their rate and, when the input's size is known, the time
// left; drawn on standard error at most five times a second, and only when `shown`.
class ProgressLine {
 public:
  // `total_bytes` is the size of the input, or 0 when unknown (a pipe).
  ProgressLine(bool shown, std::uint64_t total_bytes);
  // Draws the line for `done` records and `bytes_taken` bytes of input, if it is time to.
  void update(std::uint64_t done, std::uint64_t bytes_taken);
  // Removes the line.
  void clear();

 private:
  using Clock = std::chrono::steady_clock;
  bool shown_;
  std::uint64_t total_bytes_;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_ = start_;
};

// Returns the summary that ends a batch's log: "Batch done: 9 filled, 1 failed, 0 skipped, 0.52 s,
// 17 documents a second".
std::string batch_summary(std::uint64_t filled, std::uint64_t failed, std::uint64_t skipped,
                          double seconds);

}  // namespace morvane
