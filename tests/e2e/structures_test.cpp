/*
 * End-to-end tests that run the binary on Word templates holding tables, numbered lists and
 * checkboxes, filled from "template" instruction data. The builders numbered and cells_row make
 * WordprocessingML snippets for ORDER_DOCUMENT, which Workspace packs with a data JSON and runs.
 * Each test then checks the saved document.xml by counting markup and, when the docx-check tool is
 * present, compares the text a reader shows. The corpus tests put placeholders into the main part
 * of a shared real document through edited_corpus_document and replaced, and skip when the corpus
 * is absent. The failure tests expect exit status 101 and no output file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::CLEARED;
using testing::contains;
using testing::control;
using testing::count_of;
using testing::field;
using testing::reader_lines;
using testing::TICKED;
using testing::Workspace;

// ---- End to end ---------------------------------------------------------------------------------

using testing::document_xml;
using testing::make_docx;
using testing::read_file;
using testing::read_zip;

// Builds one list paragraph at level 0 of numbering 1, with the text inserted unescaped. List
// filling copies this paragraph once per item and sets w:ilvl for nested items.
std::string numbered(std::string_view text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/>"
         "<w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p>";
}

// Builds a table row that cannot split across pages, with one 2000-wide cell per entry. Entries go
// in as raw markup, so they may carry placeholders.
std::string cells_row(std::initializer_list<std::string_view> cells) {
  std::string out = "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
  for (const auto cell : cells) {
    out += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
           std::string(cell) + "</w:t></w:r></w:p></w:tc>";
  }
  return out + "</w:tr>";
}

// Holds one placeholder of each kind. There is text in the title, a two-column table whose second
// row is the template row, and a numbered list item. There is also a content-control checkbox
// inside a paragraph (agree), a legacy form-field checkbox (news), and a content control wrapping
// a whole paragraph (alone).
const std::string ORDER_DOCUMENT = document_xml(
    "<w:p><w:r><w:t>Order for ${customer}</w:t></w:r></w:p>"
    "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/></w:tblPr><w:tblGrid><w:gridCol "
    "w:w=\"2000\"/>"
    "<w:gridCol w:w=\"2000\"/></w:tblGrid>" +
    cells_row({"Item", "Price"}) + cells_row({"${item}", "${price}"}) + "</w:tbl>" +
    numbered("${fruit}") + "<w:p><w:r><w:t xml:space=\"preserve\">Agree: </w:t></w:r>" +
    control("${agree}", "0", CLEARED) +
    "</w:p><w:p><w:r><w:t xml:space=\"preserve\">News: </w:t></w:r>" + field("${news}", "1") +
    "<w:r><w:instrText xml:space=\"preserve\"> FORMCHECKBOX </w:instrText></w:r><w:r>"
    "<w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
    "</w:p><w:sdt><w:sdtPr><w:tag w:val=\"${alone}\"/><w14:checkbox><w14:checked w14:val=\"0\"/>"
    "</w14:checkbox></w:sdtPr><w:sdtContent><w:p><w:r><w:t>" +
    std::string(CLEARED) + "</w:t></w:r></w:p></w:sdtContent></w:sdt>");

// Table values are given column by column: item has three entries and price two, so the third
// row's price is null. Table values go into the XML unescaped, so "R&amp;D kit" reads as "R&D
// kit", while the text value's "&" is escaped. In the list value, a nested array makes level-1
// children and the number 3 stands as text.
constexpr std::string_view ORDER_DATA = R"({"template": {
  "replace_texts": [{"placeholders": ["customer"], "values": ["Ann & Bob"]}],
  "replace_tables": [{"placeholders": [["item", "price"]],
                      "values": [[["Apple", "R&amp;D kit", "Fig"], ["1.00", "2.50"]]]}],
  "replace_lists": [{"placeholders": ["fruit"], "values": [["Pear", ["Green", "Red"], 3]]}],
  "replace_checkboxes": [{"placeholders": ["agree", "news", "alone"], "values": [true, "0", 1]}]
}})";

// Fills every placeholder in ORDER_DOCUMENT from ORDER_DATA. It then checks the markup that list,
// checkbox and field filling leave, and the text a reader shows.
TEST(StructureEndToEnd, FillsTablesListsAndCheckboxes) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}), ORDER_DATA);
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string document = ws.document();
  // Pear and 3 stay at level 0 and Green and Red go to level 1, so each level appears twice.
  EXPECT_EQ(count_of(document, "<w:ilvl w:val=\"1\"/>"), 2u) << document;
  EXPECT_EQ(count_of(document, "<w:ilvl w:val=\"0\"/>"), 2u) << document;
  // Only agree (true) and alone (1) are content controls with w14:checked, and both end up ticked.
  // News is a legacy field and is counted separately.
  EXPECT_EQ(count_of(document, "<w14:checked w14:val=\"1\"/>"), 2u) << document;
  // The legacy field keeps its state in w:default, and "0" leaves exactly one cleared default.
  EXPECT_EQ(count_of(document, "<w:default w:val=\"0\"/>"), 1u) << document;
  EXPECT_EQ(document.find("${"), std::string::npos) << document;
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // The reader comparison below needs docx-check, so the test ends here as skipped when it is
  // missing.
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  // A reader joins table cells with " | ", and the price missing from the third row shows as
  // "null".
  const std::vector<std::string> expected = {"Order for Ann & Bob",
                                             "Item | Price",
                                             "Apple | 1.00",
                                             "R&D kit | 2.50",
                                             "Fig | null",
                                             "Pear",
                                             "Green",
                                             "Red",
                                             "3",
                                             "Agree: " + std::string(TICKED),
                                             "News: " + std::string(CLEARED),
                                             std::string(TICKED)};
  EXPECT_EQ(reader_lines(ws.output_path), expected);
}

// Collects, from each newline-terminated line of out, the text after the first occurrence of
// target. Lines without target are dropped, and a last line with no trailing newline is never
// looked at.
std::vector<std::string> debug_lines(const std::string& out, std::string_view target) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // end is assigned inside the condition, and start then moves just past that newline for the next
  // line.
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::size_t at = line.find(target);
    if (at != std::string::npos) lines.push_back(line.substr(at + target.size()));
  }
  return lines;
}

// Logs at the highest verbosity and expects one debug line per query call and one attribute change
// per built list paragraph. The changes are 0 for Pear, then 1 each for Green and R&D.
TEST(StructureEndToEnd, LogsEachCallAndEachBuiltParagraph) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}),
                     R"({"template": {
    "replace_tables": [{"placeholders": [["item", "pr\"i\\ce"]], "values": [[["A"], ["1"]]]}],
    "replace_lists": [{"placeholders": ["fruit"], "values": [["Pear", ["Green", "R&D"]]]}],
    "replace_checkboxes": [{"placeholders": ["agree"], "values": [true]}]}})");
  const auto result = ws.run({"-vvv"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The placeholder name holding a quote and a backslash is logged with JSON-style escapes inside
  // the table query.
  const std::vector<std::string> expected = {
      R"((replace_content_by_query_table) //w:tbl/w:tr ["${item}", "${pr\"i\\ce}"])",
      "(replace_content_by_query_list) tag: //w:p contains: ${fruit}",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 0",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 1",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 1",
      "(replace_content_by_query_checkbox) contains: ${agree}"};
  // The "morvane::xml " prefix is stripped, so only the message text is compared.
  EXPECT_EQ(debug_lines(result.out, "morvane::xml "), expected) << result.out;
}

// The table value "<w:t>" goes in unescaped and leaves the copied row unbalanced. The run must
// fail on XML syntax and write nothing.
TEST(StructureEndToEnd, ValueThatBreaksACopyStopsWithoutOutput) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}),
                     R"({"template": {"replace_tables": [
    {"placeholders": [["item"]], "values": [[["fine", "<w:t>"]]]}]}})");
  const auto result = ws.run({"-vvv"});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(std::string(result.err).find("Syntax Error in XML"), std::string::npos) << result.err;
  EXPECT_FALSE(testing::file_exists(ws.output_path));
}

TEST(StructureEndToEnd, ControlCharacterInAValueIsCaughtBeforeSaving) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}),
                     R"({"template": {"replace_lists": [
    {"placeholders": ["fruit"], "values": [["bell \u0007"]]}]}})");
  const auto result = ws.run();
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(std::string(result.out).find("Checking word/document.xml as XML before saving"),
            std::string::npos)
      << result.out;
  EXPECT_FALSE(testing::file_exists(ws.output_path));
}

// ---- Real documents

std::string corpus_path(std::string_view name) {
  // Resolves the corpus relative to the test sources, outside this test tree.
  return testing::source_dir() + "/../shared/corpus/" + std::string(name);
}

// Returns the archive of a corpus document with `edit` applied to its main document, or nothing
// when the corpus is not here.
template <typename Edit>
std::optional<std::string> edited_corpus_document(std::string_view name, Edit edit) {
  const std::string path = corpus_path(name);
  if (!testing::file_exists(path)) return std::nullopt;
  const std::string archive = read_file(path);
  std::vector<testing::ZipEntrySpec> entries;
  // Every entry is rebuilt into a new archive, in the order read_zip yields them. Only
  // word/document.xml passes through edit, and all other parts are copied as read.
  const auto parts = read_zip(archive);
  for (const auto& [part, content] : parts) {
    entries.push_back({part, part == "word/document.xml" ? edit(content) : content});
  }
  return testing::make_zip(entries);
}

// Replaces the first occurrence of `from`, which must be there.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  // A missing needle only records a failure; the text is then returned unchanged, so later checks
  // still run.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Turns the first entry of a real numbered list into ${entry}. Its three values expand to four
// paragraphs at levels 0, 1, 1, 0 under numbering 1.
TEST(StructureEndToEnd, FillsARealNumberedList) {
  const auto archive = edited_corpus_document("lists-numbered-complex.docx", [](std::string xml) {
    return replaced(std::move(xml), "<w:t>Entry #1</w:t>", "<w:t>${entry}</w:t>");
  });
  if (testing::missing_shared(!archive, "the corpus")) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_lists": [
    {"placeholders": ["entry"], "values": [["First", ["First-a", "First-b"], "Second & last"]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string document = ws.document();
  // Each pair is checked as exact markup, level, numbering id and run text together, so "&" must
  // appear escaped as &amp;.
  for (const auto& [level, text] : std::vector<std::pair<std::string, std::string>>{
           {"0", "First"}, {"1", "First-a"}, {"1", "First-b"}, {"0", "Second &amp; last"}}) {
    EXPECT_NE(document.find("<w:ilvl w:val=\"" + level +
                            "\"/><w:numId w:val=\"1\"/></w:numPr>"
                            "</w:pPr><w:r><w:t>" +
                            text + "</w:t>"),
              std::string::npos)
        << text;
  }
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  const auto lines = reader_lines(ws.output_path);
  // Guards the six-line slice below against a shorter result.
  ASSERT_GE(lines.size(), 6u);
  // The heading before the list and the corpus's second entry after it must be untouched around
  // the four new lines.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"This is a document with numbered lists", "First", "First-a",
                                      "First-b", "Second & last", "Entry #2, with children"}));
}

// Puts placeholders into two cells of a table row that sits inside vertical merges. Three values
// in the left column make three copies of that row, the last with a null right cell.
TEST(StructureEndToEnd, FillsARealTableWithMergedCells) {
  const auto archive = edited_corpus_document("tables-merged-cells.docx", [](std::string xml) {
    xml = replaced(std::move(xml), "<w:t>1-1</w:t>", "<w:t>${left}</w:t>");
    return replaced(std::move(xml), "<w:t>1-2</w:t>", "<w:t>${right}</w:t>");
  });
  if (testing::missing_shared(!archive, "the corpus")) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_tables": [
    {"placeholders": [["left", "right"]], "values": [[["A1", "A2", "A3"], ["B1", "B&amp;2"]]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  // The template row starts a vertical merge; each copy starts its own.
  EXPECT_EQ(count_of(ws.document(), "<w:vMerge w:val=\"restart\"/>"), 2u + 2u);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  const auto lines = reader_lines(ws.output_path);
  ASSERT_GE(lines.size(), 5u);
  // Cells from the merges around the template row repeat on every copy, and only the placeholder
  // cells differ.
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 5),
      (std::vector<std::string>{"0-0 | 0-12 | 0-3", "12-0 | A1 | B1 | 1-3", "12-0 | A2 | B&2 | 1-3",
                                "12-0 | A3 | null | 1-3", " | 2-1 | 2-2 | 2-3"}));
}

// Retags the first two content-control checkboxes with ${first} and ${second}. "1" ticks the first
// box and false leaves the second as it was.
TEST(StructureEndToEnd, SetsRealContentControlCheckboxes) {
  const auto archive = edited_corpus_document("kitchen-sink-complex.docx", [](std::string xml) {
    const std::string tag = "<w:tag w:val=\"CheckBoxContentControl\"/>";
    xml = replaced(std::move(xml), tag, "<w:tag w:val=\"${first}\"/>");
    return replaced(std::move(xml), tag, "<w:tag w:val=\"${second}\"/>");
  });
  if (testing::missing_shared(!archive, "the corpus")) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_checkboxes": [
    {"placeholders": ["first", "second"], "values": ["1", false]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string document = ws.document();
  EXPECT_EQ(count_of(document, "<w14:checked w14:val=\"1\"/>"), 1u);
  // After filling, both placeholder tags remain with an empty value instead of being dropped.
  EXPECT_EQ(count_of(document, "<w:tag w:val=\"\"/>"), 2u);
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  // The expected text is the unedited corpus document's reader lines with only the first cleared
  // box turned ticked.
  const auto before = reader_lines(corpus_path("kitchen-sink-complex.docx"));
  auto expected = before;
  const auto first_box = std::find(expected.begin(), expected.end(), std::string(CLEARED));
  ASSERT_NE(first_box, expected.end());
  *first_box = std::string(TICKED);
  EXPECT_EQ(reader_lines(ws.output_path), expected);
}

// Two legacy form fields get a placeholder through w:statusText and two content controls get one
// through a new w:tag. Each value flips its box's current state.
TEST(StructureEndToEnd, SetsRealLegacyAndContentControlCheckboxes) {
  const auto archive =
      edited_corpus_document("cc-checkbox-dropdown-legacy.docx", [](std::string xml) {
        // Each replaced call matches the first occurrence only, so the insertion lands on the
        // first field with this name.
        xml = replaced(
            std::move(xml), "<w:name w:val=\"\"/>",
            "<w:name w:val=\"\"/><w:statusText w:type=\"text\" w:val=\"${user_unchecked}\"/>");
        xml = replaced(std::move(xml), "<w:name w:val=\"Check1\"/>",
                       "<w:name w:val=\"Check1\"/><w:statusText w:type=\"text\" "
                       "w:val=\"${user_checked}\"/>");
        xml = replaced(std::move(xml), "<w:id w:val=\"-1547906787\"/>",
                       "<w:tag w:val=\"${my_unchecked}\"/><w:id w:val=\"-1547906787\"/>");
        return replaced(std::move(xml), "<w:id w:val=\"-1571110297\"/>",
                        "<w:tag w:val=\"${my_checked}\"/><w:id w:val=\"-1571110297\"/>");
      });
  if (testing::missing_shared(!archive, "the corpus")) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_checkboxes": [{
    "placeholders": ["user_unchecked", "user_checked", "my_unchecked", "my_checked"],
    "values": [true, false, "true", 0]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  testing::expect_word_opens(ws.output_path, ws.template_path);
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  const auto lines = reader_lines(ws.output_path);
  const std::string ticked(TICKED), cleared(CLEARED);
  // A reader shows each box between two copies of its label, so each expected line is label,
  // state, label.
  for (const auto& line :
       {"[user unchecked]" + ticked + "[user unchecked]",
        "[user checked]" + cleared + "[user checked]", "[my unchecked]" + ticked + "[my unchecked]",
        "[my checked]" + cleared + "[my checked]"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace morvane
