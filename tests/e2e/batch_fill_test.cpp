// Batches end to end: shared data files and records together, every instruction, and the same
// bytes as one run per record would write.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/fixtures.hpp"
#include "support/images.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::CLEARED;
using testing::control;
using testing::document_xml;
using testing::docx_check;
using testing::file_exists;
using testing::lines_of;
using testing::log_lines;
using testing::make_docx;
using testing::make_temp_dir;
using testing::read_file;
using testing::reader_lines;
using testing::run_morvane;
using testing::TICKED;
using testing::write_file;

// A table cell of fixed width with one run of text.
std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

// A paragraph whose text keeps its spaces through xml:space="preserve".
std::string paragraph(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// An order form: texts in the body and the header, an item table, a list, a checkbox, a note.
const std::string ORDER_FORM = make_docx({
    {"word/document.xml",
     document_xml(
         paragraph("${company}") + paragraph("Bill to ${customer}, order ${number}") +
         "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid><w:gridCol "
         "w:w=\"2000\"/><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr>" +
         cell("Item") + cell("Price") + "</w:tr><w:tr>" + cell("${item}") + cell("${price}") +
         "</w:tr></w:tbl>"
         "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
         "w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>${fruit}</w:t></w:r></w:p>"
         "<w:p><w:r><w:t xml:space=\"preserve\">Agree: </w:t></w:r>" +
         control("${agree}", "0", CLEARED) + "</w:p>" + paragraph("Note: ${note}"))},
    {"word/header1.xml",
     "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:hdr "
     "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
         paragraph("Order ${number} from ${company}") + "</w:hdr>"},
});

// Shared instructions apply to every record: one text in the body and header, and a two-column
// table filled with two rows.
constexpr std::string_view SHARED = R"({"template": {
  "replace_texts": [{"placeholders": ["company"], "values": ["Lindqvist & Daughters"]}],
  "replace_tables": [{"placeholders": [["item", "price"]],
                      "values": [[["Apple", "Pear"], ["1.00", "2.50"]]]}]
}})";

// Each record fills what varies: texts (one limited to the header, one to one replacement),
// a list, a checkbox, and one record removes what is left.
const std::vector<std::string> RECORDS = {
    R"({"id": "ann", "template": {
      "replace_texts": [{"placeholders": ["customer", "number"], "values": ["Ann", 1]},
                        {"placeholders": ["note"], "values": ["first & only"],
                         "options": {"content_type": "document", "max_replacements": 1}}],
      "replace_lists": [{"placeholders": ["fruit"], "values": [["Fig", ["Green", "Red"]]]}],
      "replace_checkboxes": [{"placeholders": ["agree"], "values": [true]}]}})",
    R"({"id": "bob", "template": {
      "replace_texts": [{"placeholders": ["customer", "number"], "values": ["Bob", "2"]}],
      "replace_checkboxes": [{"placeholders": ["agree"], "values": ["0"]}],
      "remove_placeholders": true}})",
    R"({"id": "cy"})",
};

// Turns each record into one line by replacing its newlines with spaces, since JSON Lines wants
// one record per line. The records hold no newline inside a string, so their meaning is unchanged.
std::string records_text(const std::vector<std::string>& records) {
  std::string text;
  for (const auto& record : records) {
    std::string line = record;
    for (char& c : line) {
      if (c == '\n') c = ' ';
    }
    text += line + "\n";
  }
  return text;
}

// A temporary folder holding the order form, a shared data file and a records file written from
// the given records.
struct BatchFolder {
  std::string dir = make_temp_dir();
  std::string template_path = dir + "/order.docx";
  std::string shared_path = dir + "/shared.json";
  std::string records_path = dir + "/records.jsonl";
  BatchFolder(std::string_view shared, const std::vector<std::string>& records) {
    write_file(template_path, ORDER_FORM);
    write_file(shared_path, shared);
    write_file(records_path, records_text(records));
  }
  // Runs the batch with `flags` and the template, the shared data and the records.
  testing::RunResult run(std::vector<std::string> flags) const {
    // Output files are named by each record's id.
    flags.insert(flags.end(), {"-t", template_path, "-d", shared_path, "--batch", records_path,
                               "-o", dir + "/{id}.docx"});
    return run_morvane(flags);
  }
  // Runs one document the way the batch fills record `record`, through data files.
  std::string single(std::size_t record, const std::vector<std::string>& data_files) const {
    const std::string record_path = dir + "/record-" + std::to_string(record) + ".json";
    write_file(record_path, RECORDS[record]);
    std::vector<std::string> args = {"-t", template_path};
    for (const auto& path : data_files) args.insert(args.end(), {"-d", path});
    args.insert(args.end(), {"-d", record_path, "-o", dir + "/single.docx"});
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, 0) << result.out;
    return read_file(dir + "/single.docx");
  }
};

TEST(BatchFill, GivesTheBytesOfOneRunPerRecord) {
  const BatchFolder folder(SHARED, RECORDS);
  // Two jobs fill the records concurrently.
  const auto result = folder.run({"-j", "2"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // A successful batch at the default verbosity prints nothing.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  const std::vector<std::string> ids = {"ann", "bob", "cy"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string output = folder.dir + "/" + ids[i] + ".docx";
    // Each output must match, byte for byte, a single run using the shared data followed by that
    // record.
    EXPECT_EQ(read_file(output), folder.single(i, {folder.shared_path})) << ids[i];
    testing::expect_word_opens(output, folder.template_path);
  }
  // The remaining checks read text through docx-check and are skipped without it.
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // In the first record, the note instruction is limited to the document and one replacement, so
  // the header's placeholders are filled only by the other instructions.
  const std::vector<std::string> ann = {"Lindqvist & Daughters",
                                        "Bill to Ann, order 1",
                                        "Item | Price",
                                        "Apple | 1.00",
                                        "Pear | 2.50",
                                        "Fig",
                                        "Green",
                                        "Red",
                                        "Agree: " + std::string(TICKED),
                                        "Note: first & only"};
  EXPECT_EQ(reader_lines(folder.dir + "/ann.docx"), ann);
  // The second record removes what is left: the list placeholder leaves an empty line, and the
  // note leaves "Note: ". The value "0" leaves the checkbox cleared.
  const std::vector<std::string> bob = {"Lindqvist & Daughters",
                                        "Bill to Bob, order 2",
                                        "Item | Price",
                                        "Apple | 1.00",
                                        "Pear | 2.50",
                                        "",
                                        "Agree: " + std::string(CLEARED),
                                        "Note: "};
  EXPECT_EQ(reader_lines(folder.dir + "/bob.docx"), bob);
  // --text-all reads the header too, where the number and company were filled.
  const auto header = docx_check(folder.dir + "/bob.docx", {"--text-all"});
  EXPECT_NE(header.out.find("Order 2 from Lindqvist & Daughters"), std::string::npos) << header.out;
}

// A shared "remove_placeholders" runs after the record's own instructions, so it cannot wipe the
// placeholders a record is about to fill: one run per record would need it in a last data file.
TEST(BatchFill, SharedRemovalRunsAfterTheRecord) {
  const std::string shared_with_removal = R"({"template": {
    "replace_texts": [{"placeholders": ["company"], "values": ["Lindqvist & Daughters"]}],
    "remove_placeholders": true}})";
  const BatchFolder folder(shared_with_removal, RECORDS);
  const auto result = folder.run({"-j", "2"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string shared_texts = folder.dir + "/texts.json";
  write_file(shared_texts, R"({"template": {
    "replace_texts": [{"placeholders": ["company"], "values": ["Lindqvist & Daughters"]}]}})");
  const std::string removal = folder.dir + "/removal.json";
  // The string "true" is accepted as the removal flag.
  write_file(removal, R"({"template": {"remove_placeholders": "true"}})");
  const std::vector<std::string> ids = {"ann", "bob", "cy"};
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string output = read_file(folder.dir + "/" + ids[i] + ".docx");
    // The single run applies the removal as a last data file.
    write_file(folder.dir + "/record-" + std::to_string(i) + ".json", RECORDS[i]);
    const std::string record_path = folder.dir + "/record-" + std::to_string(i) + ".json";
    // Order matters in the single run: shared texts, then the record, then the removal last,
    // mirroring where the batch puts a shared removal.
    const auto single = run_morvane({"-t", folder.template_path, "-d", shared_texts, "-d",
                                     record_path, "-d", removal, "-o", folder.dir + "/s.docx"});
    ASSERT_EQ(single.status, 0) << single.out;
    EXPECT_EQ(output, read_file(folder.dir + "/s.docx")) << ids[i];
    // The raw output bytes contain no "${" after the removal.
    EXPECT_EQ(output.find("${"), std::string::npos) << ids[i];
  }
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  const auto ann = reader_lines(folder.dir + "/ann.docx");
  // The second line shows that the record's own texts were filled before the shared removal could
  // clear them.
  ASSERT_GE(ann.size(), 2u);
  EXPECT_EQ(ann[1], "Bill to Ann, order 1");
}

TEST(BatchFill, LogLinesCarryTheRecordNumberAndASummaryEndsThem) {
  const BatchFolder folder(SHARED, RECORDS);
  // -vv turns on the information lines, and one job keeps the records, and so the lines, in order.
  const auto result = folder.run({"-vv", "-j", "1"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The record without instructions fills nothing, and says so in warnings that carry its number.
  std::vector<std::string> lines;
  for (const std::string& line : log_lines(result.out)) {
    if (line.starts_with("WARN ")) {
      // The third record has no template, and each of its warnings is prefixed with its record
      // number and its file and line.
      EXPECT_TRUE(line.starts_with("WARN morvane [record 3] " + folder.records_path + ":3: "))
          << line;
    } else {
      lines.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), 9u) << result.out;
  EXPECT_EQ(lines[0], "INFO morvane morvane version: 14.0.0");
  EXPECT_EQ(lines[3], "INFO morvane::parsers Parse JSON: " + folder.shared_path);
  EXPECT_EQ(lines[4], "INFO morvane Fill the records of " + folder.records_path + " with 1 job");
  EXPECT_EQ(lines[5], "INFO morvane [record 1] Save DOCX as " + folder.dir + "/ann.docx");
  EXPECT_EQ(lines[6], "INFO morvane [record 2] Save DOCX as " + folder.dir + "/bob.docx");
  EXPECT_EQ(lines[7], "INFO morvane [record 3] Save DOCX as " + folder.dir + "/cy.docx");
  // The summary gives the counts, and its rate varies between runs, so only its start and end are
  // compared.
  EXPECT_TRUE(lines[8].starts_with("INFO morvane Batch done: 3 filled, 0 failed, 0 skipped, "))
      << lines[8];
  EXPECT_TRUE(lines[8].ends_with(" documents a second")) << lines[8];
}

TEST(BatchFill, AProblemWithTheSharedPartsStopsTheWholeRun) {
  const BatchFolder folder(SHARED, RECORDS);
  const struct {
    std::vector<std::string> args;
    std::string first_error;
  } cases[] = {
      {{"-t", folder.dir + "/missing.docx", "--batch", folder.records_path},
       "ERROR morvane::parsers Opening file " + folder.dir + "/missing.docx"},
      {{"-t", folder.template_path, "-d", folder.dir + "/missing.json", "--batch",
        folder.records_path},
       "ERROR morvane::parsers Opening file " + folder.dir + "/missing.json"},
      {{"-t", folder.template_path, "--batch", folder.dir + "/missing.jsonl"},
       "ERROR morvane Opening file " + folder.dir + "/missing.jsonl"},
      {{"-t", folder.template_path, "--batch", folder.records_path, "--report",
        folder.dir + "/no/such/folder/report.jsonl"},
       "ERROR morvane Creating file " + folder.dir + "/no/such/folder/report.jsonl"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Every case uses the same output pattern.
    args.insert(args.end(), {"-o", folder.dir + "/{id}.docx"});
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, 101) << result.out;
    const auto lines = log_lines(result.out);
    // Each problem stops with exactly two lines: the action, then the operating system's error.
    ASSERT_EQ(lines.size(), 2u) << result.out;
    EXPECT_EQ(lines[0], c.first_error);
    // The second line repeats the logger name of the first. Characters from offset 6, just past
    // "ERROR ", up to the next space give "morvane::parsers" or "morvane".
    EXPECT_EQ(lines[1], "ERROR " + lines[0].substr(6, lines[0].find(' ', 6) - 6) +
                            " No such file or directory (os error 2)");
    // No record was filled, so the first record's output never appears.
    EXPECT_FALSE(file_exists(folder.dir + "/ann.docx"));
  }
}

// Paths in a shared data file are read from its folder, paths in a record from the records file's
// folder, wherever the run starts.
TEST(BatchFill, PicturesAreReadFromTheFolderOfTheirFile) {
  const std::string dir = make_temp_dir();
  // The shared data and the records live in different folders, and each names its picture relative
  // to its own folder.
  ASSERT_EQ(::mkdir((dir + "/shared").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir + "/records").c_str(), 0755), 0);
  write_file(dir + "/letter.docx",
             make_docx({{"word/document.xml",
                         document_xml(paragraph("${logo}") + paragraph("${signature}"))}}));
  write_file(dir + "/shared/logo.png", testing::png_bytes(30, 10));
  write_file(dir + "/records/ann.png", testing::png_bytes(20, 10));
  write_file(dir + "/shared/data.json",
             R"({"template": {"replace_images": [{"placeholders": ["logo"],
                 "values": [{"path": "logo.png"}]}]}})");
  write_file(dir + "/records/records.jsonl",
             R"({"template": {"replace_images": [{"placeholders": ["signature"], )"
             R"("values": [{"path": "ann.png"}]}]}})"
             "\n");
  const auto result =
      run_morvane({"-t", dir + "/letter.docx", "-d", dir + "/shared/data.json", "--batch",
                   dir + "/records/records.jsonl", "-o", dir + "/out-{n}.docx"});
  ASSERT_EQ(result.status, 0) << result.out;
  const auto parts = testing::read_zip(read_file(dir + "/out-1.docx"));
  // Counts the media entries; both pictures must have been embedded.
  int pictures = 0;
  for (const auto& [name, bytes] : parts) pictures += name.starts_with("word/media/") ? 1 : 0;
  EXPECT_EQ(pictures, 2);
  testing::expect_word_opens(dir + "/out-1.docx", dir + "/letter.docx");
}

// Fault: a picture that a record placed took wp:docPr id 1 beside the template's picture of id 1,
// where one run gives it 2: the record's ids were looked for in its own parts alone.
TEST(BatchFill, ARecordGivesTheIdsThatOneRunGives) {
  // There are no records yet, because the template and records file are replaced below.
  const BatchFolder folder(R"({"template": {}})", {});
  // The template already holds a picture whose wp:docPr id is 1.
  const std::string picture =
      "<w:p><w:r><w:drawing><wp:inline "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\">"
      "<wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr id=\"1\" name=\"old\"/>"
      "</wp:inline></w:drawing></w:r></w:p>";
  write_file(folder.template_path,
             make_docx({{"word/document.xml",
                         document_xml(picture + paragraph("${photo}") +
                                      "<w:p w14:paraId=\"00000010\"><w:r><w:t>${line}</w:t></w:r>"
                                      "</w:p>")}}));
  write_file(folder.dir + "/red.png", testing::png_bytes(20, 10));
  // The record places a picture and fills a list.
  const std::string record =
      R"({"id": "1", "template": {"replace_images": [{"placeholders": ["photo"],)"
      R"( "values": ["red.png"]}],)"
      R"( "replace_lists": [{"placeholders": ["line"], "values": [["a", "b"]]}]}})";
  write_file(folder.records_path, record + "\n");
  // The batch succeeds with no extra flags.
  ASSERT_EQ(folder.run({}).status, 0);
  const std::string batch = read_file(folder.dir + "/1.docx");
  write_file(folder.dir + "/record.json", record);
  ASSERT_EQ(run_morvane({"-t", folder.template_path, "-d", folder.shared_path, "-d",
                         folder.dir + "/record.json", "-o", folder.dir + "/single.docx"})
                .status,
            0);
  // The batch output matches, byte for byte, a single run of the same shared data and record.
  EXPECT_EQ(batch, read_file(folder.dir + "/single.docx"));
  const std::string document = testing::read_zip(batch).at("word/document.xml");
  // The new picture takes id 2 and the matching name, after the template's id 1.
  EXPECT_TRUE(testing::contains(document, "<wp:docPr id=\"2\" name=\"Picture 2\"/>")) << document;
  testing::expect_word_opens(folder.dir + "/1.docx", folder.template_path);
}

// Fault: a record could name any picture on the machine (an absolute path, "..", a symbolic link
// that leads out) and have it embedded, and the error texts told which files exist. Pictures of
// records stay inside the records file's folder, or --image-root; every refused path fails its
// record with the same text. Shared data files are trusted as before.
TEST(BatchFill, PicturesOfRecordsStayInsideTheirFolder) {
  const std::string dir = make_temp_dir();
  // The records folder has a subfolder; the private, images and shared folders lie beside it.
  for (const char* folder : {"/records", "/records/sub", "/private", "/images", "/shared"}) {
    ASSERT_EQ(::mkdir((dir + folder).c_str(), 0755), 0);
  }
  write_file(dir + "/letter.docx",
             make_docx({{"word/document.xml", document_xml(paragraph("${logo} ${photo}"))}}));
  for (const char* picture : {"/records/ok.png", "/records/sub/ok.png", "/private/scan.png",
                              "/images/ok.png", "/shared/logo.png"}) {
    write_file(dir + picture, testing::png_bytes(20, 10));
  }
  // in.png leads to a picture inside the records folder.
  ASSERT_EQ(::symlink("sub/ok.png", (dir + "/records/in.png").c_str()), 0);
  // out.png leads out to the private folder through a relative link.
  ASSERT_EQ(::symlink("../private/scan.png", (dir + "/records/out.png").c_str()), 0);
  // records/private is a link to the whole private folder, by absolute path.
  ASSERT_EQ(::symlink((dir + "/private").c_str(), (dir + "/records/private").c_str()), 0);
  // The shared data names a picture outside every folder of records, by an absolute path.
  write_file(dir + "/shared/data.json",
             R"({"template": {"replace_images": [{"placeholders": ["logo"], "values": [")" + dir +
                 R"(/private/scan.png"]}]}})");
  // In order, these are: three paths that stay inside; five that lead outside by "..", an absolute
  // path, a file link, a folder link, and "..", the last naming a file that does not exist; and
  // one missing file inside.
  const std::vector<std::string> paths = {"ok.png",
                                          "sub/../ok.png",
                                          "in.png",
                                          "../private/scan.png",
                                          dir + "/private/scan.png",
                                          "out.png",
                                          "private/scan.png",
                                          "../private/missing.png",
                                          "missing.png"};
  std::string records;
  for (const std::string& path : paths) {
    records += R"({"template": {"replace_images": [{"placeholders": ["photo"], "values": [")" +
               path +
               R"("]}]}})"
               "\n";
  }
  write_file(dir + "/records/records.jsonl", records);
  // Each run starts with an empty output folder, so files from an earlier run cannot be mistaken
  // for new ones, and the report goes to standard output.
  const auto run = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-t",       dir + "/letter.docx",
                                     "-d",       dir + "/shared/data.json",
                                     "--batch",  dir + "/records/records.jsonl",
                                     "-o",       dir + "/out/{n}.docx",
                                     "--report", "-"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::filesystem::remove_all(dir + "/out");
    std::filesystem::create_directory(dir + "/out");
    return run_morvane(args);
  };
  const auto result = run({});
  // Some records fail, so the batch exits with 101 after filling the others.
  EXPECT_EQ(result.status, 101);
  const std::string root = dir + "/records";
  // The error quotes the path joined to the records folder as written, without resolving "..", and
  // gives the same text whether or not the file exists.
  const auto refused = [&](int record, const std::string& source) {
    return R"({"record": )" + std::to_string(record) +
           R"(, "error": "Placing image ${photo} from )" + source + ": the path leads outside " +
           root + "\"}";
  };
  const auto placed = [&](int record) {
    return R"({"record": )" + std::to_string(record) + R"(, "output": ")" + dir + "/out/" +
           std::to_string(record) + ".docx\"}";
  };
  // Record 8 names a missing file outside, yet gets the same refusal as the others, while record
  // 9, missing inside, gets the operating system's error.
  EXPECT_EQ(
      lines_of(result.out),
      (std::vector<std::string>{
          placed(1), placed(2), placed(3), refused(4, root + "/../private/scan.png"),
          refused(5, dir + "/private/scan.png"), refused(6, root + "/out.png"),
          refused(7, root + "/private/scan.png"), refused(8, root + "/../private/missing.png"),
          R"({"record": 9, "error": "Placing image ${photo} from )" + root +
              "/missing.png: No such file or directory (os error 2)\"}"}));
  // With --image-root, records name their pictures from that folder alone.
  const auto rooted = run({"--image-root", dir + "/images"});
  // Record 1's ok.png also exists in the images folder.
  EXPECT_EQ(lines_of(rooted.out).at(0), placed(1));
  // in.png does not exist in the images folder, so record 3 fails as a missing file.
  EXPECT_EQ(lines_of(rooted.out).at(2),
            R"({"record": 3, "error": "Placing image ${photo} from )" + dir +
                "/images/in.png: No such file or directory (os error 2)\"}");
  // The refusal now names the images folder as the bound.
  EXPECT_EQ(lines_of(rooted.out).at(3),
            R"({"record": 4, "error": "Placing image ${photo} from )" + dir +
                "/images/../private/scan.png: the path leads outside " + dir + "/images\"}");
  // Plain records of values are records from outside too, even where a shared values file, which
  // is trusted, placed the same file first.
  write_file(dir + "/shared/values.json", R"({"logo": {"path": ")" + dir + "/private/scan.png\"}}");
  std::string plain;
  // Each path is also written as a plain record of values, keyed by the placeholder name.
  for (const std::string& path : paths) plain += R"({"photo": {"path": ")" + path + "\"}}\n";
  write_file(dir + "/records/plain.jsonl", plain);
  std::filesystem::remove_all(dir + "/out");
  std::filesystem::create_directory(dir + "/out");
  const auto values =
      run_morvane({"-t", dir + "/letter.docx", "--batch-values", dir + "/records/plain.jsonl", "-o",
                   dir + "/out/{n}.docx", "--report", "-"});
  EXPECT_EQ(values.status, 101);
  const std::vector<std::string> reported = lines_of(values.out);
  ASSERT_EQ(reported.size(), paths.size()) << values.out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Zero-based indexes 3 to 7 are the five paths that lead outside; only their reports carry the
    // refusal text.
    const bool outside = i >= 3 && i <= 7;
    EXPECT_EQ(reported[i].find("the path leads outside " + root + "\"") != std::string::npos,
              outside)
        << reported[i];
  }
  // The first three records are placed just as in the batch of instructions.
  for (int record = 1; record <= 3; ++record) EXPECT_EQ(reported[record - 1], placed(record));
}

// A single run reads the pictures of its data files as before, or, with --image-root, from that
// folder alone.
TEST(BatchFill, ImageRootConfinesTheDataFilesOfASingleRun) {
  const std::string dir = make_temp_dir();
  ASSERT_EQ(::mkdir((dir + "/images").c_str(), 0755), 0);
  write_file(dir + "/letter.docx",
             make_docx({{"word/document.xml", document_xml(paragraph("${photo}"))}}));
  write_file(dir + "/images/ok.png", testing::png_bytes(20, 10));
  write_file(dir + "/scan.png", testing::png_bytes(20, 10));
  // With no root, a data file's paths are read from its own folder. With a root, they are read
  // from that folder alone: a path that leaves it fails, and so does a root that does not exist.
  for (const auto& [path, root, status] : {std::tuple{"images/ok.png", "", 0},
                                           {"scan.png", "", 0},
                                           {"ok.png", "/images", 0},
                                           {"../scan.png", "/images", 101},
                                           {"scan.png", "/missing", 101}}) {
    write_file(dir + "/data.json",
               R"({"template": {"replace_images": [{"placeholders": ["photo"], "values": [")" +
                   std::string(path) + R"("]}]}})");
    std::vector<std::string> args = {"-t", dir + "/letter.docx", "-d", dir + "/data.json",
                                     "-o", dir + "/out.docx"};
    // An empty root string means the flag is not passed.
    if (*root != '\0') args.insert(args.end(), {"--image-root", dir + root});
    const auto result = run_morvane(args);
    EXPECT_EQ(result.status, status) << path << " " << root << result.out;
  }
  // A missing --image-root folder stops the run even when no data file names a picture.
  const auto missing = run_morvane(
      {"-t", dir + "/letter.docx", "-o", dir + "/out.docx", "--image-root", dir + "/missing"});
  EXPECT_EQ(log_lines(missing.out),
            (std::vector<std::string>{"ERROR morvane Opening folder " + dir + "/missing",
                                      "ERROR morvane No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace morvane
