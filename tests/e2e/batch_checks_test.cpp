// What a batch checks before its first record: the output folder, a pattern that would give every
// record one name, and records that are a JSON text rather than JSON Lines. Each stops the run with
// one error, where every record would otherwise fail alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/batch.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::files_in;
using testing::log_lines;
using testing::make_docx;
using testing::run_morvane;
using testing::write_file;

// A one-paragraph template whose only placeholder is ${name}.
const std::string LETTER = make_docx(
    {{"word/document.xml",
      document_xml("<w:p><w:r><w:t xml:space=\"preserve\">Dear ${name},</w:t></w:r></w:p>")}});

// Builds one single-line record with id "c<id>" that fills ${name}.
std::string record(int id) {
  return R"({"id": "c)" + std::to_string(id) +
         R"(", "template": {"replace_texts": [{"placeholders": ["name"], "values": ["Ann"]}]}})";
}

// Each case must end with status 101 and exactly its two log lines. No output file may be written,
// and the report file must not be created, which shows the run stopped before filling any record.
TEST(BatchChecks, StopBeforeTheFirstRecordWithOneError) {
  const testing::BatchFolder folder(LETTER);
  const std::string two = folder.records({record(1), record(2)});
  // Objects spread over several lines are not JSON Lines; the first line ends inside a value.
  write_file(folder.dir + "/pretty.json",
             "{\n  \"id\": \"c1\",\n  \"template\": {}\n}\n{\n  \"id\": \"c2\"\n}\n");
  // A JSON array holding both records on one line.
  write_file(folder.dir + "/array.json", std::string("[") + record(1) + ", " + record(2) + "]\n");
  // A plain file, so a path beneath it cannot be a folder.
  write_file(folder.dir + "/file", "");
  // This folder is never created.
  const std::string missing = folder.dir + "/missing";
  const struct {
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  } cases[] = {
      {"a missing output folder",
       {"--batch", two, "-o", missing + "/{id}.docx"},
       {"ERROR morvane Checking the output folder " + missing,
        "ERROR morvane No such file or directory (os error 2)"}},
      {"an output folder that is a file",
       {"--batch", two, "-o", folder.dir + "/file/{n}.pdf"},
       {"ERROR morvane Checking the output folder " + folder.dir + "/file",
        "ERROR morvane Not a directory (os error 20)"}},
      {"one name for two records",
       {"--batch", two, "-o", folder.out + "/letter.docx"},
       {"ERROR morvane Naming the outputs from " + folder.out + "/letter.docx",
        "ERROR morvane the pattern holds no {n} or {member}, so every record would be saved "
        "under one name"}},
      {"a pretty-printed JSON file",
       {"--batch", folder.dir + "/pretty.json", "-o", folder.out + "/{n}.docx"},
       {"ERROR morvane Parsing file " + folder.dir + "/pretty.json as JSON Lines",
        "ERROR morvane not JSON Lines: line 1 ends inside a JSON value: each record is one JSON "
        "object on a line of its own"}},
      {"a JSON array",
       {"--batch", folder.dir + "/array.json", "-o", folder.out + "/{n}.docx"},
       {"ERROR morvane Parsing file " + folder.dir + "/array.json as JSON Lines",
        "ERROR morvane not JSON Lines: line 1 holds a JSON array: each record is one JSON object "
        "on a line of its own"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-t", folder.template_path, "--report",
                                     folder.dir + "/report.jsonl"};
    // The case's arguments follow the template and report flags.
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, 101) << c.name;
    EXPECT_EQ(log_lines(result.out), c.lines) << c.name;
    EXPECT_TRUE(files_in(folder.out).empty()) << c.name;
    EXPECT_FALSE(testing::file_exists(folder.dir + "/report.jsonl")) << c.name;
  }
  // Records on standard input may be many: a pattern that names none is refused there too.
  const auto piped = run_morvane(
      {"-t", folder.template_path, "--batch", "-", "-o", folder.out + "/letter.docx"}, false, two);
  EXPECT_EQ(piped.status, 101);
  // Only the first log line is checked here.
  EXPECT_EQ(log_lines(piped.out).at(0),
            "ERROR morvane Naming the outputs from " + folder.out + "/letter.docx");
}

TEST(BatchChecks, LetOneRecordTakeAPlainNameAndAPrettyFirstRecordOfAFileFailAlone) {
  const testing::BatchFolder folder(LETTER);
  // Blank and whitespace-only lines are skipped, so the file holds one record and a name without
  // {n} is accepted.
  const std::string one = folder.records({"", record(1), "  "});
  const auto result =
      run_morvane({"-t", folder.template_path, "--batch", one, "-o", folder.out + "/letter.docx"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(files_in(folder.out), std::set<std::string>{"letter.docx"});

  // A first record that is bad JSON of another kind is that record's failure alone.
  const std::string typo = folder.records({"{\"id\": \"c0\",, }", record(2)});
  const auto failed =
      run_morvane({"-t", folder.template_path, "--batch", typo, "-o", folder.out + "/{id}.docx"});
  // The run still reports failure with 101, yet c2.docx is written beside the earlier file.
  EXPECT_EQ(failed.status, 101);
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"letter.docx", "c2.docx"}));
}

TEST(BatchChecks, ReadRecordsThatBeginWithAByteOrderMark) {
  const testing::BatchFolder folder(LETTER);
  // A UTF-8 byte order mark before the first record is skipped rather than failing that record.
  const std::string records = folder.records({"\xEF\xBB\xBF" + record(1), record(2)});
  const auto result = run_morvane(
      {"-t", folder.template_path, "--batch", records, "-o", folder.out + "/{id}.docx"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"c1.docx", "c2.docx"}));
}

}  // namespace
}  // namespace morvane
