/*
 * Turns the argument vector into RunOptions, or into a finished help, version or usage-error text.
 * parse_command_line builds a CommandLineParser, which walks the arguments once and hands each one
 * to long_option or short_options. Value options end in take_value, which catches repeats through
 * the seen_ table, indexed by an option's place in VALUE_OPTIONS. After the last argument the
 * parser requires --template, then checks the batch options, then the uses of "-"; the first
 * failing check decides the message. parse_size, declared in the header, reads --max-part-size
 * values.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "cli/output_names.hpp"
#include "package/files.hpp"

namespace morvane {
namespace {

constexpr std::string_view PROGRAM_NAME = "morvane";

// Describes one option for lookup and for messages. A '\0' short_name means no short form.
// Elsewhere in this file the spec's address, not its contents, identifies the option.
struct OptionSpec {
  char short_name;
  std::string_view long_name;   // empty: no long form
  std::string_view value_name;  // empty: a flag
};

constexpr OptionSpec ACTION{'a', "action", "action"};
constexpr OptionSpec BATCH{'\0', "batch", "batch"};
constexpr OptionSpec DATA{'d', "data", "data"};
constexpr OptionSpec JOBS{'j', "jobs", "jobs"};
constexpr OptionSpec OUTPUT{'o', "output", "output"};
constexpr OptionSpec REPORT{'\0', "report", "report"};
constexpr OptionSpec TEMPLATE{'t', "template", "template"};
constexpr OptionSpec MAX_PART_SIZE{'\0', "max-part-size", "size"};
constexpr OptionSpec VALUES{'\0', "values", "values"};
constexpr OptionSpec BATCH_VALUES{'\0', "batch-values", "batch-values"};
constexpr OptionSpec IMAGE_ROOT{'\0', "image-root", "dir"};
constexpr OptionSpec PDF_TIMEOUT{'\0', "pdf-timeout", "seconds"};
// The options that take a value; each but --data and --values may be given once.
constexpr const OptionSpec* VALUE_OPTIONS[] = {&ACTION, &BATCH,        &DATA,       &JOBS,
                                               &OUTPUT, &REPORT,       &TEMPLATE,   &MAX_PART_SIZE,
                                               &VALUES, &BATCH_VALUES, &IMAGE_ROOT, &PDF_TIMEOUT};
// Sizes seen_, so an option's index in VALUE_OPTIONS (from slot_of) is also its index in seen_.
constexpr std::size_t VALUE_OPTION_COUNT = std::size(VALUE_OPTIONS);

// Flags without a value; long_option matches these by name before looking in VALUE_OPTIONS.
constexpr std::string_view SKIP_EXISTING = "skip-existing";
constexpr std::string_view COMPRESS = "compress";
constexpr std::string_view STRICT = "strict";
// Becomes --output when a batch is run without one, and is then checked like a given pattern.
constexpr std::string_view BATCH_OUTPUT_PATTERN = "output-{n}.docx";

// take_value accepts an --action value only when it equals one of these exactly.
constexpr std::string_view ACTIONS[] = {"default", "get_shape", "get_styles", "get_variables"};

std::string usage_form(const OptionSpec& spec) {
  return "--" + std::string(spec.long_name) + " <" + std::string(spec.value_name) + ">";
}

// Strips the directory from args[0], so "./bin/morvane" becomes "morvane". With no arguments, or
// an empty args[0], the fixed program name is used.
std::string program_file_name(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return std::string(PROGRAM_NAME);
  const std::string& path = args[0];
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string usage_section(const std::string& bin) {
  return "USAGE:\n    " + bin + " [OPTIONS] --template <template>\n";
}

// Fixed text: the ranges shown (1 to 12 for --compress, 120 s for --pdf-timeout) restate constants
// checked elsewhere and change only by hand.
std::string help_screen(const std::string& bin) {
  std::string text;
  text += std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n";
  text += std::string(PROGRAM_NAME) + "\n";
  text += "\n";
  text += usage_section(bin);
  text += "\n";
  text += "OPTIONS:\n";
  text += "    -a, --action <action>        Action. [possible values: default, get_shape,\n";
  text += "                                 get_styles, get_variables]\n";
  text +=
      "        --batch <batch>          JSON Lines records to fill, one document each (\"-\":\n";
  text += "                                 standard input); --output is then a pattern of\n";
  text += "                                 names: {n} the record's line, {member} its member\n";
  text += "                                 [default: none, one document]\n";
  text += "        --batch-values <batch-values>\n";
  text += "                                 As --batch, with records that are plain values\n";
  text += "        --compress[=<level>]     Deflate the output's entries, level 1 to 12 [default\n";
  text += "                                 level: 6; default: stored]\n";
  text += "    -d, --data <data>            JSON data.\n";
  text += "    -h, --help                   Print help information\n";
  text += "        --image-root <dir>       The folder that pictures of records (and, without\n";
  text += "                                 --batch, of data files) are read from and must\n";
  text += "                                 stay inside [default: the records file's folder]\n";
  text += "    -j, --jobs <jobs>            Records filled at once with --batch [default: the\n";
  text += "                                 number of cores]\n";
  text += "        --max-part-size <size>   Largest part a fill may make, and largest document:\n";
  text += "                                 bytes, or K, M, G (powers of 1024) [default: 1G]\n";
  text += "    -o, --output <output>        Output file.\n";
  text += "        --pdf                    Also write the output as PDF (with LibreOffice).\n";
  text += "                                 [default: off]\n";
  text += "        --pdf-timeout <seconds>  How long LibreOffice may take per document\n";
  text += "                                 [default: 120]\n";
  text += "        --report <report>        With --batch: one JSON line per record, in order\n";
  text += "                                 (\"-\": standard output) [default: none]\n";
  text += "        --skip-existing          With --batch: leave the records whose output exists\n";
  text += "                                 [default: off]\n";
  text += "        --strict                 Fail on a value missing or of the wrong kind, or a\n";
  text += "                                 data file written wrong [default: warnings, -v]\n";
  text += "    -t, --template <template>    Template file.\n";
  text += "    -v                           Level of verbosity.\n";
  text += "        --values <values>        A JSON object of values (\"-\": standard input);\n";
  text += "                                 repeat to layer several, later ones on top\n";
  text += "    -V, --version                Print version information\n";
  text += "\n";
  text += "Fills Word templates (.docx) with JSON data into .docx or PDF documents. See man " +
          std::string(PROGRAM_NAME) + " for the rest.\n";
  return text;
}

// Returns the milliseconds that a number of seconds ("90", "1.5") names, if above 0 and at most
// MAX_PDF_TIMEOUT_MS.
std::optional<std::uint64_t> parse_seconds(std::string_view value) {
  // Each integer digit adds 1000 ms. After the point, scale falls 1000, 100, 10, 1, 0, so "1.5"
  // gives 1000 + 5 * 100 = 1500, and digits past the third decimal add nothing.
  std::uint64_t milliseconds = 0, scale = 1000;
  bool point = false, digits = false;
  for (const char c : value) {
    // Only the first point is taken; a second one fails the digit test below.
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (!point) {
      // Checking before the multiply bounds the value at MAX_PDF_TIMEOUT_MS * 10 + 9000, far
      // inside 64 bits, however many digits follow.
      if (milliseconds > MAX_PDF_TIMEOUT_MS) return std::nullopt;
      milliseconds = milliseconds * 10 + digit * 1000;
    } else {
      scale /= 10;
      milliseconds += digit * scale;
    }
  }
  // Rejects an empty string or a lone ".", values that round to zero such as "0.0004", and
  // anything over a day.
  if (!digits || milliseconds == 0 || milliseconds > MAX_PDF_TIMEOUT_MS) return std::nullopt;
  return milliseconds;
}

// Every usage error has the same shape: the description, the usage line and a pointer to --help.
ParsedCommandLine usage_error(const std::string& bin, const std::string& description) {
  ParsedCommandLine parsed;
  parsed.outcome = ParsedCommandLine::Outcome::usage_error;
  parsed.text =
      "error: " + description + "\n\n" + usage_section(bin) + "\nFor more information try --help\n";
  return parsed;
}

// Walks the arguments left to right, as the screens and errors expect: the first problem or the
// first help/version request decides.
class CommandLineParser {
 public:
  // args_ is held by reference, so the vector must outlive the parser; parse_command_line uses it
  // within one call.
  explicit CommandLineParser(const std::vector<std::string>& args)
      : args_(args), bin_(program_file_name(args)) {}

  ParsedCommandLine parse() {
    // Index 0 is the program path. index_ is a member because next_value may advance it to consume
    // an option's value.
    for (index_ = 1; index_ < args_.size(); ++index_) {
      const std::string& arg = args_[index_];
      std::optional<ParsedCommandLine> stop;
      // "--name" forms go to long_option and a dash followed by letters to short_options. A bare
      // "-", a bare "--" or any positional word is rejected as unexpected.
      if (arg.size() > 2 && arg.starts_with("--")) {
        stop = long_option(arg);
      } else if (arg.size() > 1 && arg[0] == '-' && arg != "--") {
        stop = short_options(arg);
      } else {
        stop = unexpected(arg);
      }
      if (stop) return *stop;
    }
    // These checks run only after every argument is read, so a help or version request anywhere
    // wins over them.
    if (!seen(TEMPLATE)) {
      return usage_error(
          bin_, "The following required arguments were not provided:\n    " + usage_form(TEMPLATE));
    }
    // The batch checks come first, so check_standard_streams already sees --output set to the
    // default pattern in a batch that gave none.
    if (const auto stop = check_batch_options()) return *stop;
    if (const auto stop = check_standard_streams()) return *stop;
    ParsedCommandLine parsed;
    parsed.options = options_;
    return parsed;
  }

 private:
  std::optional<ParsedCommandLine> unexpected(const std::string& arg) {
    return usage_error(
        bin_, "Found argument '" + arg + "' which wasn't expected, or isn't valid in this context");
  }

  std::optional<ParsedCommandLine> screen(ParsedCommandLine::Outcome outcome) {
    ParsedCommandLine parsed;
    parsed.outcome = outcome;
    parsed.text = outcome == ParsedCommandLine::Outcome::help
                      ? help_screen(bin_)
                      : std::string(PROGRAM_NAME) + " " + std::string(VERSION) + "\n";
    return parsed;
  }

  // The batch options belong together: --jobs, --report and --skip-existing need --batch, which
  // only fills, and in a batch --output is a pattern of names.
  std::optional<ParsedCommandLine> check_batch_options() {
    // Without a batch, giving --jobs, --report or --skip-existing reports --batch as the missing
    // argument.
    if (options_.batch.empty()) {
      if (!seen(JOBS) && !seen(REPORT) && !options_.skip_existing) return std::nullopt;
      return usage_error(
          bin_, "The following required arguments were not provided:\n    " + usage_form(BATCH));
    }
    // A batch runs only the default action; the message names whichever of --batch or
    // --batch-values was given.
    if (options_.action != "default") {
      const OptionSpec& batch = options_.values_records ? BATCH_VALUES : BATCH;
      return usage_error(bin_, "The argument '" + usage_form(batch) + "' cannot be used with '" +
                                   usage_form(ACTION) + "' " + options_.action);
    }
    // The default pattern is filled in before validation, so every batch ends with a checked
    // pattern.
    if (!seen(OUTPUT)) options_.output = std::string(BATCH_OUTPUT_PATTERN);
    const OutputPatternParse pattern = parse_output_pattern(options_.output);
    if (!pattern.ok()) return invalid_value(OUTPUT, options_.output, pattern.error);
    return std::nullopt;
  }

  // "-" names standard input, which one option at most can read, and standard output, which takes
  // one document alone.
  std::optional<ParsedCommandLine> check_standard_streams() {
    std::vector<const OptionSpec*> readers;
    // Readers are collected in a fixed order (template, data, values, batch), so the two named in
    // the message follow that order, not the command line's.
    if (options_.template_path == STANDARD_STREAM) readers.push_back(&TEMPLATE);
    for (const auto& path : options_.data) {
      if (path == STANDARD_STREAM) readers.push_back(&DATA);
    }
    for (const auto& path : options_.values) {
      if (path == STANDARD_STREAM) readers.push_back(&VALUES);
    }
    if (options_.batch == STANDARD_STREAM) {
      readers.push_back(options_.values_records ? &BATCH_VALUES : &BATCH);
    }
    if (readers.size() > 1) {
      // The same option given "-" twice, such as two --data -, gets the singular wording.
      const std::string first = usage_form(*readers[0]), second = usage_form(*readers[1]);
      return usage_error(
          bin_, (first == second ? "The argument '" + first + "' names"
                                 : "The arguments '" + first + "' and '" + second + "' both name") +
                    " standard input (\"-\"), which can be read only once");
    }
    // "-" as the output is checked only for the default action; the other actions return here.
    if (options_.output != STANDARD_STREAM || options_.action != "default") return std::nullopt;
    if (!options_.batch.empty()) {
      return invalid_value(OUTPUT, options_.output,
                           "standard output takes one document, and a batch writes files");
    }
    if (options_.pdf) {
      return usage_error(bin_, "The argument '--pdf' writes a file beside the output, which '" +
                                   usage_form(OUTPUT) + "' - (standard output) does not name");
    }
    return std::nullopt;
  }

  std::optional<ParsedCommandLine> invalid_value(const OptionSpec& spec, const std::string& value,
                                                 const std::string& why) {
    return usage_error(bin_,
                       "Invalid value \"" + value + "\" for '" + usage_form(spec) + "': " + why);
  }

  // spec must be one of VALUE_OPTIONS, since the loop stops only on a match.
  static std::size_t slot_of(const OptionSpec& spec) {
    std::size_t slot = 0;
    while (VALUE_OPTIONS[slot] != &spec) ++slot;
    return slot;
  }
  bool seen(const OptionSpec& spec) const { return seen_[slot_of(spec)]; }

  const OptionSpec* value_option_by_long(std::string_view name) {
    for (const OptionSpec* spec : VALUE_OPTIONS) {
      if (spec->long_name == name) return spec;
    }
    return nullptr;
  }

  const OptionSpec* value_option_by_short(char name) {
    for (const OptionSpec* spec : VALUE_OPTIONS) {
      // Entries with no short form are skipped, so a '\0' letter never matches.
      if (spec->short_name != '\0' && spec->short_name == name) return spec;
    }
    return nullptr;
  }

  // Takes the value of --jobs: a whole number from 1 to MAX_JOBS.
  std::optional<ParsedCommandLine> take_jobs(const std::string& value) {
    // Allowing at most four digits keeps jobs below 10000, so it cannot overflow before the range
    // check; "2000" passes the digit test and then fails against MAX_JOBS.
    unsigned jobs = 0;
    bool valid = !value.empty() && value.size() <= 4;
    for (const char c : value) {
      valid = valid && c >= '0' && c <= '9';
      if (valid) jobs = jobs * 10 + static_cast<unsigned>(c - '0');
    }
    if (!valid || jobs == 0 || jobs > MAX_JOBS) {
      return invalid_value(JOBS, value,
                           "a whole number from 1 to " + std::to_string(MAX_JOBS) + " is expected");
    }
    options_.jobs = jobs;
    return std::nullopt;
  }

  // Takes the value from the next argument; a following option is no value.
  std::optional<std::string> next_value() {
    // A following argument that starts with '-' and is longer than one character stays an option.
    // So "--output -" takes "-" as a standard stream, while "--output -v" reports a missing value.
    if (index_ + 1 >= args_.size()) return std::nullopt;
    const std::string& next = args_[index_ + 1];
    if (next.size() > 1 && next[0] == '-') return std::nullopt;
    ++index_;
    return next;
  }

  std::optional<ParsedCommandLine> long_option(const std::string& arg) {
    // Splits at the first '=': "--report=a=b" gives the name "report" and the value "a=b".
    const auto equals = arg.find('=');
    const std::string name =
        arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    // These flags are matched by name before the value-option table. Given with "=", they fall
    // through to the lookup, find no value option and are reported as unexpected.
    if (name == "help" && equals == std::string::npos)
      return screen(ParsedCommandLine::Outcome::help);
    if (name == "version" && equals == std::string::npos) {
      return screen(ParsedCommandLine::Outcome::version);
    }
    if (name == "pdf" && equals == std::string::npos) return take_pdf_flag();
    if (name == COMPRESS) {
      // --compress takes a level only when it is attached with '='; a following argument is never
      // taken as the level.
      return take_compression(equals == std::string::npos ? std::nullopt
                                                          : std::optional(arg.substr(equals + 1)));
    }
    if (name == STRICT && equals == std::string::npos) {
      if (options_.strict) {
        return usage_error(bin_, "The argument '--" + std::string(STRICT) +
                                     "' was provided more than once, but cannot be used "
                                     "multiple times");
      }
      options_.strict = true;
      return std::nullopt;
    }
    if (name == SKIP_EXISTING && equals == std::string::npos) {
      if (options_.skip_existing) {
        return usage_error(bin_, "The argument '--" + std::string(SKIP_EXISTING) +
                                     "' was provided more than once, but cannot be used "
                                     "multiple times");
      }
      options_.skip_existing = true;
      return std::nullopt;
    }
    const OptionSpec* spec = value_option_by_long(name);
    if (spec == nullptr)
      return unexpected(equals == std::string::npos ? arg : arg.substr(0, equals));
    std::optional<std::string> value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else {
      value = next_value();
    }
    return take_value(*spec, value);
  }

  std::optional<ParsedCommandLine> short_options(const std::string& arg) {
    // Letters form a group, as in "-vv": v may repeat and h or V stop at once. The first value
    // option takes the rest of the argument (minus one leading '=') or the next argument, which
    // ends the group.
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
    // Reached only when every letter was v.
    return std::nullopt;
  }

  // Takes --compress, with its level when attached ("--compress=9"): a whole number from 1 to 12.
  std::optional<ParsedCommandLine> take_compression(const std::optional<std::string>& level) {
    // compression stays 0 until --compress is taken, and every accepted level is at least 1, so a
    // nonzero value means a repeat.
    if (options_.compression != 0) {
      return usage_error(bin_,
                         "The argument '--compress' was provided more than once, but cannot be "
                         "used multiple times");
    }
    if (!level) {
      options_.compression = DEFAULT_COMPRESSION;
      return std::nullopt;
    }
    // At most two digits reach stoi, so it can neither throw nor overflow; "--compress=" and
    // "--compress=x" become 0 and fail the range check.
    const bool digits = !level->empty() && level->size() <= 2 &&
                        level->find_first_not_of("0123456789") == std::string::npos;
    const int value = digits ? std::stoi(*level) : 0;
    if (value < 1 || value > MAX_COMPRESSION) {
      return usage_error(bin_, "Invalid value \"" + *level +
                                   "\" for '--compress=<level>': a whole number from 1 to " +
                                   std::to_string(MAX_COMPRESSION) + " is expected");
    }
    options_.compression = value;
    return std::nullopt;
  }

  std::optional<ParsedCommandLine> take_pdf_flag() {
    if (options_.pdf) {
      return usage_error(
          bin_,
          "The argument '--pdf' was provided more than once, but cannot be used multiple times");
    }
    options_.pdf = true;
    return std::nullopt;
  }

  std::optional<ParsedCommandLine> take_value(const OptionSpec& spec,
                                              const std::optional<std::string>& value) {
    if (!value) {
      return usage_error(
          bin_, "The argument '" + usage_form(spec) + "' requires a value but none was supplied");
    }
    // --data and --values collect every occurrence, in order, and skip the repeat check.
    if (&spec == &DATA) {
      options_.data.push_back(*value);
      return std::nullopt;
    }
    if (&spec == &VALUES) {
      options_.values.push_back(*value);
      return std::nullopt;
    }
    // The option is marked seen before its value is checked; a rejected value ends the parse
    // anyway.
    bool& seen = seen_[slot_of(spec)];
    if (seen) {
      return usage_error(bin_,
                         "The argument '" + usage_form(spec) +
                             "' was provided more than once, but cannot be used multiple times");
    }
    seen = true;
    if (&spec == &JOBS) return take_jobs(*value);
    // --batch and --batch-values share options_.batch and are told apart by values_records. Giving
    // both is an error, whichever comes second.
    if (&spec == &BATCH || &spec == &BATCH_VALUES) {
      const OptionSpec& other = &spec == &BATCH ? BATCH_VALUES : BATCH;
      if (seen_[slot_of(other)]) {
        return usage_error(bin_, "The argument '" + usage_form(spec) + "' cannot be used with '" +
                                     usage_form(other) + "'");
      }
      options_.batch = *value;
      options_.values_records = &spec == &BATCH_VALUES;
    } else if (&spec == &REPORT) {
      options_.report = *value;
    } else if (&spec == &ACTION) {
      bool known = false;
      for (const auto action : ACTIONS) known = known || action == *value;
      if (!known) {
        return usage_error(
            bin_, "\"" + *value + "\" isn't a valid value for '" + usage_form(spec) +
                      "'\n\t[possible values: default, get_shape, get_styles, get_variables]");
      }
      options_.action = *value;
    } else if (&spec == &MAX_PART_SIZE) {
      std::string reason;
      // parse_size fills reason on failure, and the reason goes into the message.
      const std::optional<std::uint64_t> size = parse_size(*value, reason);
      if (!size) {
        return usage_error(bin_, "\"" + *value + "\" isn't a valid value for '" + usage_form(spec) +
                                     "': " + reason);
      }
      options_.max_part_size = *size;
    } else if (&spec == &IMAGE_ROOT) {
      if (value->empty()) return invalid_value(spec, *value, "a folder is expected");
      options_.image_root = *value;
    } else if (&spec == &PDF_TIMEOUT) {
      const std::optional<std::uint64_t> milliseconds = parse_seconds(*value);
      if (!milliseconds) {
        return invalid_value(spec, *value,
                             "a number of seconds above 0, at most 86400, is expected");
      }
      options_.pdf_timeout_ms = *milliseconds;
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
  // One flag per VALUE_OPTIONS entry, indexed by slot_of; --data and --values never set theirs.
  bool seen_[VALUE_OPTION_COUNT] = {};
};

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args) {
  return CommandLineParser(args).parse();
}

// Reads leading digits, then an optional unit letter, then checks for zero and for room to shift;
// "512M" gives 512 << 20 = 536870912 bytes.
std::optional<std::uint64_t> parse_size(std::string_view value, std::string& reason) {
  std::uint64_t number = 0;
  std::size_t i = 0;
  bool too_large = false;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(value[i] - '0');
    // Overflow is recorded rather than returned at once, so the unit is still checked. The flag
    // stays set once number * 10 + digit would pass the largest uint64_t.
    too_large = too_large || number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10;
    number = number * 10 + digit;
  }
  // A value with no leading digit, such as "M" or "", fails here.
  if (i == 0) {
    reason = "a size begins with a number (such as 512M)";
    return std::nullopt;
  }
  const std::string_view unit = value.substr(i);
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    reason = "unknown unit \"" + std::string(unit) + "\" (the units are K, M and G)";
    return std::nullopt;
  }
  // Zero is checked after the unit, so "0X" reports the unit, and "0K" is refused as zero.
  if (number == 0) {
    reason = "the size must be larger than 0";
    return std::nullopt;
  }
  // Shifting left by 10, 20 or 30 must not drop high bits, so the number has to fit in max >>
  // shift.
  if (too_large || number > (std::numeric_limits<std::uint64_t>::max() >> shift)) {
    reason = "the size is too large";
    return std::nullopt;
  }
  return number << shift;
}

}  // namespace morvane
