#include "fill/values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"
#include "xml/check.hpp"

namespace morvane {
namespace {

using testing::capture;
using testing::document_xml;
using testing::json;

std::string p(std::string_view text) {
  return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>";
}

// What a fill of the body with one values object made of it, or the stop's error lines.
struct BodyFill {
  std::string body;
  std::vector<std::string> problems;
};

std::string body_of(const std::string& document) {
  const std::size_t begin = document.find("<w:body>");
  const std::size_t end = document.rfind("</w:body>");
  if (begin == std::string::npos || end == std::string::npos) return document;
  return document.substr(begin + 8, end - begin - 8);
}

// A fill that stops gives "(stop)" and its log lines as the body.
BodyFill fill_body(std::string_view body, std::string_view values) {
  DocxPackage package = testing::package_of({{"word/document.xml", document_xml(body)}});
  const JsonValue parsed = json(values);
  const std::vector<ValuesLayer> layers = {{&parsed, "values.json", {}}};
  ValuesLeft left;
  Problems problems;
  const auto captured = capture([&] {
    fill_values(package, layers, left, problems);
    finish_values(package, left, "values.json", problems);
  });
  if (captured.stopped) return {"(stop) " + captured.out + captured.stop_message, {}};
  return {body_of(testing::part(package, "word/document.xml")), problems.lines()};
}

struct Case {
  std::string_view body, values, expected;
};

void expect_fills(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const BodyFill filled = fill_body(c.body, c.values);
    EXPECT_EQ(filled.body, c.expected) << c.body << " with " << c.values;
    EXPECT_EQ(filled.problems, std::vector<std::string>{}) << c.body << " with " << c.values;
  }
}

TEST(Values, TextGoesInAsTextNeverAsMarkup) {
  const std::string styled = "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>${address}</w:t></w:r></w:p>";
  expect_fills({
      {p("Dear ${name} of ${city.name}"),
       R"({"name": "A <b> & 'c' \"d\"", "city": {"name": "Leeds"}})",
       p("Dear A &lt;b&gt; &amp; &apos;c&apos; &quot;d&quot; of Leeds")},
      // A reference stays the text it is typed as, and so does a placeholder.
      {p("${x}"), R"({"x": "&amp; &#8364; ${y} $5"})", p("&amp;amp; &amp;#8364; &#36;{y} $5")},
      // Numbers as they stand in the file; null writes nothing.
      {p("${a} ${b} ${c} [${d}]"), R"({"a": 2.50, "b": 1e3, "c": -0.05, "d": null})",
       p("2.50 1e3 -0.05 []")},
      // Line feeds, CR LF and lone CRs break the line, tabs tab, all in the placeholder's run.
      {styled, R"({"address": "4 Elm Court\nLeeds\r\nLS6 2QT\rUK\tNorth"})",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>4 Elm Court</w:t><w:br/><w:t>Leeds</w:t><w:br/>"
       "<w:t>LS6 2QT</w:t><w:br/><w:t>UK</w:t><w:tab/><w:t>North</w:t></w:r></w:p>"},
      // White space at the ends of the pieces is kept.
      {p("To: ${x}"), R"({"x": "a \n b"})",
       "<w:p><w:r><w:t xml:space=\"preserve\">To: a </w:t><w:br/>"
       "<w:t xml:space=\"preserve\"> b</w:t></w:r></w:p>"},
      // In an attribute: escaped, line breaks as references.
      {"<w:p><w:pPr><w:pStyle w:val=\"${style}\"/></w:pPr></w:p>", R"({"style": "a\"b\nc"})",
       "<w:p><w:pPr><w:pStyle w:val=\"a&quot;b&#10;c\"/></w:pPr></w:p>"},
  });
}

TEST(Values, ACharacterXmlCannotHoldStopsTheRunNamingItsPath) {
  const BodyFill filled =
      fill_body(p("${items.note}"), R"({"items": [{"note": "ok"}, {"note": "a\u0001"}]})");
  ASSERT_TRUE(filled.body.starts_with("(stop) ")) << filled.body;
  EXPECT_EQ(testing::log_lines(filled.body.substr(7)),
            (std::vector<std::string>{
                "ERROR morvane::docx Filling values in word/document.xml",
                "ERROR morvane::docx values.json: items[1].note holds a character that XML does "
                "not allow (U+0001)"}));
}

std::string row(std::string_view a, std::string_view b) {
  return "<w:tr><w:tc>" + p(a) + "</w:tc><w:tc>" + p(b) + "</w:tc></w:tr>";
}

std::string table(std::string_view rows) {
  return "<w:tbl><w:tblPr/>" + std::string(rows) + "</w:tbl>";
}

std::string list_item(std::string_view text, int level = 0) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) +
         "\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" + std::string(text) +
         "</w:t></w:r></w:p>";
}

// A batch lends each record its parts known to be well-formed: a fill that keeps them so says so
// and they are not read again before saving; one that may not leaves them to that check.
TEST(Values, APartStaysKnownWellFormedOnlyWhereNoValueCanBreakIt) {
  const struct {
    std::string body;
    std::string_view values;
    bool known;
  } cases[] = {
      {p("Dear ${name}"), R"({"name": "A <b> & \"c\" -- ]]> ?>"})", true},
      {table(row("${items.a}", "x")), R"({"items": [{"a": "1"}, {"a": "2"}]})", true},
      // A comment or CDATA section is written as it stands: a value in one could end it.
      {"<!--${name}-->" + p("x"), R"({"name": "a -- b"})", false},
      {p("Dear ${name}") + "<!-- a note -->", R"({"name": "Ann"})", false},
      {"<w:p><w:r><w:t><![CDATA[${name}]]></w:t></w:r></w:p>", R"({"name": "Ann"})", false},
  };
  for (const auto& c : cases) {
    DocxPackage package = testing::package_of({{"word/document.xml", document_xml(c.body)}});
    package.parts.set_markup("word/document.xml", Markup::well_formed);
    const JsonValue parsed = json(c.values);
    ValuesLeft left;
    Problems problems;
    const auto captured = capture([&] {
      fill_values(package, {{&parsed, "values.json", {}}}, left, problems);
    });
    ASSERT_FALSE(captured.stopped) << c.body << captured.out;
    const PartMap::Entry* entry = package.parts.find("word/document.xml");
    EXPECT_EQ(entry->markup == Markup::well_formed, c.known) << c.body;
    if (entry->markup == Markup::well_formed) {
      EXPECT_EQ(strict_xml_error(entry->content), std::nullopt) << entry->content;
    }
  }
}

TEST(Values, NamesResolveInTheItemThenOutwardThenInTheValues) {
  const std::string offers = p("${offers}") + p("${title} for ${customer.name}") +
                             p("${features}") + p("${name} of ${title}") + p("${/features}") +
                             p("${/offers}");
  expect_fills({
      {offers,
       R"({"customer": {"name": "Ann"}, "title": "outer",
           "offers": [{"title": "Solo", "features": [{"name": "Mail"}]},
                      {"title": "Team", "features": [{"name": "Phone"}, {"name": "Chat", "title": "own"}]}]})",
       p("Solo for Ann") + p("Mail of Solo") + p("Team for Ann") + p("Phone of Team") +
           p("Chat of own")},
      // A copy also knows its item by the block's name.
      {p("${offers}") + p("${offers.title}") + p("${/offers}"), R"({"offers": [{"title": "A"}]})",
       p("A")},
      // An object keeps its block once and fills it; true keeps it, false and null drop it.
      {p("${customer}") + p("${name}, ${customer.city}") + p("${/customer}") + p("${vip}") +
           p("VIP") + p("${/vip}") + p("${draft}") + p("Draft") + p("${/draft}") + p("${gone}") +
           p("x") + p("${/gone}") + p("${none}") + p("y") + p("${/none}") + p("end"),
       R"({"customer": {"name": "Ann", "city": "Leeds"}, "vip": true, "draft": false,
           "gone": null, "none": []})",
       p("Ann, Leeds") + p("VIP") + p("end")},
      // A phrase inside one paragraph.
      {p("Pay${late} late fees${/late} now"), R"({"late": false})",
       "<w:p><w:r><w:t>Pay</w:t></w:r><w:r><w:t xml:space=\"preserve\"> now</w:t></w:r></w:p>"},
  });
}

TEST(Values, ALaterLayerStandsOverAnEarlierOne) {
  DocxPackage package =
      testing::package_of({{"word/document.xml", document_xml(p("${name} ${city} ${zip}"))}});
  const JsonValue company = json(R"({"name": "Company", "city": "Leeds"})");
  const JsonValue customer = json(R"({"name": "Ann", "zip": "LS6"})");
  ValuesLeft left;
  Problems problems;
  fill_values(package, {{&company, "company.json", {}}, {&customer, "customer.json", {}}}, left,
              problems);
  EXPECT_EQ(body_of(testing::part(package, "word/document.xml")), p("Ann Leeds LS6"));
}

TEST(Values, WhatTheValuesLackIsLeftThenRemovedAndReported) {
  const BodyFill filled =
      fill_body(p("${a} ${customer.phone}") + p("${opt}") + p("kept ${b}") + p("${/opt}") +
                    p("${items}") + p("${items.y}") + p("${/items}"),
                R"({"a": "A", "customer": {"name": "Ann"}, "items": [{"y": "1"}, {"x": "2"}]})");
  EXPECT_EQ(filled.body,
            "<w:p><w:r><w:t xml:space=\"preserve\">A </w:t></w:r></w:p>" + p("1") + p(""));
  // A block that nothing names is dropped; what stood in it is not missing.
  EXPECT_EQ(filled.problems, (std::vector<std::string>{
                                 "values.json: no value for opt (word/document.xml)",
                                 "values.json: no value for customer.phone (word/document.xml)",
                                 "values.json: no value for items[1].y (word/document.xml)"}));
  // Fault: a value whose text spells a marker of a block that nothing names was taken for that
  // marker when the block was dropped, and stopped the run ("The closing marker ${/opt} comes
  // before its opening marker ${opt}").
  const BodyFill spelled =
      fill_body(p("${a}") + p("${opt}") + p("kept") + p("${/opt}"), R"({"a": "x ${/opt} ${opt}"})");
  EXPECT_EQ(spelled.body, p("x &#36;{/opt} &#36;{opt}"));
  EXPECT_EQ(spelled.problems,
            std::vector<std::string>{"values.json: no value for opt (word/document.xml)"});
}

TEST(Values, ItemRowsRepeatWithoutMarkers) {
  const std::string rows = table(row("Item", "Price") + row("${items.name}", "${items.price}") +
                                 row("Total", "${total}"));
  const std::string two_rows =
      table(row("${items.name}", "${items.price}") + row("${items.note}", "-") + row("end", "-"));
  expect_fills({
      {rows,
       R"({"items": [{"name": "Desk", "price": "9"}, {"name": "Lamp", "price": "2"}], "total": "11"})",
       table(row("Item", "Price") + row("Desk", "9") + row("Lamp", "2") + row("Total", "11"))},
      // Adjacent rows that share the name's start repeat together.
      {two_rows,
       R"({"items": [{"name": "A", "price": "1", "note": "n1"}, {"name": "B", "price": "2", "note": "n2"}]})",
       table(row("A", "1") + row("n1", "-") + row("B", "2") + row("n2", "-") + row("end", "-"))},
      // No items: the rows go; a table left without rows goes, leaving a paragraph in the body.
      {rows, R"({"items": [], "total": "0"})", table(row("Item", "Price") + row("Total", "0"))},
      {table(row("${items.name}", "")), R"({"items": []})", "<w:p></w:p>"},
      // An array of strings repeats its row too.
      {table(row("${tags}", "x")), R"({"tags": ["a", "b"]})", table(row("a", "x") + row("b", "x"))},
  });
}

TEST(Values, ArraysOfTextRepeatTheirParagraphNestedArraysOneLevelDeeper) {
  expect_fills({
      {list_item("${fruit}"), R"({"fruit": ["Apple", ["Green", ["Dark"]], "Pear"]})",
       list_item("Apple") + list_item("Green", 1) + list_item("Dark", 2) + list_item("Pear")},
      // Relative to the template's own level.
      {list_item("${sub}", 1), R"({"sub": ["a", ["b"]]})", list_item("a", 1) + list_item("b", 2)},
      // A plain paragraph repeats as a list paragraph does, nested arrays flattened.
      {p("Phone: ${phones}"), R"({"phones": ["1", ["2"], 3]})",
       p("Phone: 1") + p("Phone: 2") + p("Phone: 3")},
      // In a copy, the item's own array.
      {p("${offers}") + list_item("${features}") + p("${/offers}"),
       R"({"offers": [{"features": ["a", "b"]}, {"features": ["c"]}]})",
       list_item("a") + list_item("b") + list_item("c")},
      // A single text is one paragraph; an empty array leaves nothing.
      {list_item("${one}") + list_item("${none}") + p("end"), R"({"one": "x", "none": []})",
       list_item("x") + p("end")},
  });
}

TEST(Values, AValueThatCannotStandWhereItsPlaceholderStandsWritesNothing) {
  const struct {
    std::string_view body, values, problem;
  } cases[] = {
      {"${x}", R"({"x": {"a": 1}})",
       "values.json: x is an object, which fills a block ${x}...${/x}; it cannot stand in text "
       "(word/document.xml)"},
      {"${x}", R"({"x": true})",
       "values.json: x is true, which cannot stand in text (word/document.xml)"},
      {"<w:pPr><w:pStyle w:val=\"${x}\"/></w:pPr>", R"({"x": ["a"]})",
       "values.json: x is an array, which repeats a list paragraph, a table row or a paragraph "
       "that holds its placeholder; none can repeat in an attribute (word/document.xml)"},
      {"${b}", R"({"b": "yes"})", ""},
  };
  for (const auto& c : cases) {
    const bool in_text = c.body.starts_with("${");
    const BodyFill filled =
        fill_body(in_text ? p(c.body) : "<w:p>" + std::string(c.body) + "</w:p>", c.values);
    if (c.problem.empty()) continue;
    if (in_text) {
      EXPECT_EQ(filled.body, p("")) << c.values;
    }
    EXPECT_EQ(filled.problems, std::vector<std::string>{std::string(c.problem)}) << c.values;
  }
  const BodyFill block = fill_body(p("${b}") + p("x") + p("${/b}") + p("end"), R"({"b": "yes"})");
  EXPECT_EQ(block.body, p("end"));
  EXPECT_EQ(block.problems,
            std::vector<std::string>{"values.json: b is \"yes\", which neither keeps, drops nor "
                                     "fills the block ${b}...${/b} (word/document.xml)"});
}

TEST(Values, BooleansTickAndClearCheckboxes) {
  const std::string box = testing::control("${agree}", "0", testing::CLEARED);
  const BodyFill filled = fill_body("<w:p>" + box + testing::field("${news}", "1") + "</w:p>",
                                    R"({"agree": true, "news": false})");
  EXPECT_EQ(filled.problems, std::vector<std::string>{});
  EXPECT_TRUE(testing::contains(filled.body, "w14:checked w14:val=\"1\"")) << filled.body;
  EXPECT_TRUE(testing::contains(filled.body, testing::TICKED)) << filled.body;
  EXPECT_TRUE(testing::contains(filled.body, "<w:default w:val=\"0\"/>")) << filled.body;
  EXPECT_FALSE(testing::contains(filled.body, "${")) << filled.body;
  const BodyFill text = fill_body("<w:p>" + box + "</w:p>", R"({"agree": "yes"})");
  EXPECT_EQ(text.problems,
            std::vector<std::string>{"values.json: agree is text, which cannot stand as a "
                                     "checkbox's marker, which takes true or false "
                                     "(word/document.xml)"});
}

// A 1x1 GIF.
constexpr std::string_view GIF = "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs=";

TEST(Values, PicturesGoAtTextPlaceholdersAndIntoPicturesNamedByTheirAlternativeText) {
  const std::string dummy =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"914400\" cy=\"914400\"/><wp:docPr "
      "id=\"3\" name=\"Dummy\" descr=\"${photo}\"/><a:graphic><a:graphicData><pic:pic>"
      "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"d.png\" descr=\"${photo}\"/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"rId7\"/></pic:blipFill><pic:spPr><a:xfrm><a:ext "
      "cx=\"914400\" cy=\"914400\"/></a:xfrm></pic:spPr></pic:pic></a:graphicData></a:graphic>"
      "</wp:inline></w:drawing></w:r></w:p>";
  const std::string values = R"({"logo": {"data": ")" + std::string(GIF) +
                             R"(", "width": "1cm"}, "people": [{"photo": {"data": ")" +
                             std::string(GIF) + R"(", "description": "Ann"}}]})";
  const BodyFill filled =
      fill_body(p("Logo: ${logo}") + p("${people}") + dummy + p("${/people}"), values);
  EXPECT_EQ(filled.problems, std::vector<std::string>{});
  EXPECT_EQ(testing::count_of(filled.body, "<w:drawing>"), 2u) << filled.body;
  EXPECT_EQ(testing::count_of(filled.body, "<wp:inline"), 2u) << filled.body;
  EXPECT_TRUE(testing::contains(filled.body, "descr=\"Ann\"")) << filled.body;
  EXPECT_FALSE(testing::contains(filled.body, "${")) << filled.body;
  EXPECT_FALSE(testing::contains(filled.body, "rId7")) << filled.body;
}

TEST(Values, WhatRepeatsNothingLeavesWhatReadersNeed) {
  const std::string cell_list =
      "<w:tbl><w:tblPr/><w:tr><w:tc>" + list_item("${tags}") + "</w:tc></w:tr></w:tbl>";
  expect_fills({
      // A cell whose one paragraph repeats for nothing keeps an empty paragraph.
      {cell_list, R"({"tags": []})",
       "<w:tbl><w:tblPr/><w:tr><w:tc><w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId "
       "w:val=\"1\"/></w:numPr></w:pPr></w:p></w:tc></w:tr></w:tbl>"},
      // A table inside a copy whose rows all go goes with them, and the cell keeps a paragraph.
      {p("${offers}") + "<w:tbl><w:tblPr/>" + row("${prices.item}", "${prices.price}") +
           "</w:tbl>" + p("${title}") + p("${/offers}"),
       R"({"offers": [{"title": "A", "prices": []}, {"title": "B", "prices": [{"item": "x", "price": "1"}]}]})",
       p("A") + table(row("x", "1")) + p("B")},
  });
}

// The parts of a values fill: none is left out, and each is filled from the same values.
TEST(Values, FillsHeadersFootersNotesAndComments) {
  const std::string hdr =
      "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/"
      "2006/main\">" +
      p("${a}") + "</w:hdr>";
  DocxPackage package = testing::package_of(
      {{"word/document.xml", document_xml(p("${a}"))}, {"word/header1.xml", hdr}});
  const JsonValue values = json(R"({"a": "x & y"})");
  ValuesLeft left;
  Problems problems;
  fill_values(package, {{&values, "values.json", {}}}, left, problems);
  EXPECT_TRUE(testing::contains(testing::part(package, "word/header1.xml"), p("x &amp; y")));
  EXPECT_TRUE(testing::contains(testing::part(package, "word/document.xml"), p("x &amp; y")));
}

// Links, formatted runs and HTML: an object holding only what its kind reads goes in where its
// placeholder stands, in a sentence, a repeated row or a paragraph of its own; any other object,
// even with one of their keys, fills blocks as before.
TEST(Values, RichValuesGoInAtTextPlaceholders) {
  const std::string link =
      "<w:hyperlink r:id=\"rIdLink1\" w:history=\"1\"><w:r><w:rPr><w:color w:val=\"0563C1\"/>"
      "<w:u w:val=\"single\"/></w:rPr><w:t>our terms</w:t></w:r></w:hyperlink>";
  expect_fills({
      {p("Read ${terms} now"), R"({"terms": {"text": "our terms", "link": "https://e.com/"}})",
       "<w:p><w:r><w:t xml:space=\"preserve\">Read </w:t></w:r>" + link +
           "<w:r><w:t xml:space=\"preserve\"> now</w:t></w:r></w:p>"},
      // Each copy of a row takes its item's value, rich or plain.
      {table(row("${items.name}", "${items.total}")),
       R"({"items": [{"name": "A", "total": {"runs": [{"text": "9", "bold": true}, " due"]}},
                     {"name": "B", "total": "plain"}]})",
       table("<w:tr><w:tc>" + p("A") +
             "</w:tc><w:tc><w:p><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>9</w:t></w:r><w:r><w:t "
             "xml:space=\"preserve\"> due</w:t></w:r></w:p></w:tc></w:tr>" +
             row("B", "plain"))},
      // HTML with paragraphs takes the place of its placeholder's paragraph.
      {p("${notes}") + p("end"), R"({"notes": {"html": "<p>a</p><ul><li>x</li></ul>"}})",
       p("a") +
           "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
           "<w:r><w:t>x</w:t></w:r></w:p>" +
           p("end")},
      // Text that looks like a placeholder, or like what marks a rich value's place while the
      // part is written, stays text, for the data files after the values too.
      {p("${a} ${b}"), R"({"a": "${#0} ${x}", "b": {"runs": ["X ${y}"]}})",
       "<w:p><w:r><w:t xml:space=\"preserve\">&#36;{#0} &#36;{x} </w:t></w:r><w:r><w:t>X "
       "&#36;{y}</w:t></w:r></w:p>"},
      // Given to a block, a link object is an object: it fills the block once.
      {p("${t}") + p("${t.text}") + p("${/t}") + p("${t.link}"),
       R"({"t": {"text": "our", "link": "https://a"}})", p("our") + p("https://a")},
  });
  const struct {
    std::string_view body, values, problem;
  } mistakes[] = {
      {"<w:r><w:t>${t}</w:t></w:r>", R"({"t": {"text": "our", "link": "https://a", "id": 7}})",
       "values.json: t is an object, which fills a block ${t}...${/t}; it cannot stand in text (a "
       "link, formatted runs or HTML holds no other members) (word/document.xml)"},
      {"<w:pPr><w:pStyle w:val=\"${t}\"/></w:pPr>", R"({"t": {"html": "<b>x</b>"}})",
       "values.json: t is HTML, which cannot stand in an attribute (word/document.xml)"},
  };
  for (const auto& c : mistakes) {
    const BodyFill filled = fill_body("<w:p>" + std::string(c.body) + "</w:p>", c.values);
    EXPECT_EQ(filled.problems, std::vector<std::string>{std::string(c.problem)}) << c.values;
  }
}

TEST(Values, ARichValueThatCannotBeMeantStopsTheRunNamingItsPath) {
  const struct {
    std::string_view body, values, line;
  } cases[] = {
      {"${items}</w:t></w:r></w:p><w:p><w:r><w:t>${items.site}</w:t></w:r></w:p><w:p><w:r><w:t>"
       "${/items}",
       R"({"items": [{"site": {"link": "https://a"}}, {"site": {"link": "javascript:x"}}]})",
       "ERROR morvane::docx values.json: items[1].site.link: \"javascript:x\" is no link: only "
       "http, https and mailto links are taken"},
      {"Notes: ${notes}", R"({"notes": {"html": "<p>a</p><ul><li>x</li></ul>"}})",
       "ERROR morvane::docx values.json: notes holds paragraphs, headings, lists or tables, which "
       "need their placeholder ${notes} alone in a paragraph"},
  };
  for (const auto& c : cases) {
    const BodyFill filled = fill_body(p(c.body), c.values);
    ASSERT_TRUE(filled.body.starts_with("(stop)")) << filled.body;
    EXPECT_EQ(testing::log_lines(filled.body.substr(7)),
              (std::vector<std::string>{"ERROR morvane::docx Filling values in word/document.xml",
                                        std::string(c.line)}));
  }
}

}  // namespace
}  // namespace morvane
