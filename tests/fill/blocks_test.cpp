/*
 * Tests for block filling on WordprocessingML strings: a pair of markers ${name} … ${/name} in a
 * part is dropped, kept or copied once per item of a JSON value, and placeholders inside are
 * filled from the item. Small builders (p, body, row) assemble parts, and fill_block calls
 * replace_content_by_query_block. fill reduces a call to its text, while fault_of reduces it to
 * the error lines logged when filling stops. fill_names does the same for
 * replace_content_by_query_blocks, so the last two tests can check that filling many names on one
 * tree gives exactly the text, outcomes and stops of filling them one at a time.
 */
#include "fill/blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill/tables.hpp"
#include "json/json.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"
#include "xml/check.hpp"

namespace morvane {
namespace {

using testing::capture;
using testing::count_of;
using testing::json;
using testing::random_value;

// Puts the text into one paragraph with one run and one w:t, with no escaping, so markers and
// markup pass into the part exactly as written.
std::string p(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

std::string body(std::string_view content) {
  return "<w:body>" + std::string(content) + "</w:body>";
}

// Result of one fill: text stays empty when the part held no marker of the name (see
// GivesNothingWithoutMarkers), and outcome carries the found and risky flags the tests read.
struct Filled {
  std::optional<std::string> text;
  BlockOutcome outcome;
};

// A max_replacements of 0 fills every block of the name here
// (EveryBlockOfTheNameIsFilledUpToTheLimit gives the same text for 0 and 2). A null ids leaves id
// handling to the library.
Filled fill_block(std::string_view part, std::string_view name, const JsonValue& value,
                  std::uint64_t max_replacements = 0, FreshIds* ids = nullptr) {
  Filled filled;
  // The trailing {} value-initialises the ids field, which is then set apart so the caller's
  // FreshIds, or null, is passed through.
  BlockRequest request{"word/document.xml", name, value, max_replacements, {}};
  request.ids = ids;
  // The outcome is filled by reference alongside the returned optional text, so both are read from
  // one call.
  filled.text = replace_content_by_query_block(part, request, filled.outcome);
  return filled;
}

// The part filled, or "(nothing)".
std::string fill(std::string_view part, std::string_view name, std::string_view value,
                 std::uint64_t max_replacements = 0, FreshIds* ids = nullptr) {
  const JsonValue parsed = json(value);
  // "(nothing)" lets EXPECT_EQ compare a no-marker result with a plain string instead of an
  // optional.
  return fill_block(part, name, parsed, max_replacements, ids).text.value_or("(nothing)");
}

// Later copies leave out what the first alone keeps, and repeat the ids (which CopyIds, tested
// on its own, gives afresh).
struct FirstKeepsSingles : FreshIds {
  // Any mark whose kind is not single is written back unchanged, and single marks write nothing.
  // The copied text therefore shows where single marks were left out and whether the other ids
  // stayed as they were.
  void write(std::string& out, IdMark::Kind kind, std::string_view original) override {
    if (kind != IdMark::Kind::single) out += original;
  }
};

// The error lines (without time stamps) that filling logged before it stopped, or "(no stop)".
std::vector<std::string> fault_of(std::string_view part, std::string_view name,
                                  std::string_view value) {
  const JsonValue parsed = json(value);
  // The Filled result is discarded, because only the log and the stop flag that capture records
  // are checked.
  const auto captured = capture([&] { static_cast<void>(fill_block(part, name, parsed)); });
  // A fill that ends without stopping gives a one-line marker, so a missing stop shows up as a
  // readable mismatch.
  if (!captured.stopped) return {"(no stop)"};
  std::vector<std::string> lines;
  for (const std::string& line : testing::log_lines(captured.out)) {
    // Cuts each line just after the tag "morvane::docx ", whose 14 characters are skipped by the +
    // 14, so time stamp and prefix are gone and only the message is compared.
    lines.push_back(line.substr(line.find("morvane::docx ") + 14));
  }
  return lines;
}

// ---- What a value does
// ---------------------------------------------------------------------------

const std::string LETTER = body(p("Dear ${name},") + p("${offer}") + p("Offer ${title}: ${price}") +
                                p("${/offer}") + p("Regards"));

// The value alone decides the block: the false-like values and [] drop it, the true-like values
// and {} keep it with its placeholders unfilled, an object fills it once, and an array fills one
// copy per item.
TEST(ReplaceBlocks, EachValueDropsKeepsOrCopiesTheBlock) {
  const std::string dropped = body(p("Dear ${name},") + p("Regards"));
  const std::string kept = body(p("Dear ${name},") + p("Offer ${title}: ${price}") + p("Regards"));
  const struct {
    std::string_view value;
    std::string expected_content;
  } cases[] = {
      {"false", ""},
      {"null", ""},
      {"0", ""},
      {R"("false")", ""},
      {R"("0")", ""},
      {R"("")", ""},
      {"[]", ""},
      {"true", "<w:p><w:r><w:t>Offer ${title}: ${price}</w:t></w:r></w:p>"},
      {"1", "<w:p><w:r><w:t>Offer ${title}: ${price}</w:t></w:r></w:p>"},
      {R"("true")", "<w:p><w:r><w:t>Offer ${title}: ${price}</w:t></w:r></w:p>"},
      {R"("1")", "<w:p><w:r><w:t>Offer ${title}: ${price}</w:t></w:r></w:p>"},
      {"{}", "<w:p><w:r><w:t>Offer ${title}: ${price}</w:t></w:r></w:p>"},
      {R"({"title": "Basic", "price": 10.50})", p("Offer Basic: 10.50")},
      {R"([{"title": "Basic", "price": "10"}, {"title": "Pro"}])",
       p("Offer Basic: 10") + p("Offer Pro: ${price}")},
  };
  // Every case sits between the same "Dear" and "Regards" paragraphs, which must survive
  // untouched. For example, {"title": "Basic", "price": 10.50} gives "Offer Basic: 10.50", with
  // the number written as it stood in the JSON rather than as 10.5. In the two-item array the
  // second item has no price, so its copy keeps ${price}.
  for (const auto& c : cases) {
    EXPECT_EQ(fill(LETTER, "offer", c.value),
              body(p("Dear ${name},") + std::string(c.expected_content) + p("Regards")))
        << c.value;
  }
  // Repeats one drop case and one keep case against whole expected parts, built without the case
  // table, as a cross-check of how the table assembles its expected text.
  EXPECT_EQ(fill(LETTER, "offer", "false"), dropped);
  EXPECT_EQ(fill(LETTER, "offer", "true"), kept);
}

// Each case fills a one-item block whose only paragraph reads [${v}], so the brackets show exactly
// what was written. A bare & is escaped to &amp;, while entity references and raw markup pass
// through unchanged.
TEST(ReplaceBlocks, ValuesAreWrittenAsReplaceTextsWritesThem) {
  const std::string part = body(p("${row}") + p("[${v}]") + p("${/row}"));
  const struct {
    std::string_view item, shown;
  } cases[] = {
      {R"({"v": "R&D"})", "[R&amp;D]"},
      {R"({"v": "R&amp;D &#8364;"})", "[R&amp;D &#8364;]"},
      {R"({"v": 2.50})", "[2.50]"},
      {R"({"v": null})", "[null]"},
      {R"({"v": "<w:b/>"})", "[<w:b/>]"},
      {R"({"v": "${other}"})", "[${other}]"},
      // Switches, lists and pictures are no text: the placeholder stays for later instructions.
      {R"({"v": true})", "[${v}]"},
      {R"({"v": ["a"]})", "[${v}]"},
      {R"({"v": {"path": "logo.png"}})", "[${v}]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill(part, "row", c.item), body(p(c.shown))) << c.item;
  }
  // Text with < or a double quote sets the risky flag, and an ampersand that escaping makes valid
  // does not.
  EXPECT_TRUE(fill_block(part, "row", json(R"({"v": "a < b"})")).outcome.risky);
  EXPECT_TRUE(fill_block(part, "row", json(R"({"v": "x\"y"})")).outcome.risky);
  EXPECT_FALSE(fill_block(part, "row", json(R"({"v": "R&D"})")).outcome.risky);
  // A comment is written as it stands: "--" from a value would end it.
  const std::string commented = body(p("${row}") + "<!-- ${v} -->" + p("${v}") + p("${/row}"));
  // The same value lands in a comment and in a paragraph. Both copies hold a--b unescaped, and
  // that text is flagged risky.
  const Filled filled = fill_block(commented, "row", json(R"({"v": "a--b"})"));
  EXPECT_EQ(filled.text, body("<!-- a--b -->" + p("a--b")));
  EXPECT_TRUE(filled.outcome.risky);
}

// Each case expects two log lines: the block being filled, then the fault. Array items are counted
// from 0, so "b" is item 1, and a long offending value is cut and ends in "...".
TEST(ReplaceBlocks, ValueThatSaysNothingStops) {
  const struct {
    std::string_view value;
    std::vector<std::string> lines;
  } cases[] = {
      {R"("maybe")",
       {"Filling block offer in word/document.xml",
        "The value is none of true, false, 1, 0, \"true\", \"false\", \"1\", \"0\", \"\", null, "
        "an object or an array of objects: \"maybe\""}},
      {"2",
       {"Filling block offer in word/document.xml",
        "The value is none of true, false, 1, 0, \"true\", \"false\", \"1\", \"0\", \"\", null, "
        "an object or an array of objects: 2"}},
      {R"([{"title": "a"}, "b"])",
       {"Filling block offer in word/document.xml", "Item 1 is not an object: \"b\""}},
      {R"([[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23]])",
       {"Filling block offer in word/document.xml",
        "Item 0 is not an object: "
        "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23..."}},
  };
  for (const auto& c : cases) EXPECT_EQ(fault_of(LETTER, "offer", c.value), c.lines) << c.value;
}

// ---- Where the markers stand
// ---------------------------------------------------------------------

std::string row(std::string_view text) {
  // A row that holds one cell with a single paragraph. The cantSplit row property lets the
  // expected text show that copied rows keep their own properties.
  return "<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:tcPr/>" + p(text) + "</w:tc></w:tr>";
}

// The marker rows vanish, and the rows between them are repeated per item in order: A, costs 1, B,
// costs 2. Rows outside the markers (Item, Total) stay put.
TEST(ReplaceBlocks, RowsBetweenRowMarkersRepeat) {
  const std::string part = "<w:tbl><w:tblPr/>" + row("Item") + row("${lines}") + row("${item}") +
                           row("costs ${price}") + row("${/lines}") + row("Total") + "</w:tbl>";
  EXPECT_EQ(fill(part, "lines", R"([{"item": "A", "price": 1}, {"item": "B", "price": 2}])"),
            "<w:tbl><w:tblPr/>" + row("Item") + row("A") + row("costs 1") + row("B") +
                row("costs 2") + row("Total") + "</w:tbl>");
  EXPECT_EQ(fill(part, "lines", "false"),
            "<w:tbl><w:tblPr/>" + row("Item") + row("Total") + "</w:tbl>");
}

TEST(ReplaceBlocks, ATableLeftWithoutRowsGoes) {
  // A row block that was all the table held: readers take a table without rows for damage, so
  // the table goes, and the body keeps a paragraph.
  const std::string part = "<w:body><w:tbl><w:tblPr/>" + row("${lines}") + row("${item}") +
                           row("${/lines}") + "</w:tbl><w:sectPr/></w:body>";
  // With [] every row goes, so the table goes too. An empty paragraph takes its place before the
  // body's sectPr, which keeps a paragraph in the body.
  EXPECT_EQ(fill(part, "lines", "[]"), "<w:body><w:p></w:p><w:sectPr/></w:body>");
  EXPECT_EQ(fill(part, "lines", R"([{"item": "A"}])"),
            "<w:body><w:tbl><w:tblPr/>" + row("A") + "</w:tbl><w:sectPr/></w:body>");
}

// A paragraph whose whole text is the value gets xml:space="preserve", so readers keep the edge
// spaces. Inside "[...]" the text no longer begins or ends with a space, and the plain p form is
// expected.
TEST(ReplaceBlocks, AValueThatBeginsOrEndsWithASpaceKeepsIt) {
  EXPECT_EQ(fill(body(p("${a}") + p("${x}") + p("${/a}")), "a", R"({"x": " padded "})"),
            body("<w:p><w:r><w:t xml:space=\"preserve\"> padded </w:t></w:r></w:p>"));
  EXPECT_EQ(fill(body(p("${a}") + p("[${x}]") + p("${/a}")), "a", R"({"x": " padded "})"),
            body(p("[ padded ]")));
}

// Three layouts of a phrase block inside one paragraph. Each expects the text before the opening
// marker and after the closing marker to stay in runs of its own formatting, and each copy to
// repeat the runs (and the hyperlink) between the markers.
TEST(ReplaceBlocks, PhraseKeepsTheRunsAroundItsMarkers) {
  const std::string bold = "<w:rPr><w:b/></w:rPr>";
  const auto run = [](std::string_view properties, std::string_view text) {
    return "<w:r>" + std::string(properties) + "<w:t xml:space=\"preserve\">" + std::string(text) +
           "</w:t></w:r>";
  };
  const auto paragraph = [](std::string_view runs) {
    return "<w:p><w:pPr><w:jc w:val=\"both\"/></w:pPr>" + std::string(runs) + "</w:p>";
  };
  const struct {
    std::string_view name;
    std::string part, dropped, twice;
  } cases[] = {
      {"both markers in one text", paragraph(run("", "Pay now${late} plus ${fee}${/late}.")),
       paragraph(run("", "Pay now") + run("", ".")),
       paragraph(run("", "Pay now") + run("", " plus 5") + run("", " plus 6") + run("", "."))},
      {"markers in runs of their own formatting",
       paragraph(run("", "Pay ") + run(bold, "${late}late fee ${fee}") + run("", " more${/late}!")),
       paragraph(run("", "Pay ") + run("", "!")),
       paragraph(run("", "Pay ") + run(bold, "late fee 5") + run("", " more") +
                 run(bold, "late fee 6") + run("", " more") + run("", "!"))},
      {"a marker inside a hyperlink, the other outside",
       paragraph("<w:hyperlink r:id=\"rId5\">" + run("", "see ${late}terms") + "</w:hyperlink>" +
                 run("", " and ${fee}${/late} end")),
       paragraph("<w:hyperlink r:id=\"rId5\">" + run("", "see ") + "</w:hyperlink>" +
                 run("", " end")),
       paragraph("<w:hyperlink r:id=\"rId5\">" + run("", "see ") + "</w:hyperlink>" +
                 "<w:hyperlink r:id=\"rId5\">" + run("", "terms") + "</w:hyperlink>" +
                 run("", " and 5") + "<w:hyperlink r:id=\"rId5\">" + run("", "terms") +
                 "</w:hyperlink>" + run("", " and 6") + run("", " end"))},
  };
  // The value false gives the dropped layout, and a two-item array gives the doubled layout with
  // fees 5 and 6.
  for (const auto& c : cases) {
    EXPECT_EQ(fill(c.part, "late", "false"), c.dropped) << c.name;
    EXPECT_EQ(fill(c.part, "late", R"([{"fee": 5}, {"fee": 6}])"), c.twice) << c.name;
  }
}

// Splitting one w:t at the markers gives three runs. Only the pieces that begin or end with a
// space ("Total ", " due") get xml:space="preserve", and the middle piece "incl. VAT" gets none.
TEST(ReplaceBlocks, SplitTextKeepsItsSpaces) {
  const std::string part = "<w:p><w:r><w:t>Total ${vat}incl. VAT${/vat} due</w:t></w:r></w:p>";
  EXPECT_EQ(fill(part, "vat", "true"),
            "<w:p><w:r><w:t xml:space=\"preserve\">Total </w:t></w:r><w:r><w:t>incl. VAT</w:t>"
            "</w:r><w:r><w:t xml:space=\"preserve\"> due</w:t></w:r></w:p>");
}

// Cells, text boxes and content controls need at least one paragraph. When a block was all they
// held, one paragraph stays behind, using the closing marker paragraph's pPr where it had one (the
// right-justified cell) or an empty pPr otherwise.
TEST(ReplaceBlocks, BlocksInCellsTextBoxesAndNotesKeepAParagraph) {
  const std::string cell_part = "<w:tbl><w:tr><w:tc><w:tcPr/>" + p("${x}") + p("only") +
                                "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>${/x}</w:t>"
                                "</w:r></w:p></w:tc></w:tr></w:tbl>";
  // With false the cell's paragraphs are all inside the block, so the closing marker's paragraph
  // stays with its pPr and loses its run.
  EXPECT_EQ(fill(cell_part, "x", "false"),
            "<w:tbl><w:tr><w:tc><w:tcPr/><w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr></w:p></w:tc>"
            "</w:tr></w:tbl>");
  // With true the content between the markers already provides a paragraph, so both marker
  // paragraphs go and no extra paragraph is added.
  EXPECT_EQ(fill(cell_part, "x", "true"),
            "<w:tbl><w:tr><w:tc><w:tcPr/>" + p("only") + "</w:tc></w:tr></w:tbl>");
  const auto text_box = [](std::string_view content) {
    return "<w:p><w:r><w:pict><v:shape><v:textbox><w:txbxContent>" + std::string(content) +
           "</w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>";
  };
  EXPECT_EQ(fill(body(text_box(p("${x}") + p("a") + p("${/x}"))), "x", "[]"),
            body(text_box("<w:p><w:pPr/></w:p>")));
  EXPECT_EQ(fill(body("<w:sdt><w:sdtContent>" + p("${x}") + p("a") + p("${/x}") +
                      "</w:sdtContent></w:sdt>"),
                 "x", "false"),
            body("<w:sdt><w:sdtContent><w:p><w:pPr/></w:p></w:sdtContent></w:sdt>"));
  // A paragraph that stays is enough; so is one of a nested block that stays.
  EXPECT_EQ(fill(body(p("${x}") + p("a") + p("${/x}") + p("b")), "x", "0"), body(p("b")));
  // The inner block y is dropped and the outer x is then empty, so the body would keep only its
  // sectPr. A paragraph with an empty pPr is put before it.
  EXPECT_EQ(fill(body(p("${x}") + p("${y}") + p("a") + p("${/y}") + p("${/x}") + "<w:sectPr/>"),
                 "x", R"({"y": false})"),
            body("<w:p><w:pPr/></w:p><w:sectPr/>"));
  EXPECT_EQ(
      fill(body(p("${x}") + p("${y}") + p("a") + p("${/y}") + p("${/x}")), "x", R"({"y": true})"),
      body(p("a")));
}

// The closing marker's paragraph carries a landscape sectPr in its pPr, which ends a section. That
// paragraph stays as an empty section break, after the copies or where the dropped block stood.
TEST(ReplaceBlocks, MarkerThatEndsASectionLeavesItsSectionBreak) {
  const std::string landscape =
      "<w:pPr><w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>"
      "</w:sectPr></w:pPr>";
  const std::string part =
      body(p("Portrait") + p("${x}") + p("Wide ${n}") + "<w:p>" + landscape +
           "<w:r><w:t>${/x}</w:t></w:r></w:p>" + p("Portrait again") + "<w:sectPr/>");
  const std::string section_break = "<w:p>" + landscape + "</w:p>";
  EXPECT_EQ(fill(part, "x", "false"),
            body(p("Portrait") + section_break + p("Portrait again") + "<w:sectPr/>"));
  EXPECT_EQ(fill(part, "x", R"([{"n": 1}, {"n": 2}])"),
            body(p("Portrait") + p("Wide 1") + p("Wide 2") + section_break + p("Portrait again") +
                 "<w:sectPr/>"));
}

// Fault: a marker paragraph that also held a page break, a picture or a bookmark start lost it
// silently with the marker, even when the block was kept (the bookmark's end was left alone).
TEST(ReplaceBlocks, AMarkerParagraphOrRowKeepsWhatItHoldsBesidesItsMarker) {
  // Each case gives the part, what must stay before the block's place and what must stay after it.
  // The kept and dropped expectations below are built from these.
  const std::string page_break = "<w:r><w:br w:type=\"page\"/></w:r>";
  const std::string start = "<w:bookmarkStart w:id=\"0\" w:name=\"b\"/>";
  const std::string end = "<w:p><w:r><w:t>after</w:t></w:r><w:bookmarkEnd w:id=\"0\"/></w:p>";
  const struct {
    std::string_view name;
    std::string part, left_before, left_after;
  } cases[] = {
      {"a page break after the opening marker",
       "<w:p><w:r><w:t>${x}</w:t></w:r>" + page_break + "</w:p>" + p("in") + p("${/x}"),
       "<w:p><w:r/>" + page_break + "</w:p>", ""},
      {"a bookmark's start in the closing marker",
       p("${x}") + p("in") + "<w:p>" + start + "<w:r><w:t>${/x}</w:t></w:r></w:p>" + end, "",
       start + end},
      {"a field in a marker row",
       "<w:tbl>" + row("${x}") + row("in") + "<w:tr><w:tc>" + p("${/x}") +
           "</w:tc><w:tc><w:p><w:fldSimple w:instr=\"PAGE\"/></w:p>" +
           "</w:tc></w:tr><w:tr><w:tc>" + p("last") + "</w:tc></w:tr></w:tbl>",
       "<w:tbl>",
       "<w:tr><w:tc><w:p><w:r/></w:p></w:tc><w:tc><w:p><w:fldSimple w:instr=\"PAGE\"/>"
       "</w:p></w:tc></w:tr><w:tr><w:tc>" +
           p("last") + "</w:tc></w:tr></w:tbl>"},
  };
  for (const auto& c : cases) {
    // Only the row case names a "row", which switches the kept content from a paragraph to the
    // table row "in".
    const std::string kept =
        body(c.left_before + (c.name.find("row") != std::string_view::npos ? row("in") : p("in")) +
             c.left_after);
    const std::string dropped = body(c.left_before + c.left_after);
    EXPECT_EQ(fill(body(c.part), "x", "true"), kept) << c.name;
    EXPECT_EQ(fill(body(c.part), "x", "false"), dropped) << c.name;
  }
}

// Fault: a dropped block took range marks whose partners stood outside it, leaving those alone.
TEST(ReplaceBlocks, ADroppedBlockLeavesTheMarksWhosePartnersStandOutsideIt) {
  // Bookmark 1 starts and ends inside the block, so it goes with it. Bookmark 2 and comment 4 each
  // have one partner outside, so their marks inside are moved out to the body, and the comment
  // reference keeps a paragraph of its own.
  const std::string part =
      body("<w:p><w:commentRangeStart w:id=\"4\"/><w:r><w:t>before</w:t></w:r></w:p>" + p("${x}") +
           "<w:p><w:bookmarkStart w:id=\"1\" w:name=\"inside\"/><w:r><w:t>in</w:t></w:r>"
           "<w:bookmarkEnd w:id=\"1\"/><w:bookmarkStart w:id=\"2\" w:name=\"out\"/>"
           "<w:commentRangeEnd w:id=\"4\"/><w:r><w:commentReference w:id=\"4\"/></w:r></w:p>" +
           p("${/x}") + "<w:p><w:bookmarkEnd w:id=\"2\"/></w:p>");
  EXPECT_EQ(fill(part, "x", "false"),
            body("<w:p><w:commentRangeStart w:id=\"4\"/><w:r><w:t>before</w:t></w:r></w:p>"
                 "<w:bookmarkStart w:id=\"2\" w:name=\"out\"/><w:commentRangeEnd w:id=\"4\"/>"
                 "<w:p><w:r><w:commentReference w:id=\"4\"/></w:r></w:p>"
                 "<w:p><w:bookmarkEnd w:id=\"2\"/></w:p>"));
}

// Fault: a phrase block across a content control split it in two that had the same id and the
// same data binding.
TEST(ReplaceBlocks, AContentControlSplitByAPhraseKeepsItsIdAndBindingOnce) {
  // The content control with id 5 and a data binding holds the opening marker, while the closing
  // marker stands in a later run outside it. The phrase therefore cuts the control.
  const std::string part =
      "<w:p><w:sdt><w:sdtPr><w:id w:val=\"5\"/><w:dataBinding w:xpath=\"/a\"/></w:sdtPr>"
      "<w:sdtContent><w:r><w:t>A ${x}B</w:t></w:r></w:sdtContent></w:sdt><w:r><w:t>C${/x} D</w:t>"
      "</w:r></w:p>";
  // Kept, the control is split into two w:sdt, and the id and binding must still appear once.
  // Dropped, one w:sdt remains.
  for (const std::string_view value : {"true", "false"}) {
    const std::string filled = fill(part, "x", value);
    EXPECT_EQ(count_of(filled, "<w:id "), 1u) << filled;
    EXPECT_EQ(count_of(filled, "<w:dataBinding "), 1u) << filled;
    EXPECT_EQ(count_of(filled, "<w:sdt>"), value == "true" ? 2u : 1u) << filled;
  }
}

// The body's own section properties stand once, however often a block around them is copied, and
// stay where the block is dropped (a template that holds them before its end keeps that fault,
// and no more).
TEST(ReplaceBlocks, TheBodysSectionPropertiesInABlockStandOnce) {
  // A sectPr that stands directly in the body but inside the block, before the closing marker.
  const std::string section = "<w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr>";
  const std::string part = body(p("${x}") + p("a") + section + p("${/x}") + p("end"));
  FirstKeepsSingles ids;
  // FirstKeepsSingles writes the single marks of the later copies as nothing. With two items the
  // section properties appear only after the first "a".
  EXPECT_EQ(fill(part, "x", "[{}, {}]", 0, &ids), body(p("a") + section + p("a") + p("end")));
  // Dropped, the block's content goes but the body's sectPr stays in its place before "end".
  EXPECT_EQ(fill(part, "x", "false"), body(section + p("end")));
}

TEST(ReplaceBlocks, EveryBlockOfTheNameIsFilledUpToTheLimit) {
  const std::string part =
      body(p("${x}") + p("one") + p("${/x}") + p("mid") + p("${x}") + p("two") + p("${/x}"));
  // The two blocks share a name and both are dropped. A limit of 1 stops after the first, leaving
  // the second untouched, and a limit of 2 reaches both.
  EXPECT_EQ(fill(part, "x", "false"), body(p("mid")));
  EXPECT_EQ(fill(part, "x", "false", 1), body(p("mid") + p("${x}") + p("two") + p("${/x}")));
  EXPECT_EQ(fill(part, "x", "false", 2), body(p("mid")));
}

TEST(ReplaceBlocks, GivesNothingWithoutMarkers) {
  // Markers of another name do not count, so nothing is returned.
  EXPECT_EQ(fill(body(p("${y}") + p("${/y}")), "x", "true"), "(nothing)");
  // A marker outside the text a reader sees (here a content control's tag) is no marker.
  EXPECT_EQ(fill(body("<w:sdt><w:sdtPr><w:tag w:val=\"${x}\"/></w:sdtPr></w:sdt>" + p("${/y}")),
                 "x", "true"),
            "(nothing)");
  // Without markers the outcome reports found as false.
  EXPECT_FALSE(fill_block(body(p("a")), "x", json("true")).outcome.found);
}

// ---- Nesting
// ---------------------------------------------------------------------------------------

TEST(ReplaceBlocks, NestsThreeLevelsAndLooksUpEnclosingItems) {
  // Placeholders are looked up first in the innermost item and then in the enclosing ones. Unknown
  // names stay as they are, as ${unknown} shows.
  const std::string part =
      body(p("${offers}") + p("== ${title} ==") + p("${features}") + p("${name} of ${title}") +
           p("${notes}") + p("${text} (${name}, ${title}, ${currency}, ${unknown})") +
           p("${/notes}") + p("${/features}") + p("${/offers}"));
  const std::string data = R"([
    {"title": "Basic", "currency": "EUR",
     "features": [{"name": "Email", "notes": [{"text": "n1"}, {"text": "n2"}]},
                  {"name": "Chat", "notes": false}]},
    {"title": "Pro", "currency": "USD",
     "features": [{"name": "Phone", "title": "Phone line", "notes": {"text": "n3"}}]}])";
  // "Phone" carries its own title, "Phone line", which hides the offer's "Pro". Notes given as an
  // object act as one item, and notes false drop their block.
  EXPECT_EQ(fill(part, "offers", data),
            body(p("== Basic ==") + p("Email of Basic") + p("n1 (Email, Basic, EUR, ${unknown})") +
                 p("n2 (Email, Basic, EUR, ${unknown})") + p("Chat of Basic") + p("== Pro ==") +
                 p("Phone of Phone line") + p("n3 (Phone, Phone line, USD, ${unknown})")));
}

TEST(ReplaceBlocks, NestedBlockThatNoItemNamesStaysFilled) {
  // No item names b, so the block b and its markers stay in each copy, with ${x} inside it filled
  // from the enclosing item (1, then 2).
  const std::string part =
      body(p("${a}") + p("${b}") + p("${x} in b") + p("${/b}") + p("${x}") + p("${/a}"));
  EXPECT_EQ(fill(part, "a", R"([{"x": 1}, {"x": 2}])"),
            body(p("${b}") + p("1 in b") + p("${/b}") + p("1") + p("${b}") + p("2 in b") +
                 p("${/b}") + p("2")));
  // With true nothing is filled and nested blocks stay as they are.
  EXPECT_EQ(fill(part, "a", "true"), body(p("${b}") + p("${x} in b") + p("${/b}") + p("${x}")));
}

// The inner block has the outer's name, and each outer item's own "part" value decides it: two
// sub-items for A, false for B.
TEST(ReplaceBlocks, ABlockNestedInOneOfItsNameIsFilledFromTheItem) {
  const std::string part = body(p("${part}") + p("${title}") + p("${part}") + p("- ${title}") +
                                p("${/part}") + p("${/part}"));
  EXPECT_EQ(fill(part, "part", R"([{"title": "A", "part": [{"title": "A.1"}, {"title": "A.2"}]},
                                   {"title": "B", "part": false}])"),
            body(p("A") + p("- A.1") + p("- A.2") + p("B")));
}

// The label names the nested block by its path through the items, such as offers[1].features. The
// first offer's empty features pass, and 7 is item 1 of the second offer's features.
TEST(ReplaceBlocks, NestedValueThatSaysNothingNamesItsPath) {
  const std::string part =
      body(p("${offers}") + p("${features}") + p("${name}") + p("${/features}") + p("${/offers}"));
  EXPECT_EQ(fault_of(part, "offers", R"([{"features": []}, {"features": [{"name": 1}, 7]}])"),
            (std::vector<std::string>{"Filling block offers[1].features in word/document.xml",
                                      "Item 1 is not an object: 7"}));
  EXPECT_EQ(fault_of(part, "offers", R"([{"features": "yes"}])"),
            (std::vector<std::string>{
                "Filling block offers[0].features in word/document.xml",
                "The value is none of true, false, 1, 0, \"true\", \"false\", \"1\", \"0\", \"\", "
                "null, an object or an array of objects: \"yes\""}));
}

// ---- Template faults
// ------------------------------------------------------------------------------

TEST(ReplaceBlocks, TemplateFaultsStopNamingBlockPartAndFault) {
  // A closing marker alone in a table cell paragraph, paired below with an opening marker in a
  // body paragraph, so the two stand in different kinds of places.
  const std::string in_cell = "<w:tbl><w:tr><w:tc>" + p("${/x}") + "</w:tc></w:tr></w:tbl>";
  const struct {
    std::string part;
    std::string fault;
  } cases[] = {
      {body(p("${x}") + p("a")), "The opening marker ${x} has no closing marker ${/x}"},
      {body(p("${x}") + p("${x}") + p("${/x}")),
       "The opening marker ${x} has no closing marker ${/x}"},
      {body(p("${/x}") + p("${x}")),
       "The closing marker ${/x} comes before its opening marker ${x}"},
      {body(p("${x}") + p("${y}") + p("${/x}") + p("${/y}")),
       "Blocks x and y cross: ${y} stands inside x and ${/y} after it"},
      {body(p("${y}") + p("${x}") + p("${/y}") + p("${/x}")),
       "Blocks x and y cross: ${y} stands before ${x} and ${/y} inside x"},
      {body(p("${x}") + p("${y}") + p("${z}") + p("${/y}") + p("${/z}") + p("${/x}")),
       "Blocks y and z cross: ${z} stands inside y and ${/y} before ${/z}"},
      {body(p("${x}") + p("${/z}") + p("${/x}") + p("${z}")),
       "The closing marker ${/z} comes before its opening marker ${z}"},
      {body(p("${/y}") + p("${x}") + p("${y}") + p("${/x}")),
       "The opening marker ${y} has no closing marker ${/y}"},
      {body(p("${x}") + in_cell),
       "The markers ${x} and ${/x} must each stand alone in a paragraph of one parent, each alone "
       "in a row of one table, or both in one paragraph; ${x} stands alone in a paragraph of a "
       "w:body, ${/x} alone in a table row"},
      {body(p("a ${x}") + p("${/x}")),
       "The markers ${x} and ${/x} must each stand alone in a paragraph of one parent, each alone "
       "in a row of one table, or both in one paragraph; ${x} stands in a paragraph with other "
       "text, ${/x} alone in a paragraph of a w:body"},
  };
  // Every template fault stops with the block label and one fault line, whatever the value. Here
  // the value is true.
  for (const auto& c : cases) {
    EXPECT_EQ(fault_of(c.part, "x", "true"),
              (std::vector<std::string>{"Filling block x in word/document.xml", c.fault}))
        << c.part;
  }
}

TEST(ReplaceBlocks, BlocksNestedTooDeepStop) {
  std::string content;
  // MAX_BLOCK_DEPTH + 1 openers, then as many closers, nest one level deeper than the limit
  // allows. The stop names the opening marker where the limit is passed.
  for (std::size_t i = 0; i <= MAX_BLOCK_DEPTH; ++i) content += p("${x}");
  for (std::size_t i = 0; i <= MAX_BLOCK_DEPTH; ++i) content += p("${/x}");
  EXPECT_EQ(fault_of(body(content), "x", "true"),
            (std::vector<std::string>{"Filling block x in word/document.xml",
                                      "Blocks nest deeper than 100 levels at ${x}"}));
}

// ---- Composition
// -----------------------------------------------------------------------------------

TEST(ReplaceBlocks, TablesInCopiesAreFilledByALaterInstruction) {
  // Each copy of the offers block carries its own table with a ${item} row, left unfilled by the
  // block fill.
  const std::string table = "<w:tbl><w:tblPr/>" + row("${item}") + "</w:tbl>";
  const std::string part = body(p("${offers}") + p("${title}") + table + p("${/offers}"));
  const std::string copied = fill(part, "offers", R"([{"title": "A"}, {"title": "B"}])");
  const std::string filled = "<w:tbl><w:tblPr/>" + row("x") + row("y") + "</w:tbl>";
  // The table instruction then fills the ${item} row in both copies with the rows x and y. The
  // block fill has therefore left tables it copied in a shape the table instruction still finds.
  EXPECT_EQ(replace_content_by_query_table(copied, "//w:tbl/w:tr", {"${item}"},
                                           json(R"([["x", "y"]])"), 0),
            body(p("A") + filled + p("B") + filled));
}

// Whatever the values, a part that the fill leaves unreadable is one it marked for the check.
TEST(ReplaceBlocks, OnlyRiskyValuesCanBreakThePart) {
  // Mixes the places where values end up: a CDATA section, an XML comment, a row block, a phrase
  // block c in one text, and a body sectPr.
  std::string part =
      body(p("${a}") + p("<![CDATA[x]]>${v} and ${w}") + "<!--${w}-->" + "<w:tbl>" + row("${b}") +
           row("[${v}|${w}]") + row("${/b}") + "</w:tbl>" +
           "<w:p><w:r><w:t>${c}(${v})${/c}</w:t></w:r></w:p>" + p("${/a}") + "<w:sectPr/>");
  // Puts the namespace declaration right after "<w:body", which is 7 characters long, so the tag
  // reads <w:body xmlns:w="urn:w"> when the strict check parses it.
  part.insert(std::string_view("<w:body").size(), " xmlns:w=\"urn:w\"");  // the check binds it
  // A fixed seed makes the 300 trials repeat the same values on every run.
  std::mt19937 random(20261213);
  for (int trial = 0; trial < 300; ++trial) {
    const auto item = [&] {
      JsonValue::Object members = {{"v", random_value(random)}, {"w", random_value(random)}};
      // Half the items carry c as a boolean, so the phrase block is sometimes kept, sometimes
      // dropped and sometimes left unnamed.
      if (random() % 2 == 0) members.push_back({"c", JsonValue::make_boolean(random() % 2 == 0)});
      JsonValue::Array inner;
      // b gets 0 to 2 inner items, each with a random v.
      for (unsigned n = random() % 3; n > 0; --n) {
        inner.push_back(JsonValue::make_object({{"v", random_value(random)}}));
      }
      members.push_back({"b", JsonValue::make_array(std::move(inner))});
      return JsonValue::make_object(std::move(members));
    };
    JsonValue::Array items;
    // The outer array holds 0 to 3 items, so the whole block is often dropped.
    for (unsigned n = random() % 4; n > 0; --n) items.push_back(item());
    const JsonValue value = JsonValue::make_array(std::move(items));
    const Filled filled = fill_block(part, "a", value);
    ASSERT_TRUE(filled.text.has_value());
    // Only fills not flagged risky must parse as strict XML, and the failing value is printed as
    // compact JSON.
    if (!filled.outcome.risky) {
      EXPECT_EQ(strict_xml_error(*filled.text), std::nullopt) << to_compact_json(value);
    }
  }
}

// The names of one instruction filled by replace_content_by_query_blocks, on one tree where it may
// or `plainly` one at a time: the text (or the lines of the stop) and what each name found.
std::string fill_names(std::string_view part,
                       const std::vector<std::pair<std::string, JsonValue>>& names,
                       std::uint64_t max_replacements, bool plainly) {
  // Every request gets the same part path and limit, so only name and value differ between
  // requests.
  std::vector<BlockRequest> requests;
  for (const auto& [name, value] : names) {
    requests.push_back({"word/document.xml", name, value, max_replacements, {}});
  }
  std::vector<BlockOutcome> outcomes;
  std::optional<std::string> text;
  const auto captured =
      capture([&] { text = replace_content_by_query_blocks(part, requests, outcomes, plainly); });
  std::string result;
  // A stop gives its log lines under a "stop:" heading. Both sides of a comparison must therefore
  // stop with the same messages, not just both stop.
  if (captured.stopped) {
    for (const std::string& line : testing::log_lines(captured.out)) result += line + "\n";
    return "stop:\n" + result;
  }
  result = text.value_or("(nothing)") + "\n";
  // One line per request: "found" or "-", followed by " risky" when flagged. Outcomes are compared
  // as well as the bytes.
  for (const BlockOutcome& outcome : outcomes) {
    result += outcome.found ? "found" : "-";
    result += outcome.risky ? " risky\n" : "\n";
  }
  return result;
}

// The fast path against the plain way: the names filled on one tree give the bytes, outcomes and
// stops of each name filled on the text the one before gave.
TEST(ReplaceBlocks, ManyNamesOnOneTreeGiveTheBytesOfOneAtATime) {
  // Each listed part is filled with every row of values, every list of names and the limits 0 and
  // 1, once on one tree and once name by name. That makes 17 parts × 11 value rows × 5 name lists
  // × 2 limits = 1870 comparisons.
  const std::string cell_open = "<w:tbl><w:tr><w:tc><w:tcPr/>",
                    cell_close = "</w:tc></w:tr></w:tbl>";
  const std::string parts[] = {
      // apart, with text between
      body(p("${a}") + p("A ${v}") + p("${/a}") + p("mid") + p("${b}") + p("B ${v}") + p("${/b}")),
      // one inside the other, both ways round
      body(p("${a}") + p("${b}") + p("in ${v}") + p("${/b}") + p("${/a}") + p("after")),
      body(p("${b}") + p("${a}") + p("in ${v}") + p("${/a}") + p("${/b}") + p("after")),
      // a cell that holds nothing but the two blocks: the last one keeps a paragraph
      body(cell_open + p("${a}") + p("x ${v}") + p("${/a}") + p("${b}") + p("y") + p("${/b}") +
           cell_close + p("")),
      body(cell_open + p("${a}") + "<w:tbl><w:tr><w:tc>" + p("t") + "</w:tc></w:tr></w:tbl>" +
           p("${/a}") + p("${b}") + p("y") + p("${/b}") + cell_close + p("")),
      // phrases in one text, and a phrase beside the other's marker
      body("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>${a}x ${v}${/a} ${b}y${/b}!</w:t></w:r></w:p>"),
      body(p("${b} ${a}x${/a}") + p("inside") + p("${/b}")),
      body(p("${a}") + p("z") + p("${/a}${b}") + p("q") + p("${/b}")),
      // rows of one table
      body("<w:tbl>" + row("${a}") + row("A ${v}") + row("${/a}") + row("${b}") + row("B") +
           row("${/b}") + "</w:tbl>" + p("")),
      body("<w:tbl>" + row("${a}") + row("A") + row("${/a}") + "</w:tbl>" + p("${b}") + p("B") +
           p("${/b}")),
      // blocks that cross, and markers left open
      body(p("${a}") + p("${b}") + p("${/a}") + p("${/b}")),
      body(p("${b}") + p("${a}") + p("${/b}") + p("${/a}")),
      body(p("${a}") + p("x") + p("${/a}") + p("${b}")),
      // a closing marker that only a block holds decides what later tokens are
      body(p("${q}") + p("${a}") + p("${/q}") + p("${/a}") + p("${b}") + p("${q}") + p("x") +
           p("${/b}")),
      // a block that no item names, inside one of the names
      body(p("${a}") + p("${c}") + p("c ${v}") + p("${/c}") + p("${/a}") + p("${b}") + p("${/b}")),
      // texts that join when written and read back
      body("<w:p><w:r><w:t>${<![CDATA[b}]]></w:t></w:r></w:p>" + p("${a}") + p("${/a}") + p("x") +
           "<w:p><w:r><w:t>${/<![CDATA[b}]]></w:t></w:r></w:p>"),
      // marker paragraphs that end sections
      body("<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>${a}</w:t></w:r></w:p>" + p("x") + p("${/a}") +
           p("${b}") + "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>${/b}</w:t></w:r></w:p>"),
  };
  // Each row gives the values for a, b and every other name, in that order.
  const std::string values[][3] = {
      {"true", "true", "true"},
      {"false", "true", "[]"},
      {R"({"v": "1"})", R"([{"v": "2"}, {"v": "3"}])", R"({"v": "c"})"},
      {"false", "false", "false"},
      // values that hold markers of the other names, or what reads back as one
      {R"({"v": "${b}"})", R"({"v": "x"})", "true"},
      {R"([{"v": "${/b}"}, {"v": "${/q}"}])", "true", "true"},
      {R"({"v": "&#36;{b}"})", "true", "true"},
      {R"({"v": "${/"})", R"({"v": "b}"})", "true"},
      // values that could break the markup, and spaces kept
      {R"({"v": "<w:b/>"})", R"([{"v": " a "}])", R"({"v": "\"q\""})"},
      {R"({"c": [{"v": "n"}]})", "true", R"({"v": "q"})"},
      {R"("yes")", "true", "true"},
  };
  for (const std::string& part : parts) {
    for (const auto& value : values) {
      // The lists include a name asked twice (a, a, b), a name the parts never hold (x, y), and c,
      // which the parts hold only inside a.
      for (const std::vector<std::string>& names : {std::vector<std::string>{"a", "b"},
                                                    {"b", "a"},
                                                    {"a", "c", "b"},
                                                    {"a", "a", "b"},
                                                    {"x", "b", "y"}}) {
        std::vector<std::pair<std::string, JsonValue>> asked;
        for (std::size_t i = 0; i < names.size(); ++i) {
          // a takes value[0], b value[1] and every other name value[2]. For {"x", "b", "y"} both x
          // and y get value[2].
          asked.emplace_back(names[i], json(value[names[i] == "a" ? 0 : names[i] == "b" ? 1 : 2]));
        }
        for (const std::uint64_t max_replacements : {0, 1}) {
          EXPECT_EQ(fill_names(part, asked, max_replacements, false),
                    fill_names(part, asked, max_replacements, true))
              << part << "\n"
              << value[0] << " " << value[1] << " " << value[2] << " " << names.size() << " "
              << max_replacements;
        }
      }
    }
  }
}

// The same on random parts made of markers, text and tables, with random values.
TEST(ReplaceBlocks, ManyNamesOnOneTreeGiveTheBytesOfOneAtATimeOnRandomParts) {
  // A second fixed seed, so the 400 random parts and values are the same on every run.
  std::mt19937 random(20261214);
  const std::string names[] = {"a", "b", "c", "q"};
  for (int trial = 0; trial < 400; ++trial) {
    std::string content;
    const auto name = [&] { return names[random() % 4]; };
    // Each part has 2 to 11 pieces. Openers and closers alone are each picked with a chance of 2
    // in 10, and the rest are phrases, marker rows, cell blocks and markers mixed with text.
    for (unsigned pieces = 2 + random() % 10; pieces > 0; --pieces) {
      switch (random() % 10) {
        case 0:
        case 1:
          content += p("${" + name() + "}");
          break;
        case 2:
        case 3:
          content += p("${/" + name() + "}");
          break;
        case 4:
          content += p("text ${v} ${" + name() + "}");
          break;
        case 5: {
          const std::string n = name();
          content += p("${" + n + "}in ${v}${/" + n + "} ${w}");
          break;
        }
        case 6:
          // The opening and closing rows draw their names separately, so unmatched and crossed
          // markers appear too.
          content += "<w:tbl>" + row("${" + name() + "}") + row("r ${v}") +
                     row("${/" + name() + "}") + "</w:tbl>";
          break;
        case 7: {
          const std::string n = name(), m = name();
          content += p("${" + n + "}x${/" + n + "}${" + m + "}y ${v}${/" + m + "}");
          break;
        }
        case 8: {
          const std::string n = name();
          content += "<w:tbl><w:tr><w:tc>" + p("${" + n + "}") + p("c ${v}") + p("${/" + n + "}") +
                     "</w:tc></w:tr></w:tbl>";
          break;
        }
        default:
          // A cell holding an opener and a closer whose names are drawn separately.
          content += "<w:tbl><w:tr><w:tc>" + p("${" + name() + "}") + p("${/" + name() + "}") +
                     "</w:tc></w:tr></w:tbl>";
      }
    }
    // The closing "end" paragraph means a dropped block never leaves the body without a paragraph.
    const std::string part = body(content + p("end"));
    std::vector<std::pair<std::string, JsonValue>> asked;
    // One to four requests, with names drawn with repeats allowed. Their values are booleans,
    // objects, arrays of up to two objects or any random value, so stops are compared as well.
    for (unsigned n = 1 + random() % 4; n > 0; --n) {
      JsonValue value;
      switch (random() % 4) {
        case 0:
          value = JsonValue::make_boolean(random() % 2 == 0);
          break;
        case 1:
          value =
              JsonValue::make_object({{"v", random_value(random)}, {"w", random_value(random)}});
          break;
        case 2: {
          JsonValue::Array items;
          for (unsigned k = random() % 3; k > 0; --k) {
            items.push_back(JsonValue::make_object({{"v", random_value(random)}}));
          }
          value = JsonValue::make_array(std::move(items));
          break;
        }
        default:
          value = random_value(random);
      }
      asked.emplace_back(name(), std::move(value));
    }
    const std::uint64_t max_replacements = random() % 3;
    // ASSERT ends the test at the first mismatch and prints the trial number and the part, so the
    // case can be rebuilt from the fixed seed.
    ASSERT_EQ(fill_names(part, asked, max_replacements, false),
              fill_names(part, asked, max_replacements, true))
        << "trial " << trial << "\n"
        << part;
  }
}

}  // namespace
}  // namespace morvane
