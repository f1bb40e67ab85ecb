// Batches end to end: output names, failing records amid good ones, standard input and the report
// on standard output, --skip-existing, and memory that does not grow with the records.

#include "support/batch.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::docx_check;
using testing::file_exists;
using testing::files_in;
using testing::lines_of;
using testing::log_lines;
using testing::make_docx;
using testing::make_temp_dir;
using testing::read_file;
using testing::run_morvane;
using testing::write_file;

// The template for most batch tests. It is a single paragraph whose only placeholder is ${name},
// so each output shows its record as "Dear <name>,". Its bytes also stand for an earlier run's
// whole output in the --skip-existing test, and are compared against to prove the template was not
// overwritten.
const std::string LETTER = make_docx(
    {{"word/document.xml",
      document_xml("<w:p><w:r><w:t xml:space=\"preserve\">Dear ${name},</w:t></w:r></w:p>")}});

// A folder with the letter.
struct Folder : testing::BatchFolder {
  // Every Folder gets the same letter. From the files listed later, the folder holds letter.docx,
  // an out folder and records.jsonl, which records() writes.
  Folder() : BatchFolder(LETTER) {}
};

// The id is pasted in raw, so string ids must arrive already quoted and numbers bare. The name
// goes between quotes unescaped, so JSON escapes in it are decoded by the program. For example,
// record("7", "Bo") gives {"id": 7, "template": {"replace_texts": [{"placeholders": ["name"],
// "values": ["Bo"]}]}}.
std::string record(std::string_view id, std::string_view name) {
  return R"({"id": )" + std::string(id) +
         R"(, "template": {"replace_texts": [{"placeholders": ["name"], "values": [")" +
         std::string(name) + R"("]}]}})";
}

// "Ann-" makes the comment read "Ann--->", and XML forbids "--" inside a comment. "]]" makes
// "]]]]>", so the CDATA section ends early and a stray "]]>" is left in the text.
TEST(Batch, AValueThatBreaksACommentOrCdataSectionOfTheSharedTemplateFailsItsRecord) {
  // Plain values keep a well-formed part well-formed, except where they land in a comment ("a-"
  // before "-->") or a CDATA section ("]]" before ">]]>"): such a record's document is checked.
  const testing::BatchFolder folder(make_docx(
      {{"word/document.xml",
        document_xml("<w:p><!--${name}--><w:r><w:t><![CDATA[${cdata}>]]></w:t></w:r></w:p>")}}));
  // This is like record() but fills two placeholders at once, one in the comment and one in the
  // CDATA section.
  const auto values = [](std::string_view id, std::string_view name, std::string_view cdata) {
    return R"({"id": )" + std::string(id) +
           R"(, "template": {"replace_texts": [{"placeholders": ["name", "cdata"], "values": [")" +
           std::string(name) + R"(", ")" + std::string(cdata) + R"("]}]}})";
  };
  // Record 1 is harmless, record 2 breaks the comment and record 3 breaks the CDATA section.
  const std::string records =
      folder.records({values("1", "Ann", "x"), values("2", "Ann-", "x"), values("3", "Ann", "]]")});
  // One worker, so the records are filled one after another.
  const auto result =
      run_morvane({"-t", folder.template_path, "--batch", records, "-o", folder.out + "/{id}.docx",
                   "--report", folder.dir + "/r", "-j", "1"});
  // Two of the three records fail, so the run must end with the failure status rather than 0.
  EXPECT_EQ(result.status, 101) << result.out;
  const std::vector<std::string> report = lines_of(read_file(folder.dir + "/r"));
  ASSERT_EQ(report.size(), 3u);
  // Only the first record succeeds, and its report line names the output built from {id}.
  EXPECT_EQ(report[0], R"({"record": 1, "output": ")" + folder.out + R"(/1.docx"})");
  for (const std::size_t failed : {1, 2}) {
    EXPECT_NE(report[failed].find("Checking word/document.xml as XML"), std::string::npos)
        << report[failed];
  }
  // The failed records leave no file behind, not even a partial one.
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"1.docx"}));
}

TEST(Batch, NamesOutputsOnlyInsideTheFolder) {
  const Folder folder;
  // This is one byte past the 200-byte limit that record 7's error names.
  const std::string long_id(201, 'x');
  // Record 5's JSON "sub\\dir" decodes to a single backslash. Record 8's "\t" decodes to a tab.
  // Record 11 has no id at all. Record 10's number 7 is used as text. Record 12's escapes decode
  // to UTF-8 "été".
  const std::string records = folder.records({
      record(R"("a")", "Ann"),                   // 1
      record(R"("../escaped")", "Eve"),          // 2
      record(R"("/tmp/absolute")", "Eve"),       // 3
      record(R"("..")", "Eve"),                  // 4
      record(R"("sub\\dir")", "Eve"),            // 5
      record(R"("")", "Eve"),                    // 6
      record("\"" + long_id + "\"", "Eve"),      // 7
      record(R"("tab\there")", "Eve"),           // 8
      record(R"("a")", "Ann again"),             // 9
      record("7", "Seven"),                      // 10
      R"({"template": {}})",                     // 11
      record(R"("\u00e9t\u00e9")", "Zo\u00eb"),  // 12
  });
  // No --report "-" here, so the report goes to the file r and the log goes to result.out.
  const auto result = run_morvane({"-t", folder.template_path, "--batch", records, "-o",
                                   folder.out + "/{id}.docx", "--report", folder.dir + "/r"});
  EXPECT_EQ(result.status, 101) << result.out;
  // Every naming error begins with this text: the -o pattern, then the reason.
  const std::string pattern_line = "Naming the output from " + folder.out + "/{id}.docx: ";
  // Each rejected id gets its own reason. Record 9 passes the id checks but collides with record
  // 1's output, so the first record to claim a name keeps it.
  const std::vector<std::string> expected = {
      R"({"record": 1, "output": ")" + folder.out + R"(/a.docx"})",
      R"({"record": 2, "error": ")" + pattern_line + R"({id} holds \"/\" or \"\\\""})",
      R"({"record": 3, "error": ")" + pattern_line + R"({id} holds \"/\" or \"\\\""})",
      R"({"record": 4, "error": ")" + pattern_line + R"({id} is \".\" or \"..\""})",
      R"({"record": 5, "error": ")" + pattern_line + R"({id} holds \"/\" or \"\\\""})",
      R"({"record": 6, "error": ")" + pattern_line + R"({id} is empty"})",
      R"({"record": 7, "error": ")" + pattern_line + R"({id} is longer than 200 bytes"})",
      R"({"record": 8, "error": ")" + pattern_line + R"({id} holds a control character"})",
      R"({"record": 9, "error": ")" + pattern_line + folder.out +
          R"(/a.docx is the output of an earlier record"})",
      R"({"record": 10, "output": ")" + folder.out + R"(/7.docx"})",
      R"({"record": 11, "error": ")" + pattern_line +
          R"({id} is not a string or number member of the record"})",
      R"({"record": 12, "output": ")" + folder.out + "/\xC3\xA9t\xC3\xA9.docx\"}",
  };
  EXPECT_EQ(lines_of(read_file(folder.dir + "/r")), expected);
  // Only the three accepted ids produce files, and the UTF-8 name is kept byte for byte.
  EXPECT_EQ(files_in(folder.out),
            (std::set<std::string>{"a.docx", "7.docx", "\xC3\xA9t\xC3\xA9.docx"}));
  // Nothing escaped into the parent folder: had "../escaped" been accepted, escaped.docx would
  // show up here.
  EXPECT_EQ(files_in(folder.dir),
            (std::set<std::string>{"letter.docx", "out", "records.jsonl", "r"}));
  // The absolute id was not turned into a path outside the folder.
  EXPECT_FALSE(file_exists("/tmp/absolute.docx"));
  // Record 9's duplicate name did not overwrite record 1's document.
  EXPECT_NE(testing::document_of(folder.out + "/a.docx").find("Dear Ann,"), std::string::npos)
      << "the first record keeps its name";
}

TEST(Batch, AFailingRecordLeavesNoFileAndTheOthersGoOn) {
  const Folder folder;
  // These are seven ways to fail, mixed with good records 1 and 7. Record 3 gives a string where
  // max_replacements is expected. Record 5 holds a byte 0xFF, which is not valid UTF-8. Record 6's
  // id contains a "/".
  const std::string records = folder.records({
      record("1", "Ann"),
      "this is not JSON",
      R"({"id": 3, "template": {"replace_texts": [{"placeholders": ["name"], "values": ["x"], )"
      R"("options": {"max_replacements": "many"}}]}})",
      record("4", "<w:p>"),  // breaks the markup: caught by the check before saving
      "{\"id\": 5, \"name\": \"\xff\"}",
      R"({"id": "missing-folder/6"})",
      record("7", "Bo"),
  });
  // Two workers, yet the report below is still in record order.
  const auto result =
      run_morvane({"-t", folder.template_path, "--batch", records, "-o", folder.out + "/{id}.docx",
                   "--report", folder.dir + "/r", "-j", "2"});
  EXPECT_EQ(result.status, 101) << result.out;
  const std::vector<std::string> report = lines_of(read_file(folder.dir + "/r"));
  // There is exactly one report line per record, whether it succeeded or failed.
  ASSERT_EQ(report.size(), 7u);
  EXPECT_EQ(report[0], R"({"record": 1, "output": ")" + folder.out + R"(/1.docx"})");
  // The parser's message is passed through. Position (1:2) is the "h" in "this", read after the
  // parser took the "t" as the start of a literal.
  EXPECT_EQ(
      report[1],
      R"j({"record": 2, "error": "Parsing record as JSON: Unexpected character: h at (1:2)"})j");
  EXPECT_EQ(report[2], R"({"record": 3, "error": "Invalid max_replacements many"})");
  EXPECT_TRUE(report[3].starts_with(R"({"record": 4, "error": "Checking word/document.xml as XML)"))
      << report[3];
  EXPECT_EQ(
      report[4],
      R"({"record": 5, "error": "Parsing record as JSON: stream did not contain valid UTF-8"})");
  // An id holding a "/" is refused at naming, before any attempt to create the missing folder.
  EXPECT_TRUE(report[5].starts_with(R"({"record": 6, "error": "Naming the output from )"))
      << report[5];
  EXPECT_EQ(report[6], R"({"record": 7, "output": ")" + folder.out + R"(/7.docx"})");
  // Only whole documents: no temporary file is left of the records that failed.
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"1.docx", "7.docx"}));
  // The log's last line sums up the run.
  const std::vector<std::string> lines = log_lines(result.out);
  ASSERT_FALSE(lines.empty());
  // 2 + 5 + 0 accounts for all seven records. The line is logged at ERROR because records failed.
  EXPECT_TRUE(lines.back().starts_with("ERROR morvane Batch done: 2 filled, 5 failed, 0 skipped, "))
      << lines.back();
  // Record 3's failure is logged exactly once and tagged with its record number, with no duplicate
  // or untagged copy.
  const std::vector<std::string> record_three = {
      "ERROR morvane::docx [record 3] Invalid max_replacements many"};
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find("[record 3]") != std::string::npos) found.push_back(line);
  }
  EXPECT_EQ(found, record_three);
  // The skip comes last, so every check above still runs when docx-check is missing.
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // Even with failures around it, the document written for record 7 passes the outside checker.
  EXPECT_EQ(docx_check(folder.out + "/7.docx").status, 0);
}

TEST(Batch, ARecordPastTheSizeLimitFailsAlone) {
  const Folder folder;
  std::string many;
  // `many` holds 1000 copies of "${name}", which is 7000 bytes.
  for (int i = 0; i < 1000; ++i) many += "${name}";
  // Record 2 is short but fills past the limit; record 3 is a line longer than the limit, which
  // fails as it is read, never held whole.
  const std::string records = folder.records(
      {record("1", "Ann"),
       R"({"id": 2, "template": {"replace_texts": [{"placeholders": ["name"], "values": [")" +
           many + R"("]}, {"placeholders": ["name"], "values": [")" + std::string(70, 'y') +
           R"("]}]}})",
       record("3", std::string(70'000, 'x')), record("4", "Bo")});
  // 64K is read as 65,536 bytes, as the messages below show.
  const auto result =
      run_morvane({"-t", folder.template_path, "--batch", records, "-o", folder.out + "/{id}.docx",
                   "--report", folder.dir + "/r", "--max-part-size", "64K"});
  EXPECT_EQ(result.status, 101) << result.out;
  const std::vector<std::string> report = lines_of(read_file(folder.dir + "/r"));
  ASSERT_EQ(report.size(), 4u);
  EXPECT_NE(report[1].find("past the limit of 65536 bytes (--max-part-size)"), std::string::npos)
      << report[1];
  // The message gives the exact length of record 3's line, so it is computed here with the same
  // helper.
  EXPECT_EQ(report[2], R"({"record": 3, "error": "Reading record: The record takes )" +
                           std::to_string(record("3", std::string(70'000, 'x')).size()) +
                           R"x( bytes, past the limit of 65536 bytes (--max-part-size)"})x");
  // Records 1 and 4, on either side of the oversized ones, still come out.
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"1.docx", "4.docx"}));
  const std::vector<std::string> lines = log_lines(result.out);
  // Record 2's log shows the step it failed in: filling the document part with replace_texts.
  EXPECT_NE(
      std::find(lines.begin(), lines.end(),
                "ERROR morvane::docx [record 2] Filling word/document.xml with replace_texts"),
      lines.end())
      << result.out;
}

// Fault: a record that cannot be saved (here: its folder is missing) must fail alone, its error
// lines in the report, and leave nothing behind.
TEST(Batch, ARecordThatCannotBeSavedFailsAlone) {
  const Folder folder;
  // The -o pattern uses two members, {dir} and {id}. Record 2 points at a folder that does not
  // exist, so naming succeeds but creating the file fails.
  const std::string records = folder.records({
      R"({"id": "1", "dir": "out"})",
      R"({"id": "2", "dir": "gone"})",
      R"({"id": "3", "dir": "out"})",
  });
  // With --report "-" the report takes standard output, and the log moves to standard error.
  const auto result = run_morvane({"-t", folder.template_path, "--batch", records, "-o",
                                   folder.dir + "/{dir}/{id}.docx", "--report", "-"});
  EXPECT_EQ(result.status, 101);
  const std::vector<std::string> report = lines_of(result.out);
  ASSERT_EQ(report.size(), 3u) << result.out;
  // The operating system's error text is carried into the report line.
  EXPECT_EQ(report[1], R"({"record": 2, "error": "Creating file )" + folder.dir +
                           R"j(/gone/2.docx: No such file or directory (os error 2)"})j");
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"1.docx", "3.docx"}));
  // Record 2's failure shows as two tagged log lines: the step, then its cause. The third line is
  // not checked here.
  const std::vector<std::string> log = log_lines(result.err);
  ASSERT_EQ(log.size(), 3u) << result.err;
  EXPECT_EQ(log[0], "ERROR morvane::zip [record 2] Creating file " + folder.dir + "/gone/2.docx");
  EXPECT_EQ(log[1], "ERROR morvane::zip [record 2] No such file or directory (os error 2)");
}

TEST(Batch, ReadsStandardInputAndReportsOnStandardOutput) {
  const Folder folder;
  std::vector<std::string> lines;
  // 40 records with ids 1 to 40, named N1 to N40.
  for (int i = 1; i <= 40; ++i) {
    const std::string number = std::to_string(i);
    lines.push_back(record(number, std::string("N").append(number)));
  }
  lines.insert(lines.begin() + 10, "");  // a blank line is no record, yet counts as a line
  const std::string records = folder.records(lines);
  // The records come from standard input, passed as the third argument. -vv enables INFO lines.
  // {n} in the name is the record's line number.
  const auto result = run_morvane({"-vv", "-t", folder.template_path, "--batch", "-", "--report",
                                   "-", "-o", folder.out + "/doc-{n}-{id}.docx", "-j", "3"},
                                  false, records);
  ASSERT_EQ(result.status, 0) << result.err;
  const std::vector<std::string> report = lines_of(result.out);
  ASSERT_EQ(report.size(), 40u) << result.out;
  for (int i = 1; i <= 40; ++i) {
    const int line = i <= 10 ? i : i + 1;
    EXPECT_EQ(report[static_cast<std::size_t>(i - 1)],
              R"({"record": )" + std::to_string(line) + R"(, "output": ")" + folder.out + "/doc-" +
                  std::to_string(line) + "-" + std::to_string(i) + R"(.docx"})");
  }
  // The log went to standard error, each record's lines marked with its number.
  const std::vector<std::string> log = log_lines(result.err);
  ASSERT_FALSE(log.empty());
  // With -vv the log starts with the version line.
  EXPECT_EQ(log.front(), "INFO morvane morvane version: 14.0.0");
  EXPECT_TRUE(log.back().starts_with("INFO morvane Batch done: 40 filled, 0 failed")) << log.back();
  // The log tag uses the line number, 41, not the id, 40.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "INFO morvane [record 41] Save DOCX as " + folder.out + "/doc-41-40.docx"),
            log.end());
  // The blank line produced no output: there are exactly 40 files.
  EXPECT_EQ(files_in(folder.out).size(), 40u);
  EXPECT_NE(testing::document_of(folder.out + "/doc-41-40.docx").find("Dear N40,"),
            std::string::npos);
}

TEST(Batch, SkipExistingFinishesARerun) {
  const Folder folder;
  const std::string records = folder.records(
      {record("1", "Ann"), record("2", "Bob"), record("3", "Cy"), record("4", "Di")});
  // A whole document is already at record 2's name.
  write_file(folder.out + "/2.docx", LETTER);  // an earlier run's output, whole
  write_file(folder.dir + "/victim.txt", "not to be touched");
  // Record 3's name is a symbolic link to a file outside the output folder.
  std::filesystem::create_symlink(folder.dir + "/victim.txt", folder.out + "/3.docx");
  // Fault: a file that is no whole document was written over, though it may have been edited by
  // hand. --skip-existing leaves whatever stands at an output's name.
  write_file(folder.out + "/4.docx", "edited by hand");
  const std::vector<std::string> args = {"-t", folder.template_path,      "--batch",  records,
                                         "-o", folder.out + "/{id}.docx", "--report", "-"};
  // The first run is the same command plus --skip-existing.
  std::vector<std::string> skipping = args;
  skipping.push_back("--skip-existing");
  const auto rerun = run_morvane(skipping);
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  // Every name that already exists is skipped, whatever it is, and reported with "skipped": true.
  // Only record 1 is written.
  const std::vector<std::string> skipped = {
      R"({"record": 1, "output": ")" + folder.out + R"(/1.docx"})",
      R"({"record": 2, "output": ")" + folder.out + R"(/2.docx", "skipped": true})",
      R"({"record": 3, "output": ")" + folder.out + R"(/3.docx", "skipped": true})",
      R"({"record": 4, "output": ")" + folder.out + R"(/4.docx", "skipped": true})",
  };
  EXPECT_EQ(lines_of(rerun.out), skipped);
  // The skipped files are byte for byte unchanged, and the link's target is too.
  EXPECT_EQ(read_file(folder.out + "/2.docx"), LETTER);
  EXPECT_EQ(read_file(folder.out + "/4.docx"), "edited by hand");
  EXPECT_EQ(read_file(folder.dir + "/victim.txt"), "not to be touched");

  // Without it every output is written anew; a symbolic link standing at an output's name is
  // replaced, never followed, since names come from the records.
  const auto again = run_morvane(args);
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(lines_of(again.out).size(), 4u);
  // Writing record 3 did not go through the link: the target is untouched.
  EXPECT_EQ(read_file(folder.dir + "/victim.txt"), "not to be touched");
  // The link was replaced by a regular file.
  EXPECT_FALSE(std::filesystem::is_symlink(folder.out + "/3.docx"));
  EXPECT_NE(testing::document_of(folder.out + "/2.docx").find("Dear Bob,"), std::string::npos);
  EXPECT_NE(testing::document_of(folder.out + "/3.docx").find("Dear Cy,"), std::string::npos);
  // Every output was written again, including the file that was edited by hand.
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"1.docx", "2.docx", "3.docx", "4.docx"}));
}

// Fault: --report naming the records file or the template emptied it, and the run exited 0 having
// filled nothing; a record's output could be named after an input. No output may be an input
// (compared by device and inode, so a hard link counts too); the check comes before anything is
// written.
TEST(Batch, NoOutputIsOneOfTheRunsInputs) {
  const Folder folder;
  // A data file given with -d, so that a third kind of input can be checked.
  write_file(folder.dir + "/data.json", R"({"template": {}})");
  // Outputs named by {file}: good.docx is new, and each of the others names one of the run's
  // inputs.
  const std::string records = folder.records({
      R"({"file": "good.docx"})",
      R"({"file": "letter.docx"})",
      R"({"file": "records.jsonl"})",
      R"({"file": "data.json"})",
      R"({"file": "linked.docx"})",
  });
  // The hard link has its own path but the template's inode, so only a comparison by device and
  // inode catches it.
  ASSERT_EQ(::link(folder.template_path.c_str(), (folder.dir + "/linked.docx").c_str()), 0);
  const std::string records_text = read_file(records);
  const std::vector<std::string> base = {
      "-t", folder.template_path, "-d", folder.dir + "/data.json", "--batch", records};
  // Each case aims --report at one input, paired with the description the error message gives for
  // that input. The hard link is reported as the template.
  for (const auto& [report, input] :
       {std::pair{records, "the records file " + records},
        {folder.template_path, "the template"},
        {folder.dir + "/linked.docx", "the template"},
        {folder.dir + "/data.json", "the data file " + folder.dir + "/data.json"}}) {
    std::vector<std::string> args = base;
    // {n} gives fresh names, so only the report collides with an input.
    args.insert(args.end(), {"-o", folder.out + "/{n}.docx", "--report", report});
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, 101) << report;
    // The report went to a file, so result.out holds just the two-line refusal.
    EXPECT_EQ(log_lines(result.out),
              (std::vector<std::string>{
                  "ERROR morvane Saving file " + report,
                  "ERROR morvane " + report + " is " + input +
                      ", which the run reads: no output may be one of its inputs"}));
    // The check runs before any record, so not one output appears.
    EXPECT_TRUE(files_in(folder.out).empty());
  }
  // The records file and the template survived all four attempts unchanged.
  EXPECT_EQ(read_file(records), records_text);
  EXPECT_EQ(read_file(folder.template_path), LETTER);
  std::vector<std::string> args = base;
  // In the second part the report goes to standard output, and the records name files directly in
  // dir, next to the inputs.
  args.insert(args.end(), {"-o", folder.dir + "/{file}", "--report", "-"});
  const auto result = run_morvane(args);
  EXPECT_EQ(result.status, 101);
  const std::string naming = "Naming the output from " + folder.dir + "/{file}: ";
  // `refused` builds the report line for a record whose output would overwrite the given input.
  const auto refused = [&](int record, const std::string& name, const std::string& input) {
    return R"({"record": )" + std::to_string(record) + R"(, "error": ")" + naming + folder.dir +
           "/" + name + " is " + input +
           ", which the run reads: no output may be one of its inputs\"}";
  };
  // The refusals are per record: record 1 is still written, and the run ends with the failure
  // status.
  EXPECT_EQ(lines_of(result.out),
            (std::vector<std::string>{
                R"({"record": 1, "output": ")" + folder.dir + "/good.docx\"}",
                refused(2, "letter.docx", "the template"),
                refused(3, "records.jsonl", "the records file " + records),
                refused(4, "data.json", "the data file " + folder.dir + "/data.json"),
                refused(5, "linked.docx", "the template")}));
  EXPECT_EQ(read_file(records), records_text);
  EXPECT_EQ(read_file(folder.template_path), LETTER);
  EXPECT_EQ(read_file(folder.dir + "/data.json"), R"({"template": {}})");
}

// Records are read as they go: twenty times the records take the same memory. (Not a timing: the
// peak resident size of each run, with outputs named from a member, so that the names are kept.)
TEST(Batch, MemoryDoesNotGrowWithTheNumberOfRecords) {
  // Peak memory is read through /usr/bin/time, so without it the test cannot measure anything.
  if (!file_exists("/usr/bin/time")) GTEST_SKIP() << "/usr/bin/time not available";
  const Folder folder;
  // `peak_for` writes `count` records and returns the run's peak_rss_kb. Ids are "r<i mod
  // 1000>-<i>", all distinct, so every output name is new. For example, i = 1234 gives r234-1234.
  // The `true` argument is passed for this measured run.
  const auto peak_for = [&](int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) {
      text += record("\"r" + std::to_string(i % 1000) + "-" + std::to_string(i) + "\"",
                     "Name " + std::to_string(i)) +
              "\n";
    }
    const std::string path = folder.dir + "/records-" + std::to_string(count) + ".jsonl";
    write_file(path, text);
    const auto result = run_morvane(
        {"-t", folder.template_path, "--batch", path, "-o", folder.out + "/{id}.docx", "-j", "2"},
        true);
    EXPECT_EQ(result.status, 0) << result.out;
    return result.peak_rss_kb;
  };
  // The two measured runs: 1000 records, then twenty times as many.
  const long thousand = peak_for(1000);
  const long twenty_thousand = peak_for(20000);
  // This guards the comparison below against a measurement that failed and read 0.
  ASSERT_GT(thousand, 0);
  // 19,000 more names cost about 0.7 MB, kept whole but for the folder they share; records
  // themselves nothing.
#if !MORVANE_UNDER_ADDRESS_SANITIZER
  // Under AddressSanitizer the peak holds what its quarantine keeps of the memory freed, which
  // grows with the records; the bound is the program's own.
  EXPECT_LT(twenty_thousand, thousand + 2048) << thousand << " KB against " << twenty_thousand;
#else
  // Under AddressSanitizer, only check that a peak was measured.
  EXPECT_GT(twenty_thousand, 0);
#endif
  // Every one of the 20,000 distinct names became a file.
  EXPECT_EQ(files_in(folder.out).size(), 20000u);
}

}  // namespace
}  // namespace morvane
