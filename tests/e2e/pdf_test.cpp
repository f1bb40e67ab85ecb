/*
 * End-to-end tests of PDF output. The program makes a PDF in two cases: when the output path ends
 * in .pdf, or when --pdf asks for one beside the .docx. It fills the template first and then hands
 * the filled document to an soffice program found on PATH. Tests that need a real conversion skip
 * when LibreOffice or poppler-utils is missing. The others place a script made by fake_soffice in
 * a folder of its own and give the run a PATH and TMPDIR through FakeOffice, so failures, hangs
 * and signals can be scripted. Each test checks the exit status, the exact log lines, that earlier
 * outputs survive a failure and that TMPDIR is left empty.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/batch.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::fake_soffice;
using testing::file_exists;
using testing::libreoffice_missing;
using testing::log_lines;
using testing::make_temp_dir;
using testing::pdf_page_count;
using testing::pdf_page_text;
using testing::read_file;
using testing::run_morvane_with;
using testing::run_shell;
using testing::Workspace;
using testing::write_file;

// Two pages: the greeting on the first, the total after a page break.
const std::map<std::string, std::string> TWO_PAGES = {
    {"word/document.xml",
     document_xml("<w:p><w:r><w:t>Dear ${name},</w:t></w:r></w:p>"
                  "<w:p><w:r><w:br w:type=\"page\"/><w:t>Total: ${total}</w:t></w:r></w:p>")}};

// Fills both placeholders of TWO_PAGES, so page one reads "Dear Ann Smith," and page two "Total:
// 42.50". These are the strings later checks look for in the PDF text or in the document handed to
// soffice.
constexpr std::string_view DATA = R"({"template":{"replace_texts":[
    {"placeholders":["name","total"],"values":["Ann Smith","42.50"]}]}})";

// A default-constructed directory_iterator is the end iterator, so equality means the folder has
// no first entry. Constructing the iterator throws filesystem_error if the path cannot be opened.
bool is_empty_folder(const std::string& path) {
  return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

// A fake soffice that LibreOffice's place on PATH holds, with a temporary folder of its own.
struct FakeOffice {
  // Path of the fake program. The folder before its last slash goes first on PATH, and tests read
  // files the script writes there, such as pid and handed.docx.
  std::string soffice;
  // Made when each FakeOffice is built and passed as TMPDIR, so a test can check that this run
  // alone left nothing there.
  std::string tmp = make_temp_dir();
  std::vector<std::string> environment() const {
    // The fake's folder comes before /usr/bin, so it is found ahead of any installed soffice. For
    // example, soffice "/tmp/x/soffice" gives "PATH=/tmp/x:/usr/bin:/bin".
    return {"PATH=" + soffice.substr(0, soffice.rfind('/')) + ":/usr/bin:/bin", "TMPDIR=" + tmp};
  }
};

TEST(PdfOutput, AnOutputNamedPdfIsFilledAndConverted) {
  if (libreoffice_missing()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  Workspace ws(TWO_PAGES);
  write_file(ws.data_path, DATA);
  // A fresh TMPDIR for this run only, so the final emptiness check sees nothing left by other
  // tests.
  const std::string tmp = make_temp_dir(), pdf = ws.dir + "/letter.pdf";
  // -vv turns on INFO lines. The last two name the soffice used and the PDF saved.
  const auto result = run_morvane_with(
      {"TMPDIR=" + tmp}, {"-vv", "-t", ws.template_path, "-d", ws.data_path, "-o", pdf});
  ASSERT_EQ(result.status, 0) << result.out;
  const auto lines = log_lines(result.out);
  ASSERT_GE(lines.size(), 2u);
  // soffice is named by an absolute path, hence the expected prefix ending in "/".
  EXPECT_TRUE(lines[lines.size() - 2].starts_with("INFO morvane Convert to PDF with /"))
      << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "INFO morvane Save PDF as " + pdf);
  EXPECT_EQ(pdf_page_count(pdf), 2);
  EXPECT_TRUE(testing::contains(pdf_page_text(pdf, 1), "Dear Ann Smith,")) << pdf_page_text(pdf, 1);
  EXPECT_TRUE(testing::contains(pdf_page_text(pdf, 2), "Total: 42.50")) << pdf_page_text(pdf, 2);
  // An output named .pdf leaves no .docx behind, neither beside the PDF nor at the workspace's
  // default output path.
  EXPECT_FALSE(file_exists(ws.dir + "/letter.docx"));
  EXPECT_FALSE(file_exists(ws.output_path));
  EXPECT_TRUE(is_empty_folder(tmp));  // the document, the profile and the run's folder are gone
}

TEST(PdfOutput, PdfFlagWritesBothBesideEachOther) {
  if (libreoffice_missing()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  Workspace ws(TWO_PAGES);
  write_file(ws.data_path, DATA);
  const auto result = ws.run({"--pdf", "-v"});
  ASSERT_EQ(result.status, 0) << result.out;
  // At -v a successful run logs nothing. The PDF takes the output's stem, so the .docx output gets
  // out.pdf beside it.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(pdf_page_count(ws.dir + "/out.pdf"), 2);
  EXPECT_TRUE(testing::contains(pdf_page_text(ws.dir + "/out.pdf", 2), "Total: 42.50"));
  EXPECT_TRUE(testing::contains(ws.document(), "Dear Ann Smith,"));
  // The structural check runs only where its tool is installed.
  if (!testing::docx_check_tool().empty()) {
    EXPECT_EQ(testing::docx_check(ws.output_path).status, 0);
  }
}

// Without LibreOffice the run stops before it reads anything: here the template does not exist.
TEST(PdfOutput, WithoutLibreOfficeTheRunStopsFirstNamingThePackage) {
  // A stale out.pdf, so the test can show that a run stopped for want of soffice leaves an
  // existing output as it was.
  const std::string dir = make_temp_dir();
  write_file(dir + "/out.pdf", "earlier");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t", dir + "/missing.docx", "-o", dir + "/out.pdf"},
           {"-t", dir + "/missing.docx", "-o", dir + "/out.docx", "--pdf"}}) {
    // PATH is a new, empty folder, so no soffice can be found. The expected log shows the run
    // stops on that before it ever reports the missing template.
    const auto result = run_morvane_with({"PATH=" + make_temp_dir()}, args);
    EXPECT_EQ(result.status, 101);
    EXPECT_EQ(
        log_lines(result.out),
        (std::vector<std::string>{
            "ERROR morvane Making PDF " + dir + "/out.pdf",
            "ERROR morvane LibreOffice is not installed (no soffice program on PATH): install "
            "the Debian package libreoffice-writer-nogui"}));
  }
  EXPECT_EQ(read_file(dir + "/out.pdf"), "earlier");
  EXPECT_FALSE(file_exists(dir + "/out.docx"));
  // The listings never convert anything.
  Workspace ws(TWO_PAGES);
  // A listing action succeeds under the same empty PATH even though -o names a PDF.
  EXPECT_EQ(run_morvane_with({"PATH=" + make_temp_dir()},
                             {"-a", "get_styles", "-t", ws.template_path, "-o", "x.pdf"})
                .status,
            0);
}

// A conversion that fails leaves every output as it was and no temporary file anywhere.
TEST(PdfOutput, AFailedConversionWritesNothing) {
  // The first fake exits 1 with text on stderr, which the error line quotes. The second writes
  // only a PDF header line and exits normally, and the run still reports that no PDF was made.
  const struct {
    std::string name, body, error;
  } cases[] = {
      {"an error", "echo 'Error: source file could not be loaded' >&2; exit 1",
       "LibreOffice made no PDF of it (it exited with status 1): Error: source file could not be "
       "loaded"},
      {"a PDF cut short", "mkdir -p \"$out\"; printf '%%PDF-1.7\\n' > \"$out/document.pdf\"",
       "LibreOffice made no PDF of it"},
  };
  for (const auto& c : cases) {
    // false makes the PDF the output itself, true asks for it with --pdf beside the .docx. In both
    // cases the log names out.pdf.
    for (const bool beside : {false, true}) {
      Workspace ws(TWO_PAGES);
      write_file(ws.data_path, DATA);
      const FakeOffice office{fake_soffice(c.body)};
      write_file(ws.dir + "/out.pdf", "earlier PDF");
      write_file(ws.output_path, "earlier DOCX");
      std::vector<std::string> args = {"-t", ws.template_path,
                                       "-d", ws.data_path,
                                       "-o", beside ? ws.output_path : ws.dir + "/out.pdf"};
      if (beside) args.push_back("--pdf");
      const auto result = run_morvane_with(office.environment(), args);
      EXPECT_EQ(result.status, 101) << c.name;
      EXPECT_EQ(log_lines(result.out),
                (std::vector<std::string>{"ERROR morvane Making PDF " + ws.dir + "/out.pdf",
                                          "ERROR morvane " + c.error}))
          << c.name;
      EXPECT_EQ(read_file(ws.dir + "/out.pdf"), "earlier PDF") << c.name;
      EXPECT_EQ(read_file(ws.output_path), "earlier DOCX") << c.name;
      // Four entries in the workspace folder show that no temporary or partial file was added
      // beside the outputs.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(ws.dir), {}), 4) << c.name;
      EXPECT_TRUE(is_empty_folder(office.tmp)) << c.name;
    }
  }
}

// What LibreOffice is handed: the checked, filled document in a folder of the run's own, by an
// absolute path, and the PDF it makes goes where the output names.
TEST(PdfOutput, LibreOfficeGetsTheFilledDocument) {
  Workspace ws(TWO_PAGES);
  write_file(ws.data_path, DATA);
  // The fake copies its first argument, the document it was handed, to handed.docx in its own
  // folder before writing PDFs as FAKE_SOFFICE_WRITES_PDFS does.
  const FakeOffice office{fake_soffice("cp \"$1\" \"$(dirname \"$0\")/handed.docx\"\n" +
                                       testing::FAKE_SOFFICE_WRITES_PDFS)};
  const std::string folder = office.soffice.substr(0, office.soffice.rfind('/'));
  // The file name starts with a dash, and the output is given in the --output= form.
  const std::string pdf = ws.dir + "/-name.pdf";
  const auto result = run_morvane_with(
      office.environment(), {"-t", ws.template_path, "-d", ws.data_path, "--output=" + pdf});
  ASSERT_EQ(result.status, 0) << result.out;
  // The expected text shows that the fake was given a file inside a morvane- folder under TMPDIR,
  // named by absolute path.
  EXPECT_TRUE(read_file(pdf).starts_with("%PDF-1.7\nfrom " + office.tmp + "/morvane-"))
      << read_file(pdf);
  // The copy is read as a zip, which shows soffice got a complete, filled package.
  const auto handed = testing::read_zip(read_file(folder + "/handed.docx"));
  EXPECT_TRUE(testing::contains(handed.at("word/document.xml"), "Dear Ann Smith,"));
  EXPECT_TRUE(is_empty_folder(office.tmp));
}

// Fault: SIGTERM while LibreOffice converted left the filled document and LibreOffice's profile in
// the temporary folder, and LibreOffice running without its parent.
TEST(PdfOutput, AnInterruptedConversionEndsLibreOfficeAndLeavesNothing) {
  // Two signals, each for a PDF output and for --pdf beside the .docx: four runs in all.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    for (const bool beside : {false, true}) {
      Workspace ws(TWO_PAGES);
      write_file(ws.data_path, DATA);
      const FakeOffice office{fake_soffice(testing::ENDLESS_SOFFICE)};
      const std::string folder = office.soffice.substr(0, office.soffice.rfind('/'));
      std::vector<std::string> args = {"-t", ws.template_path,
                                       "-d", ws.data_path,
                                       "-o", beside ? ws.output_path : ws.dir + "/out.pdf"};
      if (beside) args.push_back("--pdf");
      const auto result =
          testing::run_morvane_until(office.environment(), args, folder + "/pid", signal_number);
      // Death by a signal is reported as 128 plus its number: 143 for SIGTERM (15) and 130 for
      // SIGINT (2) on Linux.
      EXPECT_EQ(result.status, 128 + signal_number) << result.out;
      EXPECT_TRUE(file_exists(folder + "/pid"));
      EXPECT_TRUE(testing::soffice_processes_gone(office.soffice)) << signal_number << beside;
      EXPECT_TRUE(is_empty_folder(office.tmp)) << signal_number << beside;
      // No output existed before this run, so neither may exist after it.
      EXPECT_FALSE(file_exists(ws.dir + "/out.pdf"));
      EXPECT_FALSE(file_exists(ws.output_path));
    }
  }
}

// Fault: a conversion that hung held the run forever. Past its time LibreOffice is ended, and the
// run stops as for any failed conversion.
TEST(PdfOutput, AConversionPastItsTimeIsEnded) {
  Workspace ws(TWO_PAGES);
  write_file(ws.data_path, DATA);
  const FakeOffice office{fake_soffice(testing::ENDLESS_SOFFICE)};
  write_file(ws.dir + "/out.pdf", "earlier PDF");
  // --pdf-timeout 0.5 gives the endless fake half a second. The message states the limit twice:
  // for the run and per document.
  const auto result =
      run_morvane_with(office.environment(), {"-t", ws.template_path, "-d", ws.data_path, "-o",
                                              ws.dir + "/out.pdf", "--pdf-timeout", "0.5"});
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(log_lines(result.out),
            (std::vector<std::string>{
                "ERROR morvane Making PDF " + ws.dir + "/out.pdf",
                "ERROR morvane LibreOffice did not finish within 0.5 s (0.5 s a document, "
                "--pdf-timeout) and was ended"}));
  EXPECT_TRUE(testing::soffice_processes_gone(office.soffice));
  EXPECT_TRUE(is_empty_folder(office.tmp));
  // The earlier PDF at the output path is kept after a timeout, as after any failed conversion.
  EXPECT_EQ(read_file(ws.dir + "/out.pdf"), "earlier PDF");
}

}  // namespace
}  // namespace morvane
