/*
 * Tests parse_command_line, which turns the argument list into a ParsedCommandLine. Its outcome is
 * run with the options filled in, usage_error, help or version, and its text holds what is to be
 * printed. Most tests are tables of arguments paired with the options they should give, or with
 * the start of the error text. The helper parse puts a program path first, so each table lists
 * only the real arguments. The cases cover the ways a value can be given, repeats and missing
 * values, options that cannot go together, the batch, size, compression, values and PDF options,
 * and the layout of the help and version text.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {
namespace {

using Outcome = ParsedCommandLine::Outcome;

ParsedCommandLine parse(std::vector<std::string> args) {
  // The vector is taken by value, so the program path is added to a copy and the caller's table is
  // left as it was.
  args.insert(args.begin(), "/usr/bin/morvane");
  return parse_command_line(args);
}

TEST(CommandLine, AcceptsEveryWayOfGivingAValue) {
  // The defaults are output "output.docx", action "default", no data and verbosity 0. A value can
  // follow as the next word, be attached, or be attached after "=". Each -v adds one, so "-vvv"
  // and "-v" give 4. In "-vt" the t takes the next word as its value. -d can be repeated, and its
  // files are kept in order.
  const struct {
    std::vector<std::string> args;
    std::string template_path, output, action;
    std::vector<std::string> data;
    unsigned verbosity;
  } cases[] = {
      {{"-t", "a.docx"}, "a.docx", "output.docx", "default", {}, 0},
      {{"-ta.docx"}, "a.docx", "output.docx", "default", {}, 0},
      {{"-t=a.docx"}, "a.docx", "output.docx", "default", {}, 0},
      {{"--template=a.docx", "--output", "o.docx"}, "a.docx", "o.docx", "default", {}, 0},
      {{"-vvv", "-t", "a.docx", "-v"}, "a.docx", "output.docx", "default", {}, 4},
      {{"-vt", "a.docx"}, "a.docx", "output.docx", "default", {}, 1},
      {{"-t", "a.docx", "-d", "1.json", "--data=2.json", "-d3.json"},
       "a.docx",
       "output.docx",
       "default",
       {"1.json", "2.json", "3.json"},
       0},
      {{"-a", "get_styles", "-t", "a.docx"}, "a.docx", "output.docx", "get_styles", {}, 0},
      {{"--action=get_variables", "-t", "a.docx"}, "a.docx", "output.docx", "get_variables", {}, 0},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    // ASSERT skips the option checks for a failed parse and prints its text.
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.text;
    EXPECT_EQ(parsed.options.template_path, c.template_path);
    EXPECT_EQ(parsed.options.output, c.output);
    EXPECT_EQ(parsed.options.action, c.action);
    EXPECT_EQ(parsed.options.data, c.data);
    EXPECT_EQ(parsed.options.verbosity, c.verbosity);
  }
}

// Action values are case-sensitive, so "Default" is rejected and the list of possible values is
// shown. -d takes one word, so a second word is a stray argument. A word starting with "-" is not
// taken as a value, so "-o -v" leaves -o without one. Single options may not repeat, even once in
// each form. A flag such as --pdf takes no "=value".
TEST(CommandLine, UsageErrorsCarryTheirDescriptions) {
  const struct {
    std::vector<std::string> args;
    std::string description;
  } cases[] = {
      {{},
       "error: The following required arguments were not provided:\n    --template <template>\n"},
      {{"-a", "Default", "-t", "a.docx"},
       "error: \"Default\" isn't a valid value for '--action <action>'\n"
       "\t[possible values: default, get_shape, get_styles, get_variables]\n"},
      {{"-t", "a.docx", "--bogus"},
       "error: Found argument '--bogus' which wasn't expected, or isn't valid in this context\n"},
      {{"-t", "a.docx", "-d", "a.json", "b.json"},
       "error: Found argument 'b.json' which wasn't expected, or isn't valid in this context\n"},
      {{"-t", "a.docx", "-x"},
       "error: Found argument '-x' which wasn't expected, or isn't valid in this context\n"},
      {{"-t"},
       "error: The argument '--template <template>' requires a value but none was supplied\n"},
      {{"-t", "a.docx", "--data"},
       "error: The argument '--data <data>' requires a value but none was supplied\n"},
      {{"-t", "a.docx", "-o", "-v"},
       "error: The argument '--output <output>' requires a value but none was supplied\n"},
      {{"-t", "a.docx", "-t", "b.docx"},
       "error: The argument '--template <template>' was provided more than once, but cannot be "
       "used multiple times\n"},
      {{"-t", "a.docx", "-a", "default", "--action=default"},
       "error: The argument '--action <action>' was provided more than once, but cannot be used "
       "multiple times\n"},
      {{"-t", "a.docx", "--pdf", "--pdf"},
       "error: The argument '--pdf' was provided more than once, but cannot be used multiple "
       "times\n"},
      {{"-t", "a.docx", "--pdf=yes"},
       "error: Found argument '--pdf' which wasn't expected, or isn't valid in this context\n"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error) << c.description;
    // The description only has to begin the text; every usage error must end with the usage line
    // and the hint to try --help.
    EXPECT_TRUE(parsed.text.starts_with(c.description)) << parsed.text;
    EXPECT_TRUE(
        parsed.text.ends_with("\nUSAGE:\n    morvane [OPTIONS] --template <template>\n\nFor more "
                              "information try --help\n"))
        << parsed.text;
  }
}

// When --batch is given and -o is not, the output becomes "output-{n}.docx"; without --batch it
// stays "output.docx". Jobs 0 and an empty report mean the option was not given. Jobs accepts up
// to 1024, and "{{" in the output is a doubled brace. "{id}" is accepted in the output without
// --batch.
TEST(CommandLine, TakesTheBatchOptions) {
  const struct {
    std::vector<std::string> args;
    std::string batch, output, report;
    unsigned jobs;
    bool skip_existing;
  } cases[] = {
      {{"-t", "a.docx", "--batch", "r.jsonl"}, "r.jsonl", "output-{n}.docx", "", 0, false},
      {{"-t", "a.docx", "--batch=-", "-o", "out/{id}.docx"}, "-", "out/{id}.docx", "", 0, false},
      {{"-t", "a.docx", "--batch", "-", "--report", "-", "-j", "3"},
       "-",
       "output-{n}.docx",
       "-",
       3,
       false},
      {{"--batch", "r", "-j8", "-t", "a", "--skip-existing", "--report=rep.jsonl"},
       "r",
       "output-{n}.docx",
       "rep.jsonl",
       8,
       true},
      {{"-t", "a", "--batch", "r", "--jobs=1024"}, "r", "output-{n}.docx", "", 1024, false},
      {{"-t", "a.docx", "--batch", "r", "-j=2", "--output", "{{x}}-{n}"},
       "r",
       "{{x}}-{n}",
       "",
       2,
       false},
      {{"-t", "a.docx", "-o", "{id}.docx"}, "", "{id}.docx", "", 0, false},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.text;
    EXPECT_EQ(parsed.options.batch, c.batch);
    EXPECT_EQ(parsed.options.output, c.output);
    EXPECT_EQ(parsed.options.report, c.report);
    EXPECT_EQ(parsed.options.jobs, c.jobs);
    EXPECT_EQ(parsed.options.skip_existing, c.skip_existing);
  }
}

// Jobs must be a plain number from 1 to 1024: zero, letters, too large numbers and a leading "+"
// are rejected. "-1" is read as an option, so --jobs has no value. --jobs, --report and
// --skip-existing each need --batch, and --batch rejects the get_variables action. In the output
// pattern, a "{" needs its "}" and the name between them must not be empty.
TEST(CommandLine, BatchUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string description;
  } cases[] = {
      {{"-t", "a", "--batch", "r", "-j", "0"},
       "error: Invalid value \"0\" for '--jobs <jobs>': a whole number from 1 to 1024 is "
       "expected\n"},
      {{"-t", "a", "--batch", "r", "--jobs=abc"},
       "error: Invalid value \"abc\" for '--jobs <jobs>': a whole number from 1 to 1024 is "
       "expected\n"},
      {{"-t", "a", "--batch", "r", "-j", "1025"},
       "error: Invalid value \"1025\" for '--jobs <jobs>': a whole number from 1 to 1024 is "
       "expected\n"},
      {{"-t", "a", "--batch", "r", "-j", "99999999999"},
       "error: Invalid value \"99999999999\" for '--jobs <jobs>': a whole number from 1 to 1024 "
       "is expected\n"},
      {{"-t", "a", "--batch", "r", "-j", "+2"},
       "error: Invalid value \"+2\" for '--jobs <jobs>': a whole number from 1 to 1024 is "
       "expected\n"},
      {{"-t", "a", "--batch", "r", "-j", "-1"},
       "error: The argument '--jobs <jobs>' requires a value but none was supplied\n"},
      {{"-t", "a", "--batch"},
       "error: The argument '--batch <batch>' requires a value but none was supplied\n"},
      {{"-t", "a", "--batch", "r", "--batch", "s"},
       "error: The argument '--batch <batch>' was provided more than once, but cannot be used "
       "multiple times\n"},
      {{"-t", "a", "--batch", "r", "--skip-existing", "--skip-existing"},
       "error: The argument '--skip-existing' was provided more than once, but cannot be used "
       "multiple times\n"},
      {{"-t", "a", "--batch", "r", "--skip-existing=yes"},
       "error: Found argument '--skip-existing' which wasn't expected, or isn't valid in this "
       "context\n"},
      {{"-t", "a", "-j", "2"},
       "error: The following required arguments were not provided:\n    --batch <batch>\n"},
      {{"-t", "a", "--report", "-"},
       "error: The following required arguments were not provided:\n    --batch <batch>\n"},
      {{"-t", "a", "--skip-existing"},
       "error: The following required arguments were not provided:\n    --batch <batch>\n"},
      {{"-t", "a", "--batch", "r", "-a", "get_variables"},
       "error: The argument '--batch <batch>' cannot be used with '--action <action>' "
       "get_variables\n"},
      {{"-t", "a", "--batch", "r", "-o", "out/{id.docx"},
       "error: Invalid value \"out/{id.docx\" for '--output <output>': a \"{\" without its \"}\" "
       "(write \"{{\" for a brace)\n"},
      {{"-t", "a", "--batch", "r", "-o", "out/{}.docx"},
       "error: Invalid value \"out/{}.docx\" for '--output <output>': \"{}\" names no member\n"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error) << c.description;
    EXPECT_TRUE(parsed.text.starts_with(c.description)) << parsed.text;
    // Only the final hint is checked here, not the usage line before it.
    EXPECT_TRUE(parsed.text.ends_with("\nFor more information try --help\n")) << parsed.text;
  }
}

TEST(CommandLine, MaxPartSizeTakesBytesOrUnitsOf1024) {
  // With no option given the limit is 1 << 30 bytes, the 1G shown in the help.
  EXPECT_EQ(parse({"-t", "a.docx"}).options.max_part_size, std::uint64_t{1} << 30);
  // A number alone is bytes; K, M and G, in either case, multiply by 1024 once, twice or three
  // times. Leading zeros are allowed, so "0012k" is 12 × 1024 = 12288 bytes. Both the separate and
  // the "=" form are checked.
  const struct {
    std::string value;
    std::uint64_t bytes;
  } cases[] = {
      {"1", 1},
      {"1000", 1000},
      {"64K", 64 << 10},
      {"1M", 1 << 20},
      {"512m", std::uint64_t{512} << 20},
      {"3G", std::uint64_t{3} << 30},
      {"0012k", 12 << 10},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse({"-t", "a.docx", "--max-part-size", c.value});
    ASSERT_EQ(parsed.outcome, Outcome::run) << c.value << parsed.text;
    EXPECT_EQ(parsed.options.max_part_size, c.bytes) << c.value;
    EXPECT_EQ(parse({"-t", "a.docx", "--max-part-size=" + c.value}).options.max_part_size, c.bytes);
  }
}

// A size must start with a digit, and everything after the digits is taken as the unit, so "1.5G"
// reports the unit ".5G". Zero is rejected even with a unit. "17179869184G" is 2^34 × 2^30 = 2^64
// bytes, one more than a 64-bit unsigned value can hold, so it is too large, as is a twenty-digit
// number of bytes.
TEST(CommandLine, BadMaxPartSizesAreUsageErrors) {
  const struct {
    std::vector<std::string> args;
    std::string description;
  } cases[] = {
      {{"--max-part-size", "M"},
       "error: \"M\" isn't a valid value for '--max-part-size <size>': a size begins with a number "
       "(such as 512M)\n"},
      {{"--max-part-size="},
       "error: \"\" isn't a valid value for '--max-part-size <size>': a size begins with a number "
       "(such as 512M)\n"},
      {{"--max-part-size", "5X"},
       "error: \"5X\" isn't a valid value for '--max-part-size <size>': unknown unit \"X\" (the "
       "units are K, M and G)\n"},
      {{"--max-part-size", "1MB"},
       "error: \"1MB\" isn't a valid value for '--max-part-size <size>': unknown unit \"MB\" (the "
       "units are K, M and G)\n"},
      {{"--max-part-size", "1.5G"},
       "error: \"1.5G\" isn't a valid value for '--max-part-size <size>': unknown unit \".5G\" "
       "(the units are K, M and G)\n"},
      {{"--max-part-size", "0"},
       "error: \"0\" isn't a valid value for '--max-part-size <size>': the size must be larger "
       "than 0\n"},
      {{"--max-part-size", "0K"},
       "error: \"0K\" isn't a valid value for '--max-part-size <size>': the size must be larger "
       "than 0\n"},
      {{"--max-part-size", "17179869184G"},
       "error: \"17179869184G\" isn't a valid value for '--max-part-size <size>': the size is too "
       "large\n"},
      {{"--max-part-size", "99999999999999999999"},
       "error: \"99999999999999999999\" isn't a valid value for '--max-part-size <size>': the size "
       "is too large\n"},
      {{"--max-part-size"},
       "error: The argument '--max-part-size <size>' requires a value but none was supplied\n"},
      {{"--max-part-size", "1M", "--max-part-size=2M"},
       "error: The argument '--max-part-size <size>' was provided more than once, but cannot be "
       "used multiple times\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The template goes first so that only the size option can be at fault.
    args.insert(args.begin(), {"-t", "a.docx"});
    const ParsedCommandLine parsed = parse(args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error) << c.description;
    EXPECT_TRUE(parsed.text.starts_with(c.description)) << parsed.text;
    EXPECT_TRUE(parsed.text.ends_with("For more information try --help\n")) << parsed.text;
  }
}

TEST(CommandLine, CompressTakesAnAttachedLevelFrom1To12) {
  const struct {
    std::vector<std::string> args;
    // Compression is 0 when the option is absent and 6 when it is bare. A level from 1 to 12 must
    // be attached with "=", and "09" reads as 9. Zero, 13, an empty level, words, negatives and a
    // repeat are all usage errors.
    int compression;  // -1: a usage error
  } cases[] = {
      {{}, 0},
      {{"--compress"}, 6},
      {{"--compress=1"}, 1},
      {{"--compress=12"}, 12},
      {{"--compress=09"}, 9},
      {{"--compress", "-o", "x.docx"}, 6},
      {{"--compress=0"}, -1},
      {{"--compress=13"}, -1},
      {{"--compress="}, -1},
      {{"--compress=fast"}, -1},
      {{"--compress=-1"}, -1},
      {{"--compress", "--compress=6"}, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"-t", "a.docx"});
    const ParsedCommandLine parsed = parse(args);
    const std::string shown = ::testing::PrintToString(c.args);
    if (c.compression < 0) {
      ASSERT_EQ(parsed.outcome, Outcome::usage_error) << shown;
      // For the failing cases only the "error: " start is checked, not the wording.
      EXPECT_TRUE(parsed.text.starts_with("error: ")) << parsed.text;
      continue;
    }
    ASSERT_EQ(parsed.outcome, Outcome::run) << shown << parsed.text;
    EXPECT_EQ(parsed.options.compression, c.compression) << shown;
  }
  // A level is only ever attached: a separate word is not taken as one.
  EXPECT_EQ(parse({"-t", "a.docx", "--compress", "9"}).outcome, Outcome::usage_error);
}

// After the options, one line says what the program does and where the rest is; each option added
// to the first seven shows its default, in its own entry (up to the next option's line).
TEST(CommandLine, HelpEndsWithWhatTheProgramDoesAndShowsTheDefaultsOfTheAddedOptions) {
  const std::string help = parse({"--help"}).text;
  EXPECT_TRUE(
      help.ends_with("\n\nFills Word templates (.docx) with JSON data into .docx or PDF "
                     "documents. See man morvane for the rest.\n"))
      << help;
  // The search starts at the options heading so that text in the usage line cannot match.
  const std::string options = help.substr(help.find("OPTIONS:\n"));
  for (const std::string option : {"--batch <batch>", "--jobs <jobs>", "--max-part-size <size>",
                                   "--pdf", "--report <report>", "--skip-existing"}) {
    const std::size_t at = options.find(option);
    ASSERT_NE(at, std::string::npos) << option;
    // An entry runs from its option over each next line that starts with 33 spaces, the indent of
    // wrapped text, and ends at the next line without it. If no newline follows, end stays npos
    // and substr takes the rest of the text.
    std::size_t end = at;
    do {
      end = options.find('\n', end + 1);
    } while (end != std::string::npos && end + 1 < options.size() &&
             options.compare(end + 1, 33, std::string(33, ' ')) == 0);
    EXPECT_NE(options.substr(at, end - at).find("[default: "), std::string::npos) << option;
  }
}

TEST(CommandLine, HelpAndVersionNeedNoTemplate) {
  // The version text is the name and version on one line; -V gives the version outcome.
  EXPECT_EQ(parse({"--version"}).text, "morvane 14.0.0\n");
  EXPECT_EQ(parse({"-V"}).outcome, Outcome::version);
  const ParsedCommandLine help = parse({"-h"});
  ASSERT_EQ(help.outcome, Outcome::help);
  EXPECT_TRUE(
      help.text.starts_with("morvane 14.0.0\nmorvane\n\nUSAGE:\n    morvane [OPTIONS] "
                            "--template <template>\n\nOPTIONS:\n"))
      << help.text;
  // Each option and its help text must appear somewhere in the help.
  for (const std::string line : {"-a, --action <action>",
                                 "[possible values: default, get_shape,",
                                 "-d, --data <data>",
                                 "JSON data.",
                                 "-h, --help",
                                 "Print help information",
                                 "-o, --output <output>",
                                 "Output file.",
                                 "-t, --template <template>",
                                 "Template file.",
                                 "-v ",
                                 "Level of verbosity.",
                                 "-V, --version",
                                 "Print version information",
                                 "    --batch <batch>",
                                 "-j, --jobs <jobs>",
                                 "    --report <report>",
                                 "    --skip-existing",
                                 "--max-part-size <size>",
                                 "[default: 1G]",
                                 "    --values <values>",
                                 "    --batch-values <batch-values>",
                                 "    --strict"}) {
    EXPECT_NE(help.text.find(line), std::string::npos) << line;
  }
  // The entries follow the order of their long names: action, batch, data, help, jobs, output,
  // report, skip-existing, template, then -v before -V.
  EXPECT_LT(help.text.find("-a,"), help.text.find("-d,"));
  EXPECT_LT(help.text.find("-t,"), help.text.find("-v "));
  EXPECT_LT(help.text.find("-v "), help.text.find("-V,"));
  EXPECT_LT(help.text.find("--batch"), help.text.find("-d,"));
  EXPECT_LT(help.text.find("-h,"), help.text.find("-j,"));
  EXPECT_LT(help.text.find("-o,"), help.text.find("--report"));
  EXPECT_LT(help.text.find("--skip-existing"), help.text.find("-t,"));
}

TEST(CommandLine, PdfIsAFlagBesideTheOutput) {
  const struct {
    std::vector<std::string> args;
    // --pdf does not depend on the output name: "out.pdf" without the flag leaves pdf off, and the
    // flag keeps an output ending in ".docx" as it was given.
    bool pdf;
    std::string output;
  } cases[] = {
      {{"-t", "a.docx"}, false, "output.docx"},
      {{"--pdf", "-t", "a.docx"}, true, "output.docx"},
      {{"-t", "a.docx", "-o", "out.pdf"}, false, "out.pdf"},
      {{"-t", "a.docx", "--pdf", "-o", "out.docx"}, true, "out.docx"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.text;
    EXPECT_EQ(parsed.options.pdf, c.pdf) << c.output;
    EXPECT_EQ(parsed.options.output, c.output);
  }
  // --pdf has no short form, so it is listed with the four-space indent.
  EXPECT_NE(parse({"-h"}).text.find("    --pdf "), std::string::npos);
}

TEST(CommandLine, TakesValuesFilesRecordsOfValuesAndStrict) {
  const struct {
    // --values can be repeated, and "-" is one of its names, kept in order. --batch-values fills
    // batch with its file and sets values_records; plain --batch leaves values_records off.
    // --strict is a flag.
    std::vector<std::string> args;
    std::vector<std::string> values;
    std::string batch;
    bool values_records, strict;
  } cases[] = {
      {{"-t", "a", "--values", "c.json", "--values=-", "--strict"},
       {"c.json", "-"},
       "",
       false,
       true},
      {{"-t", "a", "--batch-values", "r.jsonl", "--values", "shared.json"},
       {"shared.json"},
       "r.jsonl",
       true,
       false},
      {{"-t", "a", "--batch", "r.jsonl"}, {}, "r.jsonl", false, false},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::run) << parsed.text;
    EXPECT_EQ(parsed.options.values, c.values);
    EXPECT_EQ(parsed.options.batch, c.batch);
    EXPECT_EQ(parsed.options.values_records, c.values_records);
    EXPECT_EQ(parsed.options.strict, c.strict);
  }
  EXPECT_EQ(parse({"-a", "get_shape", "-t", "a"}).options.action, "get_shape");
}

TEST(CommandLine, ValuesUsageErrors) {
  const struct {
    std::vector<std::string> args;
    // --batch and --batch-values exclude each other, and the message names the one given second
    // first. Standard input, "-", may be named only once across --template, --values and
    // --batch-values. --strict may not repeat, and get_shape rejects --batch-values.
    std::string description;
  } cases[] = {
      {{"-t", "a", "--batch", "r", "--batch-values", "s"},
       "error: The argument '--batch-values <batch-values>' cannot be used with '--batch "
       "<batch>'\n"},
      {{"-t", "a", "--batch-values", "s", "--batch", "r"},
       "error: The argument '--batch <batch>' cannot be used with '--batch-values "
       "<batch-values>'\n"},
      {{"-t", "a", "--values", "-", "--batch-values", "-"},
       "error: The arguments '--values <values>' and '--batch-values <batch-values>' both name "
       "standard input (\"-\"), which can be read only once\n"},
      {{"-t", "a", "--values", "-", "--values", "-"},
       "error: The argument '--values <values>' names standard input (\"-\"), which can be read "
       "only once\n"},
      {{"-t", "-", "--values", "-"},
       "error: The arguments '--template <template>' and '--values <values>' both name standard "
       "input (\"-\"), which can be read only once\n"},
      {{"-t", "a", "--strict", "--strict"},
       "error: The argument '--strict' was provided more than once, but cannot be used multiple "
       "times\n"},
      {{"-t", "a", "--values"},
       "error: The argument '--values <values>' requires a value but none was supplied\n"},
      {{"-t", "a", "-a", "get_shape", "--batch-values", "r"},
       "error: The argument '--batch-values <batch-values>' cannot be used with '--action "
       "<action>' get_shape\n"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_EQ(parsed.outcome, Outcome::usage_error) << c.description;
    // Only the start of each message is checked.
    EXPECT_TRUE(parsed.text.starts_with(c.description)) << parsed.text;
  }
}

}  // namespace
}  // namespace morvane
