/*
 * Tests the PDF step: naming a PDF for an output, finding soffice on PATH, converting a batch of
 * .docx files in one LibreOffice run, and putting finished files into place. convert_to_pdf takes
 * the documents, a target folder and the soffice program. It returns one PdfResult per document,
 * in order, each holding the PDF path or an error; profile and output folders are made per run and
 * are gone afterwards. move_into_place writes through an existing file or link and keeps its mode,
 * while replace_with puts a new regular file at the name. Most tests drive a fake soffice script;
 * the last uses the real program when it is installed.
 */
#include "cli/pdf.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::file_exists;
using testing::lines_of;
using testing::make_temp_dir;
using testing::read_file;
using testing::write_file;

// is_pdf_path matches ".pdf" in any case. pdf_path_beside swaps a final ".docx" in any case for
// ".pdf" and otherwise appends ".pdf", so "out.pdf" becomes "out.pdf.pdf" and "out.docx.bak" keeps
// its whole text. The dot in the folder "a.b" is not taken for the extension.
TEST(Pdf, NamesOutputs) {
  const struct {
    std::string_view output;
    bool pdf;
    std::string beside;
  } cases[] = {
      {"out.pdf", true, "out.pdf.pdf"},
      {"a/OUT.PDF", true, "a/OUT.PDF.pdf"},
      {"out.docx", false, "out.pdf"},
      {"a.b/Out.DOCX", false, "a.b/Out.pdf"},
      {"report", false, "report.pdf"},
      {"pdf", false, "pdf.pdf"},
      {"out.docx.bak", false, "out.docx.bak.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_pdf_path(c.output), c.pdf) << c.output;
    EXPECT_EQ(pdf_path_beside(c.output), c.beside) << c.output;
  }
}

TEST(Pdf, FindsSofficeOnPathAsAShellWould) {
  // "plain" gets a soffice that is not executable; "runnable" gets a script marked 0755.
  const std::string plain = make_temp_dir(), runnable = make_temp_dir();
  write_file(plain + "/soffice", "not executable");
  write_file(runnable + "/soffice", "#!/bin/sh\n");
  ::chmod((runnable + "/soffice").c_str(), 0755);
  std::filesystem::create_directory(plain + "/sub");
  const char* saved = std::getenv("PATH");
  // An unset PATH is put back as an empty one at the end of the test.
  const std::string saved_path = saved ? saved : "";
  ::setenv("PATH", (plain + "::" + runnable).c_str(), 1);
  // This PATH has an empty entry between the two folders. The search passes over the
  // non-executable file and takes the runnable one.
  EXPECT_EQ(find_soffice().value_or("(none)"), runnable + "/soffice");
  ::setenv("PATH", (plain + ":" + plain + "/sub").c_str(), 1);
  // With only the non-executable file and a folder holding no soffice on PATH, nothing is found.
  EXPECT_EQ(find_soffice().value_or("(none)"), "(none)");
  ::setenv("PATH", saved_path.c_str(), 1);
}

TEST(Pdf, ConvertsEveryDocumentInOneRunWithAProfileOfItsOwn) {
  // The test reads the arguments the fake received from an "args" file in the script's folder, one
  // per line.
  const std::string soffice = testing::fake_soffice(testing::FAKE_SOFFICE_WRITES_PDFS);
  const std::string in = make_temp_dir(), folder = make_temp_dir();
  // Names that a shell or LibreOffice would misread arrive whole and cannot pass for options.
  const std::vector<std::string> documents = {in + "/a.docx", in + "/-b; touch x'.docx",
                                              in + "/c.d.docx"};
  for (const auto& document : documents) write_file(document, "docx");
  const std::vector<PdfResult> results = convert_to_pdf(documents, folder, soffice);
  ASSERT_EQ(results.size(), 3u);
  const std::vector<std::string> names = {"a.pdf", "-b; touch x'.pdf", "c.d.pdf"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(results[i].ok()) << results[i].error;
    EXPECT_EQ(results[i].pdf, folder + "/" + names[i]);
    // Each fake PDF names its source document, so this proves each document reached its own PDF
    // name.
    EXPECT_EQ(read_file(results[i].pdf), "%PDF-1.7\nfrom " + documents[i] + "\n%%EOF\n");
  }
  const auto args = lines_of(read_file(soffice.substr(0, soffice.rfind('/')) + "/args"));
  // 13 lines: ten options, then the three documents. args[1] to args[3] are not checked.
  ASSERT_EQ(args.size(), 13u);
  EXPECT_EQ(args[0], "--headless");
  const std::string profile = "-env:UserInstallation=file://";
  ASSERT_TRUE(args[4].starts_with(profile)) << args[4];
  EXPECT_TRUE(args[4].ends_with("/profile")) << args[4];
  EXPECT_EQ(std::vector<std::string>(args.begin() + 5, args.begin() + 10),
            (std::vector<std::string>{
                "--infilter=MS Word 2007 XML", "--convert-to", "pdf:writer_pdf_Export", "--outdir",
                args[4].substr(profile.size(), args[4].size() - profile.size() - 8) + "/out"}));
  // Each document arrives as one argument, exactly as given, after every option.
  EXPECT_EQ(std::vector<std::string>(args.begin() + 10, args.end()), documents);
  // The run's own folder, profile included, is gone.
  EXPECT_FALSE(file_exists(args[9]));
  EXPECT_FALSE(file_exists(folder + "/x'.pdf"));
}

// Each body is a fake soffice script. On any of these failures, every document of the run gets the
// same error and an empty PDF path.
TEST(Pdf, AFailureIsItsDocumentsResultAndLeavesNoPdf) {
  const std::string in = make_temp_dir();
  write_file(in + "/a.docx", "docx");
  write_file(in + "/b.docx", "docx");
  const struct {
    std::string name, body, error;
  } cases[] = {
      {"exits with an error", "echo 'Error: source file could not be loaded' >&2; exit 1",
       "LibreOffice made no PDF of it (it exited with status 1): Error: source file could not be "
       "loaded"},
      {"writes a PDF cut short",
       "mkdir -p \"$out\"; printf '%%PDF-1.7\\nhalf' > \"$out/a.pdf\"; printf '' > \"$out/b.pdf\"",
       "LibreOffice made no PDF of it"},
      {"is killed", "kill -9 $$", "LibreOffice made no PDF of it (it was ended by signal 9)"},
  };
  for (const auto& c : cases) {
    const std::string folder = make_temp_dir();
    // An older a.pdf must survive a failed run and no b.pdf may appear, so failed output never
    // reaches the target folder.
    write_file(folder + "/a.pdf", "earlier");
    const auto results =
        convert_to_pdf({in + "/a.docx", in + "/b.docx"}, folder, testing::fake_soffice(c.body));
    for (const auto& result : results) {
      EXPECT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error, c.error) << c.name;
      EXPECT_EQ(result.pdf, "") << c.name;
    }
    EXPECT_EQ(read_file(folder + "/a.pdf"), "earlier") << c.name;
    EXPECT_FALSE(file_exists(folder + "/b.pdf")) << c.name;
  }
}

// Both documents are named a.docx in different folders and would both become a.pdf. The first
// converts; the second is refused.
TEST(Pdf, DocumentsOfOneRunNeedDistinctNames) {
  const std::string one = make_temp_dir(), two = make_temp_dir(), folder = make_temp_dir();
  write_file(one + "/a.docx", "docx");
  write_file(two + "/a.docx", "docx");
  const auto results = convert_to_pdf({one + "/a.docx", two + "/a.docx"}, folder,
                                      testing::fake_soffice(testing::FAKE_SOFFICE_WRITES_PDFS));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_TRUE(results[0].ok()) << results[0].error;
  EXPECT_EQ(read_file(folder + "/a.pdf"), "%PDF-1.7\nfrom " + one + "/a.docx\n%%EOF\n");
  EXPECT_EQ(results[1].error, "another document of the same run has its file name");
  // An empty document list returns no results, even though the program path does not exist.
  EXPECT_TRUE(convert_to_pdf({}, folder, "/nonexistent/soffice").empty());
  const auto missing = convert_to_pdf({one + "/a.docx"}, folder, "/nonexistent/soffice");
  // When the program cannot be started, the OS message and errno 2 appear in the error.
  EXPECT_EQ(missing[0].error,
            "LibreOffice could not be run: No such file or directory (os error 2)");
}

// move_into_place returns 0 or an errno value. The umask of 022 makes a new target come out 0644,
// and the staged file is gone after the move.
TEST(Pdf, MovesFilesIntoPlaceWhole) {
  const std::string dir = make_temp_dir();
  const auto staged = [&](const std::string& content) {
    write_file(dir + "/staged", content);
    return dir + "/staged";
  };
  const mode_t mask = ::umask(022);
  struct stat info {};

  ASSERT_EQ(move_into_place(staged("new"), dir + "/new.pdf"), 0);
  EXPECT_EQ(read_file(dir + "/new.pdf"), "new");
  ASSERT_EQ(::stat((dir + "/new.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_FALSE(file_exists(dir + "/staged"));

  // An existing target keeps its mode, 0640 here, and only its content changes.
  write_file(dir + "/kept.pdf", "old");
  ::chmod((dir + "/kept.pdf").c_str(), 0640);
  ASSERT_EQ(move_into_place(staged("replaced"), dir + "/kept.pdf"), 0);
  EXPECT_EQ(read_file(dir + "/kept.pdf"), "replaced");
  ASSERT_EQ(::stat((dir + "/kept.pdf").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // Moving onto a link writes through it: the link stays a link and kept.pdf receives the text.
  ASSERT_EQ(::symlink("kept.pdf", (dir + "/link.pdf").c_str()), 0);
  ASSERT_EQ(move_into_place(staged("through the link"), dir + "/link.pdf"), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.pdf"));
  EXPECT_EQ(read_file(dir + "/kept.pdf"), "through the link");

  // A missing source gives ENOENT and creates no target.
  EXPECT_EQ(move_into_place(dir + "/absent", dir + "/other.pdf"), ENOENT);
  EXPECT_FALSE(file_exists(dir + "/other.pdf"));
  if (::geteuid() != 0) {  // root may write any file
    ::chmod((dir + "/kept.pdf").c_str(), 0444);
    EXPECT_EQ(move_into_place(staged("refused"), dir + "/kept.pdf"), EACCES);
    EXPECT_EQ(read_file(dir + "/kept.pdf"), "through the link");
  }
  ::umask(mask);
}

// This test runs only when /dev/shm is writable and on a different device from the temporary
// folder; otherwise it is skipped.
TEST(Pdf, MovesAcrossFileSystemsThroughACopyBesideTheTarget) {
  struct stat here {
  }, shm{};
  const std::string dir = make_temp_dir();
  if (::stat(dir.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second file system to move across";
  }
  std::string staged = "/dev/shm/morvane-pdf-test-XXXXXX";
  // mkstemp replaces the XXXXXX in the buffer in place, so `staged` then holds the real path.
  const int fd = ::mkstemp(staged.data());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "across", 6), 6);
  ::close(fd);
  ASSERT_EQ(move_into_place(staged, dir + "/out.pdf"), 0);
  EXPECT_EQ(read_file(dir + "/out.pdf"), "across");
  ::unlink(staged.c_str());
  // The target folder holds only out.pdf afterwards, so the copy made beside the target leaves no
  // temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
}

// A batch's outputs replace whatever stands at their names, a symbolic link itself included, and
// cross file systems the same way.
TEST(Pdf, ReplacesWhateverStandsAtABatchOutputsName) {
  // The expected mode is 0644 under umask 022, even though each staged file is 0600 and old.pdf is
  // 0600. So replace_with gives a new file and takes neither of those modes.
  const mode_t mask = ::umask(022);
  const std::string dir = make_temp_dir();
  std::string shm = "/dev/shm/morvane-pdf-test-XXXXXX";
  // If /dev/shm cannot take a folder, only the same-file-system pass runs.
  const bool across = ::mkdtemp(shm.data()) != nullptr;
  const auto staged = [&](const std::string& folder, const std::string& text) {
    write_file(folder + "/staged", text);
    ::chmod((folder + "/staged").c_str(), 0600);
    return folder + "/staged";
  };
  for (const std::string& from : across ? std::vector{dir, shm} : std::vector{dir}) {
    const std::string out = make_temp_dir();
    write_file(out + "/target.pdf", "named by the link");
    write_file(out + "/old.pdf", "old");
    ::chmod((out + "/old.pdf").c_str(), 0600);
    ASSERT_EQ(::symlink("target.pdf", (out + "/link.pdf").c_str()), 0);
    // The three targets: a new name, an existing file, and a symbolic link. Each staged file's
    // text is its own name, which makes the read check below simple.
    for (const char* name : {"/new.pdf", "/old.pdf", "/link.pdf"}) {
      ASSERT_EQ(replace_with(staged(from, name), out + name), 0) << from << name;
      // The link itself is replaced by a regular file, and target.pdf, which it named, stays
      // unchanged.
      EXPECT_FALSE(std::filesystem::is_symlink(out + name));
      EXPECT_EQ(read_file(out + name), name);
      struct stat info {};
      ASSERT_EQ(::stat((out + name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 0777, 0644u) << name;
    }
    EXPECT_EQ(read_file(out + "/target.pdf"), "named by the link");
    // Four entries remain: target, old, link (now a file) and new, so nothing is left over.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 4) << from;
    EXPECT_EQ(replace_with(from + "/absent", out + "/other.pdf"), ENOENT);
    EXPECT_FALSE(file_exists(out + "/other.pdf"));
  }
  if (across) std::filesystem::remove_all(shm);
  ::umask(mask);
}

// TemporaryFolder gives an absolute path and error() 0 on success. Leaving its scope removes the
// folder along with nested folders and files.
TEST(Pdf, TemporaryFoldersGoWithEverythingInThem) {
  std::string path;
  {
    const TemporaryFolder folder;
    ASSERT_EQ(folder.error(), 0);
    path = folder.path();
    EXPECT_TRUE(path.starts_with("/"));
    std::filesystem::create_directories(path + "/a/b");
    write_file(path + "/a/b/c", "x");
  }
  EXPECT_FALSE(file_exists(path));
}

// LibreOffice itself: documents of one run come out with their own text, and one it cannot read
// fails alone.
TEST(Pdf, LibreOfficeConvertsSeveralDocumentsInOneRun) {
  const auto soffice = find_soffice();
  // Runs only when both LibreOffice and /usr/bin/pdftotext are present.
  if (testing::missing_shared(!soffice || !file_exists("/usr/bin/pdftotext"),
                              "LibreOffice or pdftotext")) {
    GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  }
  const std::string in = make_temp_dir(), folder = make_temp_dir();
  const auto paragraph = [](const std::string& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
  };
  write_file(
      in + "/first.docx",
      testing::make_docx({{"word/document.xml", testing::document_xml(paragraph("Alpha"))}}));
  // A file that is not a document sits between two valid ones, to show that a document that fails
  // does not stop the others.
  write_file(in + "/broken.docx", "not a document");
  write_file(in + "/second.docx",
             testing::make_docx({{"word/document.xml", testing::document_xml(paragraph("Beta"))}}));
  const auto results = convert_to_pdf(
      {in + "/first.docx", in + "/broken.docx", in + "/second.docx"}, folder, *soffice);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0].ok()) << results[0].error;
  EXPECT_TRUE(results[1].error.starts_with("LibreOffice made no PDF of it")) << results[1].error;
  EXPECT_TRUE(results[2].ok()) << results[2].error;
  EXPECT_FALSE(file_exists(folder + "/broken.pdf"));
  const auto text = [&](const std::string& pdf) {
    return testing::run_shell("pdftotext '" + pdf + "' -").out;
  };
  // pdftotext prints each PDF's text to stdout. Finding "Alpha" and "Beta" shows each PDF came
  // from its own document.
  EXPECT_TRUE(testing::contains(text(folder + "/first.pdf"), "Alpha"));
  EXPECT_TRUE(testing::contains(text(folder + "/second.pdf"), "Beta"));
}

}  // namespace
}  // namespace morvane
