#pragma once
// The run, the command line, the logger and the fatal stops.
//
// Every other area logs and stops through the functions declared here; lib.cpp itself sits at the
// top of the ladder and drives the others.

#include <cstdint>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

inline constexpr std::string_view VERSION = "14.0.0";

// ---- Command line -------------------------------------------------------------------------------

struct RunOptions {
  std::string action = "default";  // "default", "get_styles" or "get_variables"
  std::vector<std::string> data;   // every --data, in command-line order
  std::string output = "output.docx";
  std::string template_path;
  unsigned verbosity = 0;  // number of -v flags
};

// What the command line asks for: a run with options, or an immediate exit with a screen.
struct ParsedCommandLine {
  enum class Outcome { run, help, version, usage_error } outcome = Outcome::run;
  RunOptions options;
  std::string text;  // help or version screen (for stdout), or the usage error (for stderr)
};

// Returns the parse of `args` (args[0] is the program path). Never fails: errors come back as
// Outcome::usage_error with the whole text to print on standard error.
[[nodiscard]] ParsedCommandLine parse_command_line(const std::vector<std::string>& args);

// Runs the program on `args` and returns the exit status: 0, 2 for a usage error, 101 after a fatal
// stop. Writes to standard output and standard error.
int run(const std::vector<std::string>& args);

// ---- Logging ------------------------------------------------------------------------------------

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

// ---- Fatal stops --------------------------------------------------------------------------------

// The one exception that ends a run. Only `run` catches it: it prints the report (from three -v
// on) and returns 101. Destructors on the way out close files and remove a half-written output.
struct FatalStop {
  std::string message;
  std::source_location where;
};

inline constexpr std::string_view EXPLICIT_PANIC = "explicit panic";

// Stops after the caller has written its error lines.
[[noreturn]] void stop_after_error_lines(std::source_location where = std::source_location::current());
// Stops because an operation that has to succeed failed; `description` is the error's text.
[[noreturn]] void stop_unexpected_error(std::string_view description,
                                        std::source_location where = std::source_location::current());
// Stops because a value that has to be present (an attribute, a parent node) is absent.
[[noreturn]] void stop_missing_value(std::source_location where = std::source_location::current());

}  // namespace morvane
