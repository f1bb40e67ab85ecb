#pragma once
// The logger: one line per record on standard output, filtered by the number of -v flags.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

enum class LogLevel : std::uint8_t { error = 1, warn, info, debug, trace };

// Installs the logger for `verbosity` -v flags. Returns false (and changes nothing) if a logger
// was already installed in this process.
[[nodiscard]] bool install_logger(unsigned verbosity);

// Returns whether a record of `level` would be written. Test this before building a message.
bool log_enabled(LogLevel level);
inline bool error_enabled() { return log_enabled(LogLevel::error); }
inline bool warn_enabled() { return log_enabled(LogLevel::warn); }
inline bool info_enabled() { return log_enabled(LogLevel::info); }
inline bool debug_enabled() { return log_enabled(LogLevel::debug); }

// Returns whether fatal-stop reports go to standard error (from three -v flags on).
bool fatal_reports_enabled();

// Writes one log line to standard output (one write, then a flush) if `level` passes the filter.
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
// epoch). Exposed for tests.
std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            long long when);

// Sets the level filter without installing anything: for tests and benchmarks that call the
// areas directly. The real run uses install_logger.
void set_log_level_for_testing(unsigned verbosity);

}  // namespace morvane
