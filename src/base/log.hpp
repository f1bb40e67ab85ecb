#pragma once
// The logger: one line per record on standard output, filtered by the number of -v flags.
//
// Lines may come from several threads at once: each is written whole, in one write under the
// logger's lock.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

enum class LogLevel : std::uint8_t { error = 1, warn, info, debug, trace };

// Where log lines go: standard output, or standard error when standard output carries results.
enum class LogStream : std::uint8_t { standard_output, standard_error };

// Whether the level names of log lines are coloured with escape sequences.
enum class LogColour : std::uint8_t { on, off };

// Installs the logger for `verbosity` -v flags, writing to `stream`, its level names coloured or
// not. Returns false (and changes nothing) if a logger was already installed in this process.
[[nodiscard]] bool install_logger(unsigned verbosity, LogStream stream = LogStream::standard_output,
                                  LogColour colour = LogColour::on);

// Returns whether a record of `level` would be written. Test this before building a message.
bool log_enabled(LogLevel level);
inline bool error_enabled() { return log_enabled(LogLevel::error); }
inline bool warn_enabled() { return log_enabled(LogLevel::warn); }
inline bool info_enabled() { return log_enabled(LogLevel::info); }
inline bool debug_enabled() { return log_enabled(LogLevel::debug); }

// Returns whether fatal-stop reports go to standard error (from three -v flags on).
bool fatal_reports_enabled();

// Writes one log line (one write, then a flush) if `level` passes the filter.
void log_line(LogLevel level, std::string_view target, std::string_view message);
inline void log_error(std::string_view target, std::string_view message) {
  log_line(LogLevel::error, target, message);
}
inline void log_warn(std::string_view target, std::string_view message) {
  log_line(LogLevel::warn, target, message);
}
inline void log_info(std::string_view target, std::string_view message) {
  log_line(LogLevel::info, target, message);
}
inline void log_debug(std::string_view target, std::string_view message) {
  log_line(LogLevel::debug, target, message);
}

// Returns the whole line as the logger writes it, for the local time `when` (seconds since the
// epoch); without `colour`, the level name stands without escape sequences. Exposed for tests.
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            long long when, LogColour colour = LogColour::on);

// The record of a batch that the calling thread works on. While the scope lives, every line the
// thread logs carries "[record N] " at the start of its message, and the messages of its error
// lines are kept for error_text(). A scope opened inside another stands in for it until it ends.
class RecordLogScope {
 public:
  explicit RecordLogScope(std::uint64_t record);
  RecordLogScope(const RecordLogScope&) = delete;
  RecordLogScope& operator=(const RecordLogScope&) = delete;
  ~RecordLogScope();

  // Returns the messages of the error lines logged in the scope, joined by ": "; empty if none.
  const std::string& error_text() const { return errors_; }

 private:
  friend void log_line(LogLevel, std::string_view, std::string_view);
  std::string prefix_;  // "[record N] "
  std::string errors_;
  RecordLogScope* outer_;
};

// Shows `text` as the one progress line on standard error (which should be a terminal), in place
// of the one shown before; an empty text clears it. A log line written while it shows clears it
// first, and the next call draws it again.
void show_progress(std::string_view text);

// Writes `text` to standard error whole, under the logger's lock (clearing the progress line).
void write_to_standard_error(std::string_view text);

// Sets the level filter without installing anything: for tests and benchmarks that call the
// areas directly. The real run uses install_logger.
void set_log_level_for_testing(unsigned verbosity);

}  // namespace morvane
