/*
 * End-to-end tests of rich values. A value may be an object with text and a link, a list of
 * formatted runs, or HTML. The tests place such values in the body, headers, footers, repeated
 * blocks, table rows and batch records, then read back the output's parts and relationship files.
 * Where the docx-check tool is present, its text dump of the parts is compared line by line;
 * missing_shared decides when its absence ends a test early. Further tests cover the limits that
 * reject hostile HTML, a batch record whose link is refused, and how --update-fields reaches the
 * PDF conversion through LibreOffice's profile.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/batch.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::count_of;
using testing::document_xml;
using testing::log_lines;
using testing::Workspace;
using testing::write_file;

// Declares the w and r prefixes on the root of each header, footer and styles part these tests
// build. Without them the prefixed names in those parts would not resolve.
const std::string W_ROOT =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

// Builds a whole header or footer part around one paragraph. For example, story("hdr", "${site}")
// gives a w:hdr root holding a paragraph whose text is ${site}.
std::string story(std::string_view root, std::string_view text) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:" +
         std::string(root) + " " + W_ROOT + "><w:p><w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p></w:" + std::string(root) + ">";
}

// xml:space="preserve" keeps spaces at the ends of the text, such as those around the placeholders
// in "Read ${terms} before you sign.".
std::string paragraph(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// A letter with links in a sentence, in the header and footer and in a repeated block, and notes
// written in an editor.
const std::map<std::string, std::string> LETTER = {
    {"word/document.xml",
     document_xml(paragraph("Read ${terms} before you sign.") + paragraph("${notes}") +
                  paragraph("${plans}") + paragraph("${name}: see ${terms}") +
                  paragraph("${/plans}") +
                  "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/>"
                  "<w:footerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr>")},
    {"word/header1.xml", story("hdr", "${site}")},
    {"word/footer1.xml", story("ftr", "Terms: ${terms}")},
};

// ${terms} appears in the sentence, in the footer and inside the plans block. The expected four
// body hyperlinks come from the sentence, one in each of the block's two copies, and the link in
// the notes HTML. That count requires the copies' ${terms} to be filled too. The notes HTML ends
// in a script element.
constexpr std::string_view LETTER_DATA = R"({"template": {
  "replace_blocks": [{"placeholders": ["plans"],
                      "values": [[{"name": "Basic"}, {"name": "Pro"}]]}],
  "replace_texts": [{"placeholders": ["terms", "notes", "site"], "values": [
    {"text": "our terms", "link": "https://example.com/terms?lang=en&v=2"},
    {"html": "<h1>Notes</h1><p>Dear <b>Ada</b>,</p><ul><li>one<ul><li>nested <a href=\"https://example.com/a\">link</a></li></ul></li><li>two</li></ul><ol start=\"3\"><li>third</li><li>fourth</li></ol><table><tr><th>Item</th><th>Price</th></tr><tr><td>Pen</td><td>1.00</td></tr></table><script>alert(1)</script>"},
    {"runs": [{"text": "example.com", "link": "https://example.com", "bold": true}]}]}]}})";

TEST(RichValues, LinksFormattedRunsAndHtmlOpenInWord) {
  Workspace ws(LETTER);
  write_file(ws.data_path, LETTER_DATA);
  const auto result = ws.run({"-v"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  const auto output = ws.output();
  const std::string& document = output.at("word/document.xml");
  // The sentence's link, one in each copy of the block, and the link of the notes.
  EXPECT_EQ(count_of(document, "<w:hyperlink r:id="), 4u) << document;
  // ${site} is a runs value with a link, so its relationship is written to the header's own rels
  // part.
  EXPECT_TRUE(contains(output.at("word/_rels/header1.xml.rels"), "Target=\"https://example.com\""));
  // The & in the link's query is written as &amp; inside the Target attribute.
  EXPECT_TRUE(contains(output.at("word/_rels/footer1.xml.rels"),
                       "Target=\"https://example.com/terms?lang=en&amp;v=2\""));
  // Bulleted lists share a definition; the numbered one has one of its own.
  EXPECT_EQ(count_of(output.at("word/numbering.xml"), "<w:abstractNum "), 2u);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // missing_shared decides whether docx-check's absence ends the test here.
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) return;
  // Word's rules hold, and every part reads as written (one check for both).
  const auto checked = testing::docx_check(ws.output_path, {"--word", "--text-all"});
  ASSERT_EQ(checked.status, 0) << checked.out;
  // In the expected lines the script element leaves no text, the nested item with a link reads
  // "nested link", and table cells are joined by " | ". The numbered list starting at 3 still
  // shows its items as "third" and "fourth".
  EXPECT_EQ(testing::lines_of(checked.out),
            (std::vector<std::string>{
                "== word/document.xml", "Read our terms before you sign.", "Notes", "Dear Ada,",
                "one", "nested link", "two", "third", "fourth", "Item | Price", "Pen | 1.00",
                "Basic: see our terms", "Pro: see our terms", "== word/footer1.xml",
                "Terms: our terms", "== word/header1.xml", "example.com"}));
}

// The same kinds among values: a link in a sentence, the header and each copy of a table row,
// formatted runs in the footer, HTML with paragraphs in a paragraph of its own (its table,
// followed by the template's, is kept apart from it by an empty paragraph).
TEST(RichValues, AmongValuesTheyGoWhereTheirPlaceholdersStand) {
  const Workspace ws(
      {{"word/document.xml",
        document_xml(paragraph("Read ${terms} before you sign.") + paragraph("${notes}") +
                     "<w:tbl><w:tblPr/><w:tr><w:tc>" + paragraph("${plans.name}") +
                     "</w:tc><w:tc>" + paragraph("${plans.site}") + "</w:tc></w:tr></w:tbl>" +
                     paragraph("End") +
                     "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId2\"/>"
                     "<w:footerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr>")},
       {"word/header1.xml", story("hdr", "${site}")},
       {"word/footer1.xml", story("ftr", "${total}: 9")}});
  // values.json holds values keyed by placeholder name, not instructions. plans is a list that
  // fills the table row once per item. Its site member is a link in the first item and the plain
  // text "none" in the second.
  const std::string values = ws.data("values.json", R"({
    "terms": {"text": "our terms", "link": "https://example.com/terms?lang=en&v=2"},
    "notes": {"html": "<h1>Notes</h1><p>Dear <b>Ada</b>,</p><ul><li>one<ul><li>nested</li></ul></li></ul><table><tr><th>Item</th><th>Price</th></tr><tr><td>Pen</td><td>1.00</td></tr></table>"},
    "plans": [{"name": "Basic", "site": {"text": "basic", "link": "https://example.com/basic"}},
              {"name": "Pro", "site": "none"}],
    "site": {"runs": [{"text": "example.com", "link": "https://example.com", "bold": true}]},
    "total": {"runs": [{"text": "Total", "bold": true}, {"text": " due", "italic": true, "color": "C00000"}]}})");
  // --strict is given, and -v still logs nothing on success.
  const auto result = testing::run_morvane(
      {"-t", ws.template_path, "--values", values, "-o", ws.output_path, "--strict", "-v"});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "");
  const auto output = ws.output();
  // Two body hyperlinks, terms and Basic's site. The header's link is counted in its own part.
  EXPECT_EQ(count_of(output.at("word/document.xml"), "<w:hyperlink r:id="), 2u);
  EXPECT_TRUE(contains(output.at("word/_rels/document.xml.rels"),
                       "Target=\"https://example.com/terms?lang=en&amp;v=2\""));
  EXPECT_TRUE(contains(output.at("word/_rels/header1.xml.rels"), "Target=\"https://example.com\""));
  // The color given in the runs value reaches the footer as a w:color element.
  EXPECT_TRUE(contains(output.at("word/footer1.xml"), "<w:color w:val=\"C00000\"/>"));
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) return;
  const auto checked = testing::docx_check(ws.output_path, {"--word", "--text-all"});
  ASSERT_EQ(checked.status, 0) << checked.out;
  // The empty line between "Pen | 1.00" and "Basic | basic" is the paragraph that separates the
  // HTML's table from the template's table.
  EXPECT_EQ(
      testing::lines_of(checked.out),
      (std::vector<std::string>{"== word/document.xml", "Read our terms before you sign.", "Notes",
                                "Dear Ada,", "one", "nested", "Item | Price", "Pen | 1.00", "",
                                "Basic | basic", "Pro | none", "End", "== word/footer1.xml",
                                "Total due: 9", "== word/header1.xml", "example.com"}));
}

// A batch of plain records, each with its own links and HTML: each output holds its record's, a
// record whose link cannot be meant fails alone, naming the member.
TEST(RichValues, ABatchOfPlainRecordsWithRichMembers) {
  const Workspace ws(
      {{"word/document.xml",
        document_xml(paragraph("${name}: ${site}") + paragraph("${bio}") +
                     "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/></w:sectPr>")},
       {"word/header1.xml", story("hdr", "Page of ${site}")}});
  const std::string records = ws.dir + "/records.jsonl";
  // Record b's link has no text, and its expected line shows the link address as the text. Record
  // c's ftp link is refused, while its plain bio is fine.
  write_file(
      records,
      R"({"id": "a", "name": "Ann", "site": {"text": "Ann's page", "link": "https://example.com/ann"}, "bio": {"html": "<p>One</p><p>Two</p>"}})"
      "\n"
      R"({"id": "b", "name": "Bob", "site": {"link": "https://example.com/bob"}, "bio": {"html": "<b>short</b>"}})"
      "\n"
      R"({"id": "c", "name": "Cy", "site": {"text": "x", "link": "ftp://example.com"}, "bio": "plain"})"
      "\n");
  // {id} names each output after its record. --report - writes one JSON line per record to
  // standard output. -j 2 lets records run two at a time, yet the expected report is in record
  // order.
  const auto result =
      testing::run_morvane({"-t", ws.template_path, "--batch-values", records, "-o",
                            ws.dir + "/{id}.docx", "--report", "-", "--strict", "-j", "2"});
  EXPECT_EQ(result.status, 101) << result.out << result.err;
  // Records count from 1. The error names the records file and line, the member path site.link,
  // and the accepted schemes.
  EXPECT_EQ(result.out, "{\"record\": 1, \"output\": \"" + ws.dir +
                            "/a.docx\"}\n{\"record\": 2, \"output\": \"" + ws.dir +
                            "/b.docx\"}\n{\"record\": 3, \"error\": \"Filling values in "
                            "word/document.xml: " +
                            records +
                            ":3: site.link: \\\"ftp://example.com\\\" is no link: only http, "
                            "https and mailto links are taken\"}\n");
  // The failing record writes no output at all.
  EXPECT_FALSE(testing::file_exists(ws.dir + "/c.docx"));
  for (const auto& [id, target] :
       {std::pair{"a", "https://example.com/ann"}, std::pair{"b", "https://example.com/bob"}}) {
    const auto parts = testing::read_zip(testing::read_file(ws.dir + "/" + id + ".docx"));
    EXPECT_TRUE(contains(parts.at("word/_rels/header1.xml.rels"), target)) << id;
    EXPECT_TRUE(contains(parts.at("word/_rels/document.xml.rels"), target)) << id;
    testing::expect_word_opens(ws.dir + "/" + id + ".docx", ws.template_path);
  }
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) return;
  for (const auto& [id, lines] :
       {std::pair{"a", std::vector<std::string>{"Ann: Ann's page", "One", "Two"}},
        std::pair{"b", std::vector<std::string>{"Bob: https://example.com/bob", "short"}}}) {
    const auto checked = testing::docx_check(ws.dir + "/" + id + ".docx", {"--word"});
    EXPECT_EQ(checked.status, 0) << checked.out;
    // reader_lines gives the body text. Ann's two HTML paragraphs become two lines, and Bob's bold
    // HTML one.
    EXPECT_EQ(testing::reader_lines(ws.dir + "/" + id + ".docx"), lines);
  }
}

TEST(RichValues, HostileHtmlStopsTheRunAndWritesNothing) {
  Workspace ws(LETTER);
  std::string deep;
  // 300 nested divs go past the depth limit of 256 that the error names.
  for (int i = 0; i < 300; ++i) deep += "<div>";
  const struct {
    std::string html, error;
  } cases[] = {
      {deep, "html: elements nested deeper than 256"},
      {std::string(1100000, 'a'), "html: larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    write_file(ws.data_path, R"({"template": {"replace_texts": [{"placeholders": ["notes"],
        "values": [{"html": ")" + c.html +
                                 R"("}]}]}})");
    const auto result = ws.run();
    EXPECT_EQ(result.status, 101);
    // Two lines: first the placeholder whose value was being read, then the reason.
    EXPECT_EQ(log_lines(result.out),
              (std::vector<std::string>{"ERROR morvane::docx Reading the value of ${notes}",
                                        "ERROR morvane::docx " + c.error}));
    EXPECT_FALSE(testing::file_exists(ws.output_path));
  }
}

// A table of contents that the template holds stale lists the headings the fill wrote, with their
// pages, in the PDF; the document beside it asks Word to refresh it.
TEST(RichValues, UpdateFieldsRefreshesThePdfsTableOfContents) {
  if (testing::libreoffice_missing()) GTEST_SKIP() << "LibreOffice or poppler-utils not installed";
  // Heading1 has outline level 0, the first level, which the TOC field's \o "1-3" switch collects.
  // The expected entries rely on the HTML h1 headings being given this style.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:styles " + W_ROOT +
      "><w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/></w:style><w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name "
      "w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/><w:pPr><w:outlineLvl w:val=\"0\"/>"
      "</w:pPr><w:rPr><w:b/><w:sz w:val=\"32\"/></w:rPr></w:style></w:styles>";
  // The field is begin, instruction, separate, a stale result, then end in the next paragraph. The
  // page break puts ${second}, and so its heading, on page two.
  Workspace ws(
      {{"word/styles.xml", styles},
       {"word/document.xml",
        document_xml("<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r>"
                     "<w:instrText xml:space=\"preserve\"> TOC \\o \"1-3\" \\h \\z \\u "
                     "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/>"
                     "</w:r><w:r><w:t>Stale entry 99</w:t></w:r></w:p><w:p><w:r>"
                     "<w:fldChar w:fldCharType=\"end\"/></w:r></w:p>" +
                     paragraph("${first}") + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" +
                     paragraph("${second}") + "<w:sectPr/>")}});
  write_file(ws.data_path, R"({"template": {"replace_texts": [{"placeholders": ["first", "second"],
      "values": [{"html": "<h1>Introduction</h1><p>Text one.</p>"},
                 {"html": "<h1>Conclusion</h1><p>Text two.</p>"}]}]}})");
  const auto result = ws.run({"--update-fields", "--pdf"});
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string contents = testing::pdf_page_text(ws.dir + "/out.pdf", 1);
  EXPECT_FALSE(contains(contents, "Stale entry")) << contents;
  const auto lines = testing::lines_of(contents);
  // A contents line counts as an entry when it starts with the heading, holds a run of dots and
  // ends with the page number, e.g. "Introduction .... 1".
  const auto entry = [&](std::string_view heading, std::string_view page) {
    for (const std::string& line : lines) {
      if (line.starts_with(heading) && contains(line, "....") && line.ends_with(page)) return true;
    }
    return false;
  };
  EXPECT_TRUE(entry("Introduction", " 1")) << contents;
  EXPECT_TRUE(entry("Conclusion", " 2")) << contents;
  // The .docx written beside the PDF asks Word to refresh its fields when opened.
  EXPECT_TRUE(contains(ws.output().at("word/settings.xml"), "<w:updateFields w:val=\"true\"/>"));
  if (!testing::docx_check_tool().empty()) {
    EXPECT_EQ(testing::docx_check(ws.output_path, {"--word"}).status, 0);
  }
}

// LibreOffice gets a profile that refreshes indexes when, and only when, --update-fields asks for
// it: for a single PDF and for the PDFs of a batch alike.
TEST(RichValues, UpdateFieldsGivesLibreOfficeAProfileThatRefreshesIndexes) {
  // The fake reads its recorded arguments for the -env:UserInstallation profile path. It appends
  // "refresh" to runs only when that profile has an OnViewCreated entry in
  // registrymodifications.xcu and a Refresh.xba macro that calls getDocumentIndexes; otherwise it
  // appends "plain".
  const std::string soffice = testing::fake_soffice(
      "profile=$(sed -n 's|^-env:UserInstallation=file://||p' \"$(dirname \"$0\")/args\")\n"
      "if grep -q OnViewCreated \"$profile/user/registrymodifications.xcu\" 2>/dev/null && "
      "grep -q 'getDocumentIndexes' \"$profile/user/basic/Standard/Refresh.xba\"; then "
      "echo refresh >> \"$(dirname \"$0\")/runs\"; else echo plain >> \"$(dirname \"$0\")/runs\"; "
      "fi\n" +
      testing::FAKE_SOFFICE_WRITES_PDFS);
  const std::string folder = soffice.substr(0, soffice.rfind('/'));
  // The fake's folder first on PATH, and a TMPDIR that all three runs share.
  const std::vector<std::string> environment = {"PATH=" + folder + ":/usr/bin:/bin",
                                                "TMPDIR=" + testing::make_temp_dir()};
  Workspace ws({{"word/document.xml", document_xml(paragraph("x"))}});
  const testing::BatchFolder batch(
      testing::make_docx({{"word/document.xml", document_xml(paragraph("x"))}}));
  // Two empty records, enough for the batch to make two PDFs.
  const std::string records = batch.records({"{}", "{}"});
  // Three runs: a single PDF without --update-fields, one with it, and a batch of two with it at
  // -j 1.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-t", ws.template_path, "-o", ws.dir + "/a.pdf"},
           {"-t", ws.template_path, "-o", ws.dir + "/b.pdf", "--update-fields"},
           {"-t", batch.template_path, "--batch", records, "-j", "1", "-o", batch.out + "/{n}.pdf",
            "--update-fields"}}) {
    const auto result = testing::run_morvane_with(environment, args);
    ASSERT_EQ(result.status, 0) << result.out;
  }
  // Three lines for three runs: the batch's two records add only one line here.
  EXPECT_EQ(testing::read_file(folder + "/runs"), "plain\nrefresh\nrefresh\n");
  // {n} numbers the batch's outputs from 1, so the first record's PDF is 1.pdf.
  EXPECT_TRUE(contains(testing::read_file(batch.out + "/1.pdf"), "%PDF-1.7"));
}

}  // namespace
}  // namespace morvane
