// Batches to PDF end to end: documents converted in chunks, one LibreOffice run per job and chunk,
// a conversion that fails as that record's error, the names and --skip-existing on the PDFs, and
// the stop without LibreOffice.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "support/batch.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::document_xml;
using testing::fake_soffice;
using testing::file_exists;
using testing::files_in;
using testing::libreoffice_missing;
using testing::log_lines;
using testing::make_docx;
using testing::make_temp_dir;
using testing::pdf_page_count;
using testing::pdf_page_text;
using testing::read_file;
using testing::run_morvane_with;
using testing::run_shell;
using testing::write_file;

// Two pages: the greeting on the first, the invoice number after a page break.
const std::string LETTER = make_docx(
    {{"word/document.xml",
      document_xml("<w:p><w:r><w:t xml:space=\"preserve\">Dear ${name},</w:t></w:r></w:p>"
                   "<w:p><w:r><w:br w:type=\"page\"/><w:t>Invoice ${number}</w:t></w:r></w:p>")}});

// A folder with the letter.
struct Folder : testing::BatchFolder {
  Folder() : BatchFolder(LETTER) {}
};

std::string record(std::string_view id, std::string_view name) {
  return R"({"id": ")" + std::string(id) +
         R"(", "template": {"replace_texts": [{"placeholders": ["name", "number"], "values": [")" +
         std::string(name) + R"(", ")" + std::string(id) + R"("]}]}})";
}

std::string output_line(int record, const std::string& output) {
  return R"({"record": )" + std::to_string(record) + R"(, "output": ")" + output + "\"}\n";
}

std::string error_line(int record, const std::string& error) {
  return R"({"record": )" + std::to_string(record) + R"(, "error": ")" + error + "\"}\n";
}

// A fake soffice that writes a whole small PDF of each document except those whose names hold
// `refused`, and adds a line with the number of its documents to "runs" beside itself.
std::string counting_soffice(const std::string& refused = "none") {
  const std::string soffice = fake_soffice(
      "echo $# >> \"$(dirname \"$0\")/runs\"\nmkdir -p \"$out\"\nfor d in \"$@\"; do "
      "n=$(basename \"$d\"); case $n in *" +
      refused +
      "*) continue;; esac; printf '%%PDF-1.7\\nfrom %s\\n%%%%EOF\\n' \"$d\" > "
      "\"$out/${n%.*}.pdf\"; done");
  return soffice;
}

std::vector<std::string> environment(const std::string& soffice, const Folder& folder) {
  return {"PATH=" + soffice.substr(0, soffice.rfind('/')) + ":/usr/bin:/bin",
          "TMPDIR=" + folder.tmp};
}

std::vector<std::string> runs_of(const std::string& soffice) {
  const std::string runs = soffice.substr(0, soffice.rfind('/')) + "/runs";
  std::vector<std::string> lines;
  std::string text = file_exists(runs) ? read_file(runs) : "";
  for (std::size_t end; (end = text.find('\n')) != std::string::npos; text.erase(0, end + 1)) {
    lines.push_back(text.substr(0, end));
  }
  return lines;
}

TEST(BatchPdf, RecordsBecomePdfsInOneLibreOfficeRunAndABadRecordFailsAlone) {
  if (libreoffice_missing()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  const Folder folder;
  const std::string records = folder.records(
      {record("A-1", "Ann Smith"), "not json", record("B-2", "Bo Li"), record("C-3", "Cy Ode")});
  const auto result = run_morvane_with(
      {"TMPDIR=" + folder.tmp}, {"-vv", "-j", "1", "-t", folder.template_path, "--batch", records,
                                 "-o", folder.out + "/{id}.pdf", "--report", "-"});
  ASSERT_EQ(result.status, 101) << result.err;
  EXPECT_EQ(result.out,
            output_line(1, folder.out + "/A-1.pdf") +
                error_line(2, "Parsing record as JSON: Unexpected character: o at (1:2)") +
                output_line(3, folder.out + "/B-2.pdf") + output_line(4, folder.out + "/C-3.pdf"));
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"A-1.pdf", "B-2.pdf", "C-3.pdf"}));
  for (const auto& [id, name] :
       {std::pair{"A-1", "Ann Smith"}, {"B-2", "Bo Li"}, {"C-3", "Cy Ode"}}) {
    const std::string pdf = folder.out + "/" + id + ".pdf";
    EXPECT_EQ(pdf_page_count(pdf), 2) << pdf;
    EXPECT_TRUE(contains(pdf_page_text(pdf, 1), std::string("Dear ") + name + ","))
        << pdf_page_text(pdf, 1);
    EXPECT_TRUE(contains(pdf_page_text(pdf, 2), std::string("Invoice ") + id))
        << pdf_page_text(pdf, 2);
  }
  EXPECT_EQ(testing::count_of(result.err, "Convert 3 documents to PDF with /"), 1u) << result.err;
  const auto lines = log_lines(result.err);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO morvane [record 3] Save PDF as " + folder.out + "/B-2.pdf"),
            lines.end())
      << result.err;
  EXPECT_TRUE(files_in(folder.tmp).empty());  // the documents, the profile and the folders are gone
}

// A document that LibreOffice makes no PDF of fails its record alone: with --pdf beside the .docx
// outputs, neither of its files is written; the others get both.
TEST(BatchPdf, AConversionThatFailsIsThatRecordsError) {
  const Folder folder;
  const std::string soffice = counting_soffice("record-2.");
  const std::string records =
      folder.records({record("a", "Ann"), record("b", "Bob"), record("c", "Cy")});
  const auto result = run_morvane_with(
      environment(soffice, folder),
      {"-j", "1", "-t", folder.template_path, "--batch", records, "-o", folder.out + "/{id}.docx",
       "--pdf", "--report", folder.dir + "/report.jsonl"});
  EXPECT_EQ(result.status, 101);
  const std::string failure = "LibreOffice made no PDF of it";
  EXPECT_EQ(read_file(folder.dir + "/report.jsonl"),
            output_line(1, folder.out + "/a.docx") +
                error_line(2, "Making PDF " + folder.out + "/b.pdf: " + failure) +
                output_line(3, folder.out + "/c.docx"));
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"a.docx", "a.pdf", "c.docx", "c.pdf"}));
  EXPECT_TRUE(contains(read_file(folder.out + "/c.docx"), "word/document.xml"));
  EXPECT_TRUE(read_file(folder.out + "/c.pdf").starts_with("%PDF-1.7\nfrom "));
  const auto lines = log_lines(result.out);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR morvane [record 2] Making PDF " + folder.out + "/b.pdf"),
            lines.end())
      << result.out;
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR morvane [record 2] " + failure),
            lines.end());
  EXPECT_TRUE(lines.back().starts_with("ERROR morvane Batch done: 2 filled, 1 failed, 0 skipped"))
      << lines.back();
  EXPECT_EQ(runs_of(soffice), (std::vector<std::string>{"3"}));
  EXPECT_TRUE(files_in(folder.tmp).empty());
}

// Many records: each job converts its documents in runs of at most a hundred, and every record
// gets its PDF, whatever order the jobs finish their chunks in.
TEST(BatchPdf, JobsConvertTheirRecordsInChunks) {
  const Folder folder;
  const std::string soffice = counting_soffice();
  std::vector<std::string> lines;
  for (int n = 1; n <= 250; ++n) lines.push_back(record(std::to_string(n), "Reader"));
  const std::string records = folder.records(lines);
  for (const std::string jobs : {"1", "2"}) {
    std::filesystem::remove_all(folder.out);
    std::filesystem::create_directory(folder.out);
    std::filesystem::remove(soffice.substr(0, soffice.rfind('/')) + "/runs");
    const auto result = run_morvane_with(
        environment(soffice, folder), {"-j", jobs, "-t", folder.template_path, "--batch", records,
                                       "-o", folder.out + "/{n}.pdf"});
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_EQ(files_in(folder.out).size(), 250u);
    EXPECT_TRUE(read_file(folder.out + "/250.pdf").starts_with("%PDF-1.7\nfrom "));
    std::size_t converted = 0;
    const auto runs = runs_of(soffice);
    for (const auto& run : runs) {
      EXPECT_LE(std::stoul(run), 100u);
      converted += std::stoul(run);
    }
    EXPECT_EQ(converted, 250u);
    if (jobs == "1") {
      EXPECT_EQ(runs, (std::vector<std::string>{"100", "100", "50"}));
    }
    EXPECT_LE(runs.size(), 5u) << jobs;  // at most one run of a part of a chunk per job
    EXPECT_TRUE(files_in(folder.tmp).empty());
  }
}

// The names refused and the outputs skipped are the PDFs': a name an earlier record took fails,
// a file at a PDF's name is left alone, whatever it holds.
TEST(BatchPdf, NamesAndSkipExistingApplyToThePdfs) {
  const Folder folder;
  const std::string soffice = counting_soffice();
  write_file(folder.out + "/a.pdf", "%PDF-1.7\nkept\n%%EOF\n");
  write_file(folder.out + "/b.pdf", "edited by hand");
  const std::string records = folder.records(
      {record("a", "Ann"), record("b", "Bob"), record("a", "Again"), record("c", "Cy")});
  const auto result =
      run_morvane_with(environment(soffice, folder),
                       {"-j", "1", "-t", folder.template_path, "--batch", records, "-o",
                        folder.out + "/{id}.pdf", "--skip-existing", "--report", "-"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out,
            R"({"record": 1, "output": ")" + folder.out + "/a.pdf\", \"skipped\": true}\n" +
                R"({"record": 2, "output": ")" + folder.out + "/b.pdf\", \"skipped\": true}\n" +
                error_line(3, "Naming the output from " + folder.out + "/{id}.pdf: " + folder.out +
                                  "/a.pdf is the output of an earlier record") +
                output_line(4, folder.out + "/c.pdf"));
  EXPECT_EQ(read_file(folder.out + "/a.pdf"), "%PDF-1.7\nkept\n%%EOF\n");
  EXPECT_EQ(read_file(folder.out + "/b.pdf"), "edited by hand");
  EXPECT_EQ(runs_of(soffice), (std::vector<std::string>{"1"}));
}

// With --pdf, --skip-existing leaves each file that stands at a name and writes the other one.
TEST(BatchPdf, SkipExistingBesideADocumentLeavesEachFileThatStands) {
  const Folder folder;
  const std::string soffice = counting_soffice();
  write_file(folder.out + "/a.docx", "edited by hand");
  write_file(folder.out + "/b.pdf", "earlier PDF");
  write_file(folder.out + "/c.docx", "earlier DOCX");
  write_file(folder.out + "/c.pdf", "earlier PDF");
  const std::string records =
      folder.records({record("a", "Ann"), record("b", "Bob"), record("c", "Cy")});
  const auto result =
      run_morvane_with(environment(soffice, folder),
                       {"-j", "1", "-t", folder.template_path, "--batch", records, "-o",
                        folder.out + "/{id}.docx", "--pdf", "--skip-existing", "--report", "-"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out,
            output_line(1, folder.out + "/a.docx") + output_line(2, folder.out + "/b.docx") +
                R"({"record": 3, "output": ")" + folder.out + "/c.docx\", \"skipped\": true}\n");
  EXPECT_EQ(read_file(folder.out + "/a.docx"), "edited by hand");
  EXPECT_TRUE(read_file(folder.out + "/a.pdf").starts_with("%PDF-1.7\nfrom "));
  EXPECT_EQ(read_file(folder.out + "/b.pdf"), "earlier PDF");
  EXPECT_NE(testing::document_of(folder.out + "/b.docx").find("Dear Bob,"), std::string::npos);
  EXPECT_EQ(read_file(folder.out + "/c.docx"), "earlier DOCX");
  EXPECT_EQ(read_file(folder.out + "/c.pdf"), "earlier PDF");
}

// Fault: with --pdf, a .docx that could not be put in place made the run delete the PDF it had
// just put in place, which had replaced an earlier run's file. Both files now wait, whole, until
// both can go in.
TEST(BatchPdf, BothFilesGoInPlaceOnlyOnceBothAreReady) {
  const Folder folder;
  const std::string soffice = counting_soffice();
  write_file(folder.out + "/a.pdf", "earlier PDF");
  std::filesystem::create_directory(folder.out + "/a.docx");  // no file can be put there
  const std::string records = folder.records({record("a", "Ann"), record("b", "Bob")});
  const auto result = run_morvane_with(environment(soffice, folder),
                                       {"-j", "1", "-t", folder.template_path, "--batch", records,
                                        "-o", folder.out + "/{id}.docx", "--pdf", "--report", "-"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(result.out,
            error_line(1, "Saving file " + folder.out + "/a.docx: Is a directory (os error 21)") +
                output_line(2, folder.out + "/b.docx"));
  EXPECT_EQ(read_file(folder.out + "/a.pdf"), "earlier PDF");
  EXPECT_EQ(files_in(folder.out), (std::set<std::string>{"a.docx", "a.pdf", "b.docx", "b.pdf"}));
  EXPECT_TRUE(files_in(folder.tmp).empty());
}

// Fault: a conversion that hung held its job, and the batch, forever. Past its time (scaled by the
// documents of its run) LibreOffice is ended and that run's records fail; the others go on.
TEST(BatchPdf, AConversionPastItsTimeFailsItsRecords) {
  const Folder folder;
  const std::string soffice = fake_soffice(testing::ENDLESS_SOFFICE);
  const std::string records = folder.records({record("a", "Ann"), record("b", "Bob")});
  const auto result =
      run_morvane_with(environment(soffice, folder),
                       {"-j", "1", "-t", folder.template_path, "--batch", records, "-o",
                        folder.out + "/{id}.pdf", "--pdf-timeout", "0.3", "--report", "-"});
  EXPECT_EQ(result.status, 101);
  const std::string error =
      "LibreOffice did not finish within 0.6 s (0.3 s a document, "
      "--pdf-timeout) and was ended";
  EXPECT_EQ(result.out, error_line(1, "Making PDF " + folder.out + "/a.pdf: " + error) +
                            error_line(2, "Making PDF " + folder.out + "/b.pdf: " + error));
  EXPECT_TRUE(testing::soffice_processes_gone(soffice));
  EXPECT_TRUE(files_in(folder.out).empty());
  EXPECT_TRUE(files_in(folder.tmp).empty());
}

// Fault: SIGTERM while LibreOffice converted left the filled documents and LibreOffice's profile in
// the temporary folder, and LibreOffice running without its parent.
TEST(BatchPdf, AnInterruptedBatchEndsLibreOfficeAndLeavesNoTemporaryFile) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    const Folder folder;
    const std::string soffice = fake_soffice(testing::ENDLESS_SOFFICE);
    std::vector<std::string> lines;
    for (int i = 0; i < 30; ++i) lines.push_back(record(std::to_string(i), "N"));
    const std::string records = folder.records(lines);
    const auto result =
        testing::run_morvane_until(environment(soffice, folder),
                                   {"-j", "2", "-t", folder.template_path, "--batch", records, "-o",
                                    folder.out + "/{id}.docx", "--pdf"},
                                   soffice.substr(0, soffice.rfind('/')) + "/pid", signal_number);
    EXPECT_EQ(result.status, 128 + signal_number) << result.out;
    EXPECT_TRUE(testing::soffice_processes_gone(soffice));
    EXPECT_EQ(files_in(folder.tmp), std::set<std::string>{}) << signal_number;
    EXPECT_EQ(files_in(folder.out), std::set<std::string>{}) << signal_number;
  }
}

// Without LibreOffice a batch stops as a single run does, before it reads the template or a
// record: here neither exists.
TEST(BatchPdf, WithoutLibreOfficeTheBatchStopsBeforeAnyFilling) {
  const std::string dir = make_temp_dir();
  for (const auto& [output, extra, pdf] :
       {std::tuple{"/{n}.pdf", "-v", "/{n}.pdf"}, {"/{n}.docx", "--pdf", "/{n}.pdf"}}) {
    const auto result = run_morvane_with(
        {"PATH=" + make_temp_dir()},
        {"-t", dir + "/missing.docx", "--batch", dir + "/none.jsonl", "-o", dir + output, extra});
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(log_lines(result.out),
              (std::vector<std::string>{
                  "ERROR morvane Making PDF " + dir + pdf,
                  "ERROR morvane LibreOffice is not installed (no soffice program on PATH): "
                  "install the Debian package libreoffice-writer-nogui"}));
  }
  EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
}  // namespace morvane
