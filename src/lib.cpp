/*
 * Runs the command-line tool: CommandLineParser turns the arguments into run options or into a
 * finished help, version or usage text, and run either prints that text or installs the logger,
 * sets certificate variables and performs the action. The action loads the template into a
 * package, then either prints its variables or styles as one JSON line, or applies the "template"
 * instruction set of each data file in order before finishing, checking and saving the document.
 * Exceptions during the run become exit code 101, with a report on stderr only at verbosity 3 or
 * more. Logging reads one process-wide LoggerState that can be installed once.
 */
#include "lib.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <optional>

#include "docx.hpp"
#include "handlers.hpp"
#include "json.hpp"
#include "parsers.hpp"
#include "structures.hpp"
#include "zip.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane";
constexpr std::string_view PROGRAM_NAME = "morvane";

// ---- Logger state -------------------------------------------------------------------------------

struct LoggerState {
  // install_logger succeeds only while this is false, so a second install in one process is
  // refused.
  bool installed = false;
  LogLevel max_level = LogLevel::error;
  bool show_fatal_reports = false;
};
LoggerState logger;

// Each -v raises the level by one: 0 gives error, 1 warn, 2 info, 3 debug and 4 to 10 trace; a
// count above 10 falls back to warn.
LogLevel level_for_verbosity(unsigned verbosity) {
  switch (verbosity) {
    case 0: return LogLevel::error;
    case 1: return LogLevel::warn;
    case 2: return LogLevel::info;
    case 3: return LogLevel::debug;
    default: return verbosity <= 10 ? LogLevel::trace : LogLevel::warn;
  }
}

std::string_view level_name(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "ERROR";
    case LogLevel::warn: return "WARN";
    case LogLevel::info: return "INFO";
    case LogLevel::debug: return "DEBUG";
    case LogLevel::trace: return "TRACE";
  }
  return "TRACE";
}

// The returned code is placed inside an ANSI escape by format_log_line; debug and trace share the
// default branch.
std::string_view level_colour(LogLevel level) {
  switch (level) {
    case LogLevel::error: return "31";
    case LogLevel::warn: return "33";
    case LogLevel::info: return "34";
    default: return "37";
  }
}

// ---- Command line -------------------------------------------------------------------------------

struct OptionSpec {
  // Every option in this table takes a value; the flags -v, -h and -V are matched by their letter
  // in the parser instead.
  char short_name;
  std::string_view long_name;  // empty: no long form
  std::string_view value_name;  // empty: a flag
};

constexpr OptionSpec ACTION{'a', "action", "action"};
constexpr OptionSpec DATA{'d', "data", "data"};
constexpr OptionSpec OUTPUT{'o', "output", "output"};
constexpr OptionSpec TEMPLATE{'t', "template", "template"};

// These are the only values --action accepts, compared exactly; run_action treats any value but
// the two listing actions as the default run.
constexpr std::string_view ACTIONS[] = {"default", "get_styles", "get_variables"};

// For TEMPLATE this gives "--template <template>", the form that the error texts quote.
std::string usage_form(const OptionSpec& spec) {
  return "--" + std::string(spec.long_name) + " <" + std::string(spec.value_name) + ">";
}

std::string program_file_name(const std::vector<std::string>& args) {
  // Only the part after the last slash is kept, so "dir/morvane" gives "morvane"; an empty
  // argument list or an empty first argument falls back to PROGRAM_NAME.
  if (args.empty() || args[0].empty()) return std::string(PROGRAM_NAME);
  const std::string& path = args[0];
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string usage_section(const std::string& bin) {
  return "USAGE:\n    " + bin + " [OPTIONS] --template <template>\n";
}

std::string help_screen(const std::string& bin) {
  std::string text;
  text += std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n";
  text += std::string(PROGRAM_NAME) + "\n";
  text += "\n";
  text += usage_section(bin);
  text += "\n";
  text += "OPTIONS:\n";
  text += "    -a, --action <action>        Action. [possible values: default, get_styles,\n";
  text += "                                 get_variables]\n";
  text += "    -d, --data <data>            JSON data.\n";
  text += "    -h, --help                   Print help information\n";
  text += "    -o, --output <output>        Output file.\n";
  text += "    -t, --template <template>    Template file.\n";
  text += "    -v                           Level of verbosity.\n";
  text += "    -V, --version                Print version information\n";
  return text;
}

// run writes this text to stderr and exits with 2.
ParsedCommandLine usage_error(const std::string& bin, const std::string& description) {
  ParsedCommandLine parsed;
  parsed.outcome = ParsedCommandLine::Outcome::usage_error;
  parsed.text = "error: " + description + "\n\n" + usage_section(bin) +
                "\nFor more information try --help\n";
  return parsed;
}

// Walks the arguments left to right, as the screens and errors expect: the first problem or the
// first help/version request decides.
class CommandLineParser {
 public:
  explicit CommandLineParser(const std::vector<std::string>& args)
      : args_(args), bin_(program_file_name(args)) {}

  ParsedCommandLine parse() {
    // index_ is a member so that next_value can advance it past a consumed value; the loop's
    // increment then steps beyond that value too.
    for (index_ = 1; index_ < args_.size(); ++index_) {
      const std::string& arg = args_[index_];
      std::optional<ParsedCommandLine> stop;
      // "--name" is read as a long option and "-abc" as a cluster of short letters, while "-",
      // "--" and any plain word are rejected as unexpected.
      if (arg.size() > 2 && arg.starts_with("--")) {
        stop = long_option(arg);
      } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
        stop = short_options(arg);
      } else {
        stop = unexpected(arg);
      }
      if (stop) return *stop;
    }
    // The required template is checked only after every argument, so an earlier error, help or
    // version request wins over it.
    if (!template_seen_) {
      return usage_error(bin_, "The following required arguments were not provided:\n    " +
                                   usage_form(TEMPLATE));
    }
    ParsedCommandLine parsed;
    parsed.options = options_;
    return parsed;
  }

 private:
  std::optional<ParsedCommandLine> unexpected(const std::string& arg) {
    return usage_error(bin_, "Found argument '" + arg +
                                 "' which wasn't expected, or isn't valid in this context");
  }

  std::optional<ParsedCommandLine> screen(ParsedCommandLine::Outcome outcome) {
    ParsedCommandLine parsed;
    parsed.outcome = outcome;
    parsed.text = outcome == ParsedCommandLine::Outcome::help
                      ? help_screen(bin_)
                      : std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n";
    return parsed;
  }

  const OptionSpec* value_option_by_long(std::string_view name) {
    for (const OptionSpec* spec : {&ACTION, &DATA, &OUTPUT, &TEMPLATE}) {
      if (spec->long_name == name) return spec;
    }
    return nullptr;
  }

  const OptionSpec* value_option_by_short(char name) {
    for (const OptionSpec* spec : {&ACTION, &DATA, &OUTPUT, &TEMPLATE}) {
      if (spec->short_name == name) return spec;
    }
    return nullptr;
  }

  // Takes the value from the next argument; a following option is no value.
  std::optional<std::string> next_value() {
    if (index_ + 1 >= args_.size()) return std::nullopt;
    const std::string& next = args_[index_ + 1];
    // A lone "-" is one character and so counts as a value: "-o -" sets the output to "-".
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++index_;
    return next;
  }

  std::optional<ParsedCommandLine> long_option(const std::string& arg) {
    const auto equals = arg.find('=');
    // Only the text before the first '=' is the name, so "--data=a=b" gives the value "a=b" and
    // "--output=" gives an empty but present value.
    const std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    // With a value attached, "--help=x" is no help request: it fails the table lookup and is
    // reported as the unexpected argument "--help".
    if (name == "help" && equals == std::string::npos) return screen(ParsedCommandLine::Outcome::help);
    if (name == "version" && equals == std::string::npos) {
      return screen(ParsedCommandLine::Outcome::version);
    }
    const OptionSpec* spec = value_option_by_long(name);
    if (spec == nullptr) return unexpected(equals == std::string::npos ? arg : arg.substr(0, equals));
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      value = next_value();
    }
    return take_value(*spec, value);
  }

  std::optional<ParsedCommandLine> short_options(const std::string& arg) {
    // Letters are read left to right; each 'v' adds one and the first value option ends the
    // cluster, so "-vvt file" counts two and takes "file" as the template, while "-tfile" and
    // "-t=file" both give "file".
    for (std::size_t i = 1; i < arg.size(); ++i) {
      const char letter = arg[i];
      if (letter == 'v') {
        ++options_.verbosity;
        continue;
      }
      if (letter == 'h') return screen(ParsedCommandLine::Outcome::help);
      if (letter == 'V') return screen(ParsedCommandLine::Outcome::version);
      const OptionSpec* spec = value_option_by_short(letter);
      if (spec == nullptr) return unexpected(std::string{'-', letter});
      std::optional<std::string> value;
      if (i + 1 < arg.size()) {
        std::string rest = arg.substr(i + 1);
        if (rest.starts_with("=")) rest.erase(0, 1);
        value = rest;
      } else {
        value = next_value();
      }
      return take_value(*spec, value);
    }
    // Reached only by a cluster made entirely of 'v', which lets parsing go on.
    return std::nullopt;
  }

  std::optional<ParsedCommandLine> take_value(const OptionSpec& spec,
                                              const std::optional<std::string>& value) {
    if (!value) {
      return usage_error(bin_, "The argument '" + usage_form(spec) +
                                   "' requires a value but none was supplied");
    }
    // --data may repeat: each value is appended, and run_action applies the files in this order.
    if (&spec == &DATA) {
      options_.data.push_back(*value);
      return std::nullopt;
    }
    // The option is identified by its address in the constant table, which binds the matching seen
    // flag.
    bool& seen = &spec == &ACTION ? action_seen_ : &spec == &OUTPUT ? output_seen_ : template_seen_;
    if (seen) {
      return usage_error(bin_, "The argument '" + usage_form(spec) +
                                   "' was provided more than once, but cannot be used multiple times");
    }
    seen = true;
    if (&spec == &ACTION) {
      bool known = false;
      for (const auto action : ACTIONS) known = known || action == *value;
      if (!known) {
        return usage_error(bin_, "\"" + *value + "\" isn't a valid value for '" + usage_form(spec) +
                                     "'\n\t[possible values: default, get_styles, get_variables]");
      }
      options_.action = *value;
    } else if (&spec == &OUTPUT) {
      options_.output = *value;
    } else {
      options_.template_path = *value;
    }
    return std::nullopt;
  }

  const std::vector<std::string>& args_;
  const std::string bin_;
  std::size_t index_ = 1;
  RunOptions options_;
  bool action_seen_ = false, output_seen_ = false, template_seen_ = false;
};

// ---- Run ----------------------------------------------------------------------------------------

// Points SSL_CERT_FILE and SSL_CERT_DIR at the system's certificate bundle and folder, keeping
// values the environment already sets. Nothing in this program reads them; child libraries may.
void probe_certificate_locations() {
  // Candidates are tried in listed order, and the first one that exists wins.
  static constexpr const char* FILES[] = {
      "/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
      "/etc/ssl/ca-bundle.pem",             "/etc/pki/tls/cacert.pem",
      "/etc/ssl/cert.pem",                  "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
  static constexpr const char* DIRS[] = {"/etc/ssl/certs", "/etc/pki/tls/certs",
                                         "/etc/openssl/certs", "/etc/ssl"};
  const auto probe = [](const char* variable, const auto& candidates) {
    const char* current = std::getenv(variable);
    // A variable that is already set is kept only if its path exists; otherwise it is replaced by
    // the first existing candidate, or left as it is when none exists.
    if (current != nullptr && access(current, F_OK) == 0) return;
    for (const char* candidate : candidates) {
      if (access(candidate, F_OK) == 0) {
        setenv(variable, candidate, 1);
        return;
      }
    }
  };
  probe("SSL_CERT_FILE", FILES);
  probe("SSL_CERT_DIR", DIRS);
}

void print_listing(const std::map<std::string, std::vector<std::string>>& listing) {
  // The whole listing goes out as one JSON line and is flushed at once.
  const std::string line = listing_to_json(listing) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void run_action(const RunOptions& options) {
  if (options.action == "get_variables") {
    const DocxPackage package = build_package(load_template(options.template_path));
    print_listing(get_variables(package));
    return;
  }
  if (options.action == "get_styles") {
    const DocxPackage package = build_package(load_template(options.template_path));
    print_listing(get_styles(package));
    return;
  }
  // Any other action, "default" included, fills the template: each data file's "template" member
  // is applied to the same package in command-line order.
  DocxPackage package = build_package(load_template(options.template_path));
  for (const auto& path : options.data) {
    const JsonValue data = load_data_file(path);
    const JsonValue& instruction_set = data["template"];
    // A file without that member, or whose top level is not an object, yields the shared null and
    // is skipped.
    if (!instruction_set.is_null()) dispatch_instructions(package, instruction_set);
  }
  // Finishing, checking and saving run once after all data files, in this order, so the package
  // that is saved is the one that was checked.
  finish_document(package);
  check_parts_well_formed(package);
  if (info_enabled()) log_info(LOG_TARGET, "Save DOCX as " + options.output);
  save_package(package, options.output);
}

void report_fatal_stop(const FatalStop& stop) {
  // Below verbosity 3, a fatal stop shows only in the exit code 101.
  if (!logger.show_fatal_reports) return;
  const std::string report = "morvane stopped: " + stop.message + "\n  at " +
                             std::string(stop.where.file_name()) + ":" +
                             std::to_string(stop.where.line()) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

// ---- Public: logging ----------------------------------------------------------------------------

bool install_logger(unsigned verbosity) {
  if (logger.installed) return false;
  logger.installed = true;
  // Installing goes through the same setter that tests call, so both map verbosity to a level in
  // the same way.
  set_log_level_for_testing(verbosity);
  return true;
}

void set_log_level_for_testing(unsigned verbosity) {
  logger.max_level = level_for_verbosity(verbosity);
  // Fatal reports start at verbosity 3, the same count that enables debug lines.
  logger.show_fatal_reports = verbosity >= 3;
}

// A level passes when it is ordered at or below the configured maximum.
bool log_enabled(LogLevel level) { return level <= logger.max_level; }

std::string format_log_line(LogLevel level, std::string_view target, std::string_view message,
                            long long when) {
  // The stamp uses local time, so a line reads like "[YYYY-MM-DD][HH:MM:SS] [LEVEL] target
  // message", with the level name wrapped in colour escapes.
  const std::time_t seconds = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32];
  const std::size_t stamp_size = std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &local);
  std::string line;
  // The 24 spare bytes cover the 20 fixed ones: separators, both colour escapes, a level name of
  // up to five letters, the space and the newline.
  line.reserve(stamp_size + target.size() + message.size() + 24);
  line.append(stamp, stamp_size);
  line += " [\x1b[";
  line += level_colour(level);
  line += 'm';
  line += level_name(level);
  line += "\x1b[0m] ";
  line += target;
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void log_line(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_enabled(level)) return;
  const std::string line = format_log_line(level, target, message, std::time(nullptr));
  // A line counts as logged only if every byte was written and the flush succeeded; otherwise the
  // failure is reported on stderr together with the errno text.
  if (std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0) {
    return;
  }
  const std::string report = "Error performing logging.\n  attempted to log: " + line +
                             "  error: " + std::strerror(errno) + "\n";
  // If even that report fails, one fixed line is tried as a last attempt, and its result is
  // ignored.
  if (std::fwrite(report.data(), 1, report.size(), stderr) != report.size() ||
      std::fflush(stderr) != 0) {
    static constexpr std::string_view SECOND =
        "Error performing stderr logging after error occurred during regular logging.\n";
    std::fwrite(SECOND.data(), 1, SECOND.size(), stderr);
  }
}

// ---- Public: fatal stops ------------------------------------------------------------------------

void stop_after_error_lines(std::source_location where) {
  // Each stop function throws a FatalStop carrying the caller's source location, which run catches
  // and passes to report_fatal_stop.
  throw FatalStop{std::string(EXPLICIT_PANIC), where};
}

void stop_unexpected_error(std::string_view description, std::source_location where) {
  throw FatalStop{"An operation that had to succeed failed: " + std::string(description), where};
}

void stop_missing_value(std::source_location where) {
  throw FatalStop{"A value that had to be present was missing", where};
}

// ---- Public: command line and run ---------------------------------------------------------------

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  return CommandLineParser(args).parse();
}

int run(const std::vector<std::string>& args) {
  // Help and version texts go to stdout with exit code 0, and usage errors go to stderr with exit
  // code 2; only a successful parse goes on to the run.
  const ParsedCommandLine parsed = parse_command_line(args);
  switch (parsed.outcome) {
    case ParsedCommandLine::Outcome::help:
    case ParsedCommandLine::Outcome::version:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stdout);
      std::fflush(stdout);
      return 0;
    case ParsedCommandLine::Outcome::usage_error:
      std::fwrite(parsed.text.data(), 1, parsed.text.size(), stderr);
      std::fflush(stderr);
      return 2;
    case ParsedCommandLine::Outcome::run:
      break;
  }
  const RunOptions& options = parsed.options;
  try {
    // A logger that was already installed in the same process becomes a fatal stop with exit code
    // 101.
    if (!install_logger(options.verbosity)) stop_unexpected_error("a logger is already installed");
    if (info_enabled()) log_info(LOG_TARGET, "morvane version: " + std::string(VERSION));
    probe_certificate_locations();
    run_action(options);
  } catch (const FatalStop& stop) {
    report_fatal_stop(stop);
    return 101;
  } catch (const std::bad_alloc&) {
    report_fatal_stop(FatalStop{"out of memory", std::source_location::current()});
    return 101;
  } catch (const std::exception& error) {
    report_fatal_stop(FatalStop{error.what(), std::source_location::current()});
    return 101;
  }
  return 0;
}

}  // namespace morvane
