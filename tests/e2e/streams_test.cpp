// The standard streams: "-" reads the template or a data file from standard input and writes the
// document to standard output, and the log leaves standard output to the document. NO_COLOR takes
// the colours out of the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::document_xml;
using testing::file_exists;
using testing::log_lines;
using testing::read_zip;
using testing::run_morvane;
using testing::run_morvane_with;
using testing::Workspace;

// A one-paragraph template with a single ${name}, which DATA fills with Ann.
const std::map<std::string, std::string> LETTER = {
    {"word/document.xml", document_xml("<w:p><w:r><w:t>Dear ${name},</w:t></w:r></w:p>")}};

constexpr std::string_view DATA =
    R"({"template": {"replace_texts": [{"placeholders": ["name"], "values": ["Ann"]}]}})";

// Each case routes a different stream. The input field names the file whose bytes are piped to
// standard input, and is empty when nothing is piped.
TEST(StandardStreams, ReadTheTemplateOrADataFileAndWriteTheDocument) {
  const Workspace ws(LETTER);
  const std::string data = ws.data("data.json", DATA);
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {"template in", {"-t", "-", "-d", data, "-o", ws.output_path}, ws.template_path},
      {"data in", {"-t", ws.template_path, "-d", "-", "-o", ws.output_path}, data},
      {"document out", {"-t", ws.template_path, "-d", data, "-o", "-"}, ""},
      {"all three", {"-d", "-", "--template", ws.template_path, "--output=-"}, data},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(ws.output_path);
    std::vector<std::string> args = c.args;
    // -vv makes the version line the first log line, whichever stream the log goes to.
    args.push_back("-vv");
    const auto result = run_morvane(args, false, c.input);
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.out << result.err;
    // The output file was removed before the run, so its absence means the document went to
    // standard output.
    const bool to_stdout = !file_exists(ws.output_path);
    // With the document on standard output, the log goes to standard error.
    const std::string document = to_stdout ? result.out : testing::read_file(ws.output_path);
    const std::string log = to_stdout ? result.err : result.out;
    EXPECT_TRUE(contains(read_zip(document).at("word/document.xml"), "Dear Ann,")) << c.name;
    EXPECT_EQ(log_lines(log).front(), "INFO morvane morvane version: 14.0.0") << c.name;
    EXPECT_TRUE(contains(log, "Save DOCX as " + (to_stdout ? std::string("-") : ws.output_path)))
        << c.name;
    if (to_stdout) {
      // A zip starts with the local file header signature PK\x03\x04, so no log line may come
      // before it.
      EXPECT_TRUE(result.out.starts_with("PK\x03\x04")) << c.name;
    }
  }
}

// Reading standard input twice, --pdf with output to standard output, and a batch with output to
// standard output are all refused with status 2. The files named need not exist.
TEST(StandardStreams, ReadsStandardInputOnceAndWritesOneDocumentToStandardOutput) {
  const std::string reads_twice = "standard input (\"-\"), which can be read only once";
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-t", "-", "-d", "-"},
       "The arguments '--template <template>' and '--data <data>' both name " + reads_twice},
      {{"-t", "t.docx", "-d", "-", "-d", "-"}, "The argument '--data <data>' names " + reads_twice},
      {{"-t", "t.docx", "-d", "-", "--batch", "-"},
       "The arguments '--data <data>' and '--batch <batch>' both name " + reads_twice},
      {{"-t", "t.docx", "-o", "-", "--pdf"},
       "The argument '--pdf' writes a file beside the output, which '--output <output>' - "
       "(standard output) does not name"},
      {{"-t", "t.docx", "-o", "-", "--batch", "r.jsonl"},
       "Invalid value \"-\" for '--output <output>': standard output takes one document, and a "
       "batch writes files"},
  };
  for (const auto& c : cases) {
    const auto result = run_morvane(c.args);
    EXPECT_EQ(result.status, 2) << c.error;
    EXPECT_TRUE(result.err.starts_with("error: " + c.error + "\n")) << result.err;
  }
  // The listings ignore --output, so "-" there is no document on standard output.
  const Workspace ws(LETTER);
  // A listing writes its JSON to standard output anyway, so reading the template from "-" together
  // with -o - is accepted.
  const auto listed =
      run_morvane({"-a", "get_variables", "-t", "-", "-o", "-"}, false, ws.template_path);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_TRUE(listed.out.starts_with("{\"comments\":[],\"document\":[\"name\"]")) << listed.out;
}

// A refused fill leaves standard output empty, so a caller piping it gets no partial zip. The
// error lines go to standard error.
TEST(StandardStreams, AFailedRunWritesNothingToStandardOutput) {
  const Workspace ws(LETTER);
  const std::string data =
      ws.data("broken.json", R"({"template": {"replace_texts": [{"placeholders": ["name"],
                         "values": ["<w:b>"]}]}})");
  const auto result = run_morvane({"-t", ws.template_path, "-d", data, "-o", "-"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(log_lines(result.err).empty());
}

TEST(LogColours, NoColorSetAndNotEmptyTakesThemOut) {
  const Workspace ws(LETTER);
  // An unset or empty NO_COLOR keeps the ANSI colour codes; only a non-empty value removes them.
  const struct {
    std::vector<std::string> environment;
    bool coloured;
  } cases[] = {{{}, true}, {{"NO_COLOR="}, true}, {{"NO_COLOR=1"}, false}};
  for (const auto& c : cases) {
    const auto result =
        run_morvane_with(c.environment, {"-vv", "-t", ws.template_path, "-o", ws.output_path});
    ASSERT_EQ(result.status, 0) << result.out;
    const std::string first = result.out.substr(0, result.out.find('\n'));
    // The first 22 characters of the line are skipped; only the text from the level bracket on is
    // compared.
    EXPECT_EQ(first.substr(22), c.coloured
                                    ? " [\x1b[34mINFO\x1b[0m] morvane morvane version: 14.0.0"
                                    : " [INFO] morvane morvane version: 14.0.0")
        << first;
    // When colours are off, no escape byte may appear anywhere in the output, not only on the
    // first line.
    EXPECT_EQ(contains(result.out, "\x1b"), c.coloured);
  }
}

}  // namespace
}  // namespace morvane
