/*
 * Turns batch results into what the user sees. report_line formats each record's outcome as one
 * JSON line. ReportWriter buffers those lines and writes them to a file or to standard output.
 * ProgressLine redraws a throttled status line, and batch_summary builds the closing log sentence.
 * ReportWriter keeps only its first write error and drops every line after it, so callers read
 * error() after the last flush().
 */
#include "cli/batch_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "json/json.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";
constexpr std::chrono::milliseconds PROGRESS_INTERVAL{200};
// The report is written once this much has collected, and whenever the records reported so far
// are done with.
constexpr std::size_t REPORT_BUFFER_SIZE = 64 * 1024;

// Returns 0 or the error number of the failed write.
int write_all(int fd, std::string_view bytes) {
  // Loops because write may take fewer bytes than asked. EINTR is retried, and a zero-byte write
  // becomes EIO so the loop cannot spin forever.
  while (!bytes.empty()) {
    const ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return done < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(done));
  }
  return 0;
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// A non-empty error decides the shape: the line then has an error field and no output. skipped
// appears only on successes, e.g. {"record": 3, "output": "a.docx", "skipped": true}.
std::string report_line(const RecordOutcome& outcome) {
  std::string line = "{\"record\": " + std::to_string(outcome.number);
  if (outcome.error.empty()) {
    line += ", \"output\": ";
    append_json_string(line, outcome.output);
    if (outcome.skipped) line += ", \"skipped\": true";
  } else {
    line += ", \"error\": ";
    append_json_string(line, outcome.error);
  }
  line += "}\n";
  return line;
}

ReportWriter::ReportWriter(const std::string& path) : path_(path) {
  if (path.empty()) return;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return;
  }
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    const int error = errno;
    log_error(LOG_TARGET, "Creating file " + path);
    log_error(LOG_TARGET, os_error_text(error));
    stop_after_error_lines();
  }
  owned_ = true;
}

ReportWriter::~ReportWriter() {
  if (owned_) ::close(fd_);
}

void ReportWriter::add(const RecordOutcome& outcome) {
  // Without a report, or once a write has failed, new lines are not even buffered.
  if (fd_ < 0 || error_ != 0) return;
  pending_ += report_line(outcome);
  if (pending_.size() >= REPORT_BUFFER_SIZE) flush();
}

void ReportWriter::flush() {
  if (fd_ < 0 || pending_.empty()) return;
  // A write is tried only while no error is kept. The buffer is cleared either way, so lines from
  // a failed write are never retried.
  if (error_ == 0) error_ = write_all(fd_, pending_);
  pending_.clear();
}

ProgressLine::ProgressLine(bool shown, std::uint64_t total_bytes)
    : shown_(shown), total_bytes_(total_bytes) {}

void ProgressLine::update(std::uint64_t done, std::uint64_t bytes_taken) {
  if (!shown_) return;
  const Clock::time_point now = Clock::now();
  // last_drawn_ starts at start_, so the first draw comes at least 200 ms in and seconds below is
  // never zero.
  if (now - last_drawn_ < PROGRESS_INTERVAL) return;
  last_drawn_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  std::string text = std::to_string(done) + " records done, " +
                     fixed(static_cast<double>(done) / seconds, 0) + " a second";
  // The time left assumes input keeps arriving at the rate so far: after 2 s with 25 of 100 bytes
  // taken, 2 * 75 / 25 = 6 s. Requiring bytes_taken <= total_bytes_ keeps the unsigned subtraction
  // from wrapping.
  if (total_bytes_ > 0 && bytes_taken > 0 && bytes_taken <= total_bytes_) {
    const double left = seconds * static_cast<double>(total_bytes_ - bytes_taken) /
                        static_cast<double>(bytes_taken);
    text += ", about " + fixed(std::ceil(left), 0) + " s left";
  }
  show_progress(text);
}

void ProgressLine::clear() {
  if (shown_) show_progress({});
}

std::string batch_summary(std::uint64_t filled, std::uint64_t failed, std::uint64_t skipped,
                          double seconds) {
  // A zero duration reports a rate of 0 instead of dividing by zero.
  const double rate = seconds > 0 ? static_cast<double>(filled) / seconds : 0;
  return "Batch done: " + std::to_string(filled) + " filled, " + std::to_string(failed) +
         " failed, " + std::to_string(skipped) + " skipped, " + fixed(seconds, 2) + " s, " +
         fixed(rate, 0) + " documents a second";
}

}  // namespace morvane
