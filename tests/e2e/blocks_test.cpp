// Runs of the binary with replace_blocks: the worked example, composition with the other
// instructions, blocks that empty their parent, faults and warnings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.hpp"
#include "support/images.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::make_docx;
using testing::reader_lines;
using testing::Workspace;

// Header, footer and footnote roots written by hand here must declare the w: prefix themselves.
const std::string W_NAMESPACE =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// One paragraph with one run. xml:space="preserve" keeps leading and trailing spaces. The text is
// pasted in raw, so any markup in it becomes XML.
std::string p(std::string_view text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + std::string(text) + "</w:t></w:r></w:p>";
}

// std::system returns 0 only when the shell's command -v finds soffice. The shell's output is
// discarded.
bool soffice_available() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

// Passes when LibreOffice reads the documents (where it is installed), all in one run.
void expect_office_reads(const std::vector<std::string>& paths) {
  // Without LibreOffice this check passes silently instead of failing.
  if (!soffice_available()) return;
  // The helper returns the paths LibreOffice could not read, so an empty list means it read every
  // document.
  EXPECT_EQ(testing::unread_by_libreoffice(paths), std::vector<std::string>{});
}
// The single-document form, which wraps the path in a one-element list.
void expect_office_reads(const std::string& path) { expect_office_reads(std::vector{path}); }

TEST(BlocksEndToEnd, FillsTheWorkedOffer) {
  const std::string examples = testing::source_dir() + "/examples/";
  // The output goes to a fresh temporary folder, so earlier runs cannot interfere.
  const std::string output = testing::make_temp_dir() + "/offer.docx";
  const auto result = testing::run_morvane(
      {"-t", examples + "offer.docx", "-d", examples + "offer.json", "-o", output, "-v"});
  ASSERT_EQ(result.status, 0) << result.out;
  // -v would print warnings to result.out, so an empty result.out means every block in the example
  // was found.
  EXPECT_EQ(result.out, "");  // every block found: no warning
  testing::expect_word_opens(output, examples + "offer.docx");
  // The exact text check needs docx-check. Without it the test ends here, having only checked that
  // Word can open the file.
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  const std::vector<std::string> expected = {
      "== word/document.xml",
      "Lindqvist & Daughters Ltd",
      "Ms Amara Okafor",
      "4 Elm Court, Leeds LS6 2QT",
      "Offer 2026-117 \u2014 13 December 2026",
      "Dear Ms Amara Okafor,",
      "Thank you for your interest. Here are the plans we discussed, each with a free 30-day "
      "trial.",
      "As a returning customer you receive 15% off every plan ordered before 31 January 2027.",
      "Solo",
      "For one person who wants their files safe and at hand.",
      "Item | Price per month",
      "Licence, 1 user | \u20ac9.00",
      "Total | \u20ac9.00",
      "Included in Solo:",
      "50 GB of storage",
      "Email support on workdays",
      "Team",
      "For small teams that share projects & calendars.",
      "Item | Price per month",
      "Licences, 5 users | \u20ac40.00",
      "Shared calendars | \u20ac6.00",
      "Total | \u20ac46.00",
      "Included in Team:",
      "1 TB of shared storage",
      "Shared calendars and contacts",
      "Phone support on workdays",
      "Business",
      "For companies with an administrator and an audit trail.",
      "Item | Price per month",
      "Licences, 25 users | \u20ac175.00",
      "Audit log | \u20ac20.00",
      "Priority support | \u20ac30.00",
      "Total | \u20ac225.00",
      "Included in Business:",
      "5 TB of shared storage",
      "Single sign-on for the whole company",
      "An audit log kept for 7 years",
      "Support around the clock",
      "This offer is valid for 30 days. We look forward to hearing from you.",
      "Kind regards,",
      "Jonas Lindqvist",
      "== word/footer1.xml",
      "Lindqvist & Daughters Ltd \u00b7 sales@lindqvist.example",
      "== word/header1.xml",
      "Lindqvist & Daughters Ltd \u00b7 Offer 2026-117"};
  // --text-all lists each part under a "== <part>" line, followed by its paragraphs. Table rows
  // come out with cells joined by " | ".
  EXPECT_EQ(reader_lines(output, "--text-all"), expected);
  expect_office_reads(output);
}

// A section holding a list paragraph, a table and a checkbox, copied per item.
const std::string SECTION_DOCUMENT = document_xml(
    p("${sections}") + p("Section ${title}") +
    "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r>"
    "<w:t>${fruit}</w:t></w:r></w:p>"
    "<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:r><w:t>${size}</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
    "<w:p><w:r><w:t xml:space=\"preserve\">Agree: </w:t></w:r>" +
    testing::control("${agree}", "0", testing::CLEARED) + "</w:p>" + p("${/sections}") +
    "<w:sectPr/>");

TEST(BlocksEndToEnd, ComposesWithTheOtherInstructionsInFileOrder) {
  // Two items, so the whole section appears twice, once with title A and once with title B.
  const std::string blocks =
      R"("replace_blocks": [{"placeholders": ["sections"],
                             "values": [[{"title": "A"}, {"title": "B"}]]}])";
  // These fill the list paragraph, the table and the checkbox inside the section.
  const std::string others =
      R"("replace_lists": [{"placeholders": ["fruit"], "values": [["Pear", "Fig"]]}],
         "replace_tables": [{"placeholders": [["size"]], "values": [[["S", "M"]]]}],
         "replace_checkboxes": [{"placeholders": ["agree"], "values": [true]}])";
  const std::string ticked = "Agree: " + std::string(testing::TICKED);
  // Both orders must give identical text: each copy has both fruits, both sizes and a ticked box.
  const std::vector<std::string> expected = {"Section A", "Pear", "Fig", "S", "M", ticked,
                                             "Section B", "Pear", "Fig", "S", "M", ticked};
  // Blocks first: the copies hold the placeholders the later instructions fill. Blocks last: what
  // the earlier instructions filled is copied.
  for (const std::string& order : {blocks + "," + others, others + "," + blocks}) {
    // A fresh workspace for each order, so the second run does not start from the first run's
    // output.
    const Workspace ws(make_docx({{"word/document.xml", SECTION_DOCUMENT}}),
                       "{\"template\": {" + order + "}}");
    const auto result = ws.run();
    ASSERT_EQ(result.status, 0) << result.out;
    testing::expect_word_opens(ws.output_path, ws.template_path);
    // Skipping inside the loop also ends the second order's run.
    if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
    EXPECT_EQ(reader_lines(ws.output_path), expected) << order;
  }
}

TEST(BlocksEndToEnd, BlocksInHeadersFootersAndNotes) {
  // A block inside a single run of text. The value "1" keeps "DRAFT " and drops only the markers.
  const std::string header = "<w:hdr " + W_NAMESPACE + ">" +
                             "<w:p><w:r><w:t xml:space=\"preserve\">${draft}DRAFT ${/draft}Report"
                             "</w:t></w:r></w:p></w:hdr>";
  const std::string footer =
      "<w:ftr " + W_NAMESPACE + ">" + p("${pages}") + p("Page list") + p("${/pages}") + "</w:ftr>";
  // The footnote block gets two items, so "Source: ${name}" is copied once for each.
  const std::string footnotes = "<w:footnotes " + W_NAMESPACE + "><w:footnote w:id=\"1\">" +
                                p("${source}") + p("Source: ${name}") + p("${/source}") +
                                "</w:footnote></w:footnotes>";
  const Workspace ws(make_docx({{"word/document.xml", document_xml(p("Body") + "<w:sectPr/>")},
                                {"word/header1.xml", header},
                                {"word/footer1.xml", footer},
                                {"word/footnotes.xml", footnotes}}),
                     R"({"template": {"replace_blocks": [
      {"placeholders": ["draft", "pages", "source"],
       "values": ["1", false, [{"name": "Census"}, {"name": "Survey"}]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  const auto parts = ws.output();
  EXPECT_EQ(parts.at("word/footer1.xml"), "<w:ftr " + W_NAMESPACE + "><w:p><w:pPr/></w:p></w:ftr>");
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // The footer's only paragraph is empty, so its section shows "".
  EXPECT_EQ(reader_lines(ws.output_path, "--text-all"),
            (std::vector<std::string>{"== word/document.xml", "Body", "== word/footer1.xml", "",
                                      "== word/footnotes.xml", "[footnote 1]", "Source: Census",
                                      "Source: Survey", "== word/header1.xml", "DRAFT Report"}));
  expect_office_reads(ws.output_path);
}

TEST(BlocksEndToEnd, DroppedBlocksLeaveCellsAndBodyReadable) {
  // The first row's cell holds the note block. The rows block opens in row 2 and closes in row 4,
  // so it spans whole rows. Row 5 holds "Last".
  const std::string cell_table =
      "<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr><w:tc>" +
      p("${note}") + p("Note") + p("${/note}") + "</w:tc></w:tr><w:tr><w:tc>" + p("${rows}") +
      "</w:tc></w:tr><w:tr><w:tc>" + p("Row") + "</w:tc></w:tr><w:tr><w:tc>" + p("${/rows}") +
      "</w:tc></w:tr><w:tr><w:tc>" + p("Last") + "</w:tc></w:tr></w:tbl>";
  // ${all} is not among this run's placeholders, so its markers stay as text.
  const Workspace ws(make_docx({{"word/document.xml", document_xml(p("${all}") + cell_table +
                                                                   p("${/all}") + "<w:sectPr/>")}}),
                     R"({"template": {"replace_blocks": [{"placeholders": ["note", "rows"],
                                           "values": [false, []]}]}})");
  ASSERT_EQ(ws.run().status, 0);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // The note cell keeps an empty paragraph, which is the "" line. Rows 2 to 4 vanish because the
  // rows block got an empty list.
  EXPECT_EQ(reader_lines(ws.output_path),
            (std::vector<std::string>{"${all}", "", "Last", "${/all}"}));
  // The first result is kept so LibreOffice can read both documents in a single run at the end.
  const std::string first = ws.dir + "/first.docx";
  std::filesystem::copy_file(ws.output_path, first);
  // Now the block that held everything goes too.
  ws.data("data.json", R"({"template": {"replace_blocks": [
      {"placeholders": ["note", "rows", "all"], "values": [false, [], false]}]}})");
  ASSERT_EQ(ws.run().status, 0);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // The body is left with a single empty paragraph before sectPr.
  std::string expected_document = document_xml("<w:p><w:pPr/></w:p><w:sectPr/>");
  expected_document.erase(expected_document.find("\r\n"), 2);  // finishing removes line breaks
  EXPECT_EQ(ws.document(), expected_document);
  EXPECT_EQ(reader_lines(ws.output_path), (std::vector<std::string>{""}));
  // Both results, the emptied cell and the emptied body, must be readable.
  expect_office_reads({first, ws.output_path});
}

TEST(BlocksEndToEnd, TemplateFaultStopsWithoutWriting) {
  // The markers cross: ${b} opens inside a, but ${/b} comes after ${/a}.
  const Workspace ws(
      make_docx({{"word/document.xml",
                  document_xml(p("${a}") + p("${b}") + p("${/a}") + p("${/b}") + "<w:sectPr/>")}}),
      R"({"template": {"replace_blocks": [{"placeholders": ["a"], "values": [true]}]}})");
  // An older output already sits at the output path.
  testing::write_file(ws.output_path, "old");
  const auto result = ws.run();
  EXPECT_EQ(result.status, 101);
  EXPECT_EQ(
      testing::log_lines(result.out),
      (std::vector<std::string>{
          "ERROR morvane::docx Filling block a in word/document.xml",
          "ERROR morvane::docx Blocks a and b cross: ${b} stands inside a and ${/b} after it"}));
  // The fault is found before saving, so the old file is neither replaced nor removed.
  EXPECT_EQ(testing::read_file(ws.output_path), "old");
}

TEST(BlocksEndToEnd, ValueThatBreaksTheMarkupIsCaughtBeforeSaving) {
  // The second item's value closes <w:t> early, so its copy is no longer well-formed XML.
  const Workspace ws(
      make_docx({{"word/document.xml",
                  document_xml(p("${rows}") + p("${v}") + p("${/rows}") + "<w:sectPr/>")}}),
      R"({"template": {"replace_blocks": [{"placeholders": ["rows"],
                                           "values": [[{"v": "fine"}, {"v": "a</w:t>"}]]}]}})");
  const auto result = ws.run();
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(result.out.find("Checking word/document.xml as XML before saving"), std::string::npos)
      << result.out;
  // No output file is created when the check fails.
  EXPECT_FALSE(testing::file_exists(ws.output_path));
}

TEST(BlocksEndToEnd, WarnsOfABlockNotFound) {
  // The template holds only block x.
  const Workspace ws(make_docx({{"word/document.xml", document_xml(p("${x}") + p("in x") +
                                                                   p("${/x}") + "<w:sectPr/>")}}),
                     R"({"template": {"replace_blocks": [
          {"placeholders": ["x", "missing"], "values": [true, true]},
          {"placeholders": ["x"], "values": [true], "options": {"content_type": "headers"}}]}})");
  // Warnings are printed only with -v.
  const auto result = ws.run({"-v"});
  ASSERT_EQ(result.status, 0);
  // Each miss is warned about once, even x, which was found in the body by the first instruction.
  EXPECT_EQ(testing::log_lines(result.out),
            (std::vector<std::string>{"WARN morvane::docx Block not found: missing",
                                      "WARN morvane::docx Block not found: x"}));
}

TEST(BlocksEndToEnd, MarkersAreListedAndThoseLeftAreRemoved) {
  // Block b is nested inside a, with ${x} inside b.
  const std::string document = document_xml(p("${a}") + p("${b}") + p("${x} in b") + p("${/b}") +
                                            p("${/a}") + "<w:sectPr/>");
  const Workspace ws(make_docx({{"word/document.xml", document}}),
                     R"({"template": {"replace_blocks": [{"placeholders": ["a"],
                                                          "values": [{"x": "filled"}]}],
                                      "remove_placeholders": true}})");
  // get_variables lists each part's placeholders in the order they appear, closing markers
  // included with their "/".
  const auto listed = testing::run_morvane({"-a", "get_variables", "-t", ws.template_path});
  EXPECT_EQ(listed.out,
            "{\"comments\":[],\"document\":[\"a\",\"b\",\"x\",\"/b\",\"/a\"],\"endnotes\":[],"
            "\"footers\":[],\"footnotes\":[],\"headers\":[]}\n");
  ASSERT_EQ(ws.run().status, 0);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // a's markers go with its copy. b got no instruction, so remove_placeholders removes its markers
  // and leaves their paragraphs empty: the two "" lines.
  EXPECT_EQ(reader_lines(ws.output_path), (std::vector<std::string>{"", "filled in b", ""}));
}

TEST(BlocksEndToEnd, AMemberThatIsAnImagePlacesItsPictureInItsCopy) {
  // One photo per product: each copy places the picture of its own item, each image stored once.
  const std::string body =
      "<w:p><w:r><w:t>${products}</w:t></w:r></w:p>"
      "<w:p><w:r><w:t xml:space=\"preserve\">${name}: </w:t></w:r><w:r><w:t>${photo}</w:t></w:r>"
      "</w:p><w:p><w:r><w:t>${/products}</w:t></w:r></w:p>";
  // The images are read from files in the workspace folder, written next.
  Workspace ws({{"word/document.xml", document_xml(body)}});
  // Two different pictures: red.png is used by two items, blue.png by one.
  testing::write_file(ws.dir + "/red.png", testing::png_bytes(40, 20));
  testing::write_file(ws.dir + "/blue.png", testing::png_bytes(20, 40));
  // Each item's photo member is an image object. Only the first sets a width.
  testing::write_file(ws.data_path,
                      R"({"template": {"replace_blocks": [{"placeholders": ["products"],
      "values": [[{"name": "Red", "photo": {"path": "red.png", "width": "2cm"}},
                  {"name": "Blue", "photo": {"path": "blue.png"}},
                  {"name": "Red again", "photo": {"path": "red.png"}}]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const auto parts = ws.output();
  const std::string& document = parts.at("word/document.xml");
  // Each of the three copies got its own drawing.
  EXPECT_EQ(testing::count_of(document, "<w:drawing>"), 3u) << document;
  // No ${photo} placeholder is left in any copy.
  EXPECT_EQ(document.find("${photo"), std::string::npos) << document;
  // Parts under word/media are counted: red.png, used twice, is stored once, so there are two.
  std::size_t media = 0;
  for (const auto& [name, content] : parts) media += name.starts_with("word/media/") ? 1 : 0;
  EXPECT_EQ(media, 2u);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // The drawings carry no text, so each paragraph reads only as its name and the colon.
  EXPECT_EQ(reader_lines(ws.output_path),
            (std::vector<std::string>{"Red: ", "Blue: ", "Red again: "}));
}

}  // namespace
}  // namespace morvane
