// The worked example of examples/distributed: a Dask cluster of two local worker processes fills a
// set of records, each worker running morvane's batch on its share as a pipe stage.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::docx_check_tool;
using testing::make_docx;
using testing::make_temp_dir;
using testing::read_file;
using testing::reader_lines;
using testing::write_file;

// Debian's interpreter, which has python3-distributed (installed by `make deps`).
constexpr const char* PYTHON = "/usr/bin/python3";

// Wraps text in single quotes so the shell takes each path as one word.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

TEST(DistributedExample, FillsEveryRecordOnALocalClusterOfTwoWorkers) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/letter.docx",
             make_docx({{"word/document.xml",
                         document_xml("<w:p><w:r><w:t xml:space=\"preserve\">Dear ${name} of "
                                      "${city},</w:t></w:r></w:p>")}}));
  // The shared data gives every record the same city; each record below adds only its name.
  write_file(
      dir + "/shared.json",
      R"({"template": {"replace_texts": [{"placeholders": ["city"], "values": ["Leeds"]}]}})");
  // RECORDS also sets how many report lines and letters are expected below.
  constexpr int RECORDS = 12;
  std::string records;
  // Twelve JSON lines, ids c1 to c12, each filling ${name} with "Reader i".
  for (int i = 1; i <= RECORDS; ++i) {
    records +=
        R"({"id": "c)" + std::to_string(i) +
        R"(", "template": {"replace_texts": [{"placeholders": ["name"], "values": ["Reader )" +
        std::to_string(i) + R"("]}]}})" + "\n";
  }
  write_file(dir + "/records.jsonl", records);
  // Three partitions over two workers; the script's output and errors both go to the log, and
  // stdin comes from /dev/null.
  const std::string command =
      std::string(PYTHON) + " " +
      quoted(testing::source_dir() + "/examples/distributed/fill_with_dask.py") + " --template " +
      quoted(dir + "/letter.docx") + " --data " + quoted(dir + "/shared.json") + " --records " +
      quoted(dir + "/records.jsonl") + " --output-dir " + quoted(dir) +
      " --pattern 'letter-{id}.docx' --partitions 3 --local-workers 2 --morvane " +
      quoted(MORVANE_BINARY) + " --report " + quoted(dir + "/report.jsonl") + " > " +
      quoted(dir + "/log") + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  // std::system returns a wait status, so the run passes only if the script exited normally with
  // code 0; otherwise the log is shown.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir + "/log");
  std::string expected;
  // The report must list each record once, numbered from 1 in input order with its output path,
  // whichever worker filled it.
  for (int i = 1; i <= RECORDS; ++i) {
    expected += R"({"record": )" + std::to_string(i) + R"(, "output": ")" + dir + "/letter-c" +
                std::to_string(i) + ".docx\"}\n";
  }
  EXPECT_EQ(read_file(dir + "/report.jsonl"), expected);
  // The script's summary line must count all twelve records and the three partitions.
  EXPECT_NE(read_file(dir + "/log").find("12 filled, 0 failed, 3 partitions"), std::string::npos);
  if (docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  for (int i = 1; i <= RECORDS; ++i) {
    const std::string output = dir + "/letter-c" + std::to_string(i) + ".docx";
    // Each letter shows a single line: its own reader's name with the shared city.
    EXPECT_EQ(reader_lines(output),
              std::vector<std::string>{"Dear Reader " + std::to_string(i) + " of Leeds,"})
        << output;
  }
}

// The batch example as README runs it: plain records under the company's values.
TEST(DistributedExample, FillsThePlainRecordsOfTheBatchExample) {
  const std::string dir = make_temp_dir();
  const std::string examples = testing::source_dir() + "/examples";
  // The same script with --values and --plain-records in place of --data, over four partitions.
  const std::string command =
      std::string(PYTHON) + " " + quoted(examples + "/distributed/fill_with_dask.py") +
      " --template " + quoted(examples + "/batch/invoice.docx") + " --values " +
      quoted(examples + "/batch/company.json") + " --plain-records --records " +
      quoted(examples + "/batch/customers.jsonl") + " --output-dir " + quoted(dir) +
      " --pattern 'invoice-{id}.docx' --partitions 4 --local-workers 2 --morvane " +
      quoted(MORVANE_BINARY) + " --report " + quoted(dir + "/report.jsonl") + " > " +
      quoted(dir + "/log") + " 2>&1 < /dev/null";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir + "/log");
  // Twenty records must be filled across the four partitions.
  EXPECT_NE(read_file(dir + "/log").find("20 filled, 0 failed, 4 partitions"), std::string::npos)
      << read_file(dir + "/log");
  if (docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // Only the last record's invoice is read back: its first line holds the customer, its fourth the
  // invoice number and date.
  const auto lines = reader_lines(dir + "/invoice-INV-0020.docx");
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Ms Eilidh MacLeod");
  EXPECT_EQ(lines[3], "Invoice INV-0020 \u2014 20 December 2026");
}

}  // namespace
}  // namespace morvane
