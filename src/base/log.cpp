/*
 * Writes timestamped, level-filtered log lines through one process-wide state. log_line builds the
 * whole line outside the lock, including any "[record N] " prefix from the thread's innermost
 * RecordLogScope, and then writes and flushes it under the mutex. A progress line on standard
 * error is erased before each write. Because every output path takes the same mutex, log lines,
 * progress and error text never interleave.
 */
#include "base/log.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

namespace morvane {
namespace {

// ---- Logger state -------------------------------------------------------------------------------

// The one process-wide state of the program: every thread's lines go through it.
struct LoggerState {
  bool installed = false;
  // Until a logger is installed, only error lines pass.
  LogLevel max_level = LogLevel::error;
  bool show_fatal_reports = false;
  std::FILE* stream = stdout;
  LogColour colour = LogColour::on;
  std::mutex lock;              // held for each whole write, so lines never interleave
  bool progress_shown = false;  // a progress line stands on standard error (under `lock`)
};
LoggerState logger;

// The record the calling thread logs for, if any.
thread_local RecordLogScope* current_record = nullptr;

// A carriage return moves to column 0, and ESC [K erases the rest of the line.
constexpr std::string_view CLEAR_LINE = "\r\x1b[K";

// Clears the progress line, if one is shown. Called with the lock held.
void clear_progress() {
  if (!logger.progress_shown) return;
  std::fwrite(CLEAR_LINE.data(), 1, CLEAR_LINE.size(), stderr);
  std::fflush(stderr);
  logger.progress_shown = false;
}

// Verbosities 0 to 3 give error, warn, info and debug; 4 to 10 give trace; 11 and above fall back
// to warn.
LogLevel level_for_verbosity(unsigned verbosity) {
  switch (verbosity) {
    case 0:
      return LogLevel::error;
    case 1:
      return LogLevel::warn;
    case 2:
      return LogLevel::info;
    case 3:
      return LogLevel::debug;
    default:
      return verbosity <= 10 ? LogLevel::trace : LogLevel::warn;
  }
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "ERROR";
    case LogLevel::warn:
      return "WARN";
    case LogLevel::info:
      return "INFO";
    case LogLevel::debug:
      return "DEBUG";
    case LogLevel::trace:
      return "TRACE";
  }
  // This is reached only by a value outside the enumerators.
  return "TRACE";
}

// These are ANSI colour codes: 31 red, 33 yellow, 34 blue, and 37 white for debug and trace.
std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::error:
      return "31";
    case LogLevel::warn:
      return "33";
    case LogLevel::info:
      return "34";
    default:
      return "37";
  }
}

}  // namespace

bool install_logger(unsigned verbosity, LogStream stream, LogColour colour) {
  if (logger.installed) return false;
  logger.installed = true;
  logger.stream = stream == LogStream::standard_error ? stderr : stdout;
  logger.colour = colour;
  set_log_level_for_testing(verbosity);
  return true;
}

void set_log_level_for_testing(unsigned verbosity) {
  logger.max_level = level_for_verbosity(verbosity);
  logger.show_fatal_reports = verbosity >= 3;
}

// Lower values are more severe: with max info (3), warn (2) passes and debug (4) does not. Error
// (1) passes at every level.
bool log_enabled(LogLevel level) { return level <= logger.max_level; }

std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            long long when, LogColour colour) {
  const std::time_t seconds = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  // If strftime's output does not fit, it returns 0 and the line has no stamp.
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line;
  line.reserve(stamp_size + target.size() + message.size() + 24);
  line.append(stamp, stamp_size);
  line += " [";
  if (colour == LogColour::on) {
    line += "\x1b[";
    line += level_colour(level);
    line += 'm';
  }
  line += level_name(level);
  if (colour == LogColour::on) line += "\x1b[0m";
  line += "] ";
  line += target;
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  RecordLogScope* const record = current_record;
  std::string prefixed;
  if (record != nullptr) {
    if (level == LogLevel::error) {
      // Because error lines always pass the filter, every one is collected here. For example,
      // "Reading record" followed by a second message becomes "Reading record: <second message>".
      if (!record->errors_.empty()) record->errors_ += ": ";
      record->errors_ += message;
    }
    prefixed.reserve(record->prefix_.size() + message.size());
    prefixed += record->prefix_;
    prefixed += message;
    // The message now views `prefixed`, which lives until the function returns.
    message = prefixed;
  }
  const std::string line =
      format_log_line(level, target, message, std::time(nullptr), logger.colour);
  const std::lock_guard<std::mutex> hold(logger.lock);
  // The progress line is cleared even when lines go to standard output, because both streams may
  // share one terminal.
  clear_progress();
  std::FILE* const stream = logger.stream;
  if (std::fwrite(line.data(), 1, line.size(), stream) == line.size() && std::fflush(stream) == 0) {
    return;
  }
  // The line already ends in a newline, so "  error:" starts a line of its own.
  const std::string report = "Error performing logging.\n  attempted to log: " + line +
                             "  error: " + std::strerror(errno) + "\n";
  if (std::fwrite(report.data(), 1, report.size(), stderr) != report.size() ||
      std::fflush(stderr) != 0) {
    static constexpr std::string_view SECOND =
        "Error performing stderr logging after error occurred during regular logging.\n";
    // This last attempt's result is ignored, since nothing is left to report to.
    std::fwrite(SECOND.data(), 1, SECOND.size(), stderr);
  }
}

bool fatal_reports_enabled() { return logger.show_fatal_reports; }

// Each scope links to the one it replaces. Scopes must therefore end in reverse order of opening
// on each thread.
RecordLogScope::RecordLogScope(std::uint64_t record)
    : prefix_("[record " + std::to_string(record) + "] "), outer_(current_record) {
  current_record = this;
}

RecordLogScope::~RecordLogScope() { current_record = outer_; }

void show_progress(std::string_view text) {
  const std::lock_guard<std::mutex> hold(logger.lock);
  if (text.empty()) {
    clear_progress();
    return;
  }
  std::string line;
  line.reserve(text.size() + 8);
  line += '\r';
  line += text;
  // ESC [K erases what a longer earlier text left behind. With no newline, the next call draws
  // over this one.
  line += "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  logger.progress_shown = true;
}

void write_to_standard_error(std::string_view text) {
  const std::lock_guard<std::mutex> hold(logger.lock);
  clear_progress();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace morvane
