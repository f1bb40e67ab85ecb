#include "fill/lists.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "xml/copies.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

using testing::both_ways;
using testing::json;
using testing::outcome;
using testing::random_value;
using testing::stop_message;

// A w:t as the instructions write it: text that begins or ends with white space keeps it with
// xml:space="preserve".
std::string text_element(std::string_view text) {
  if (text.empty()) return "<w:t/>";
  const bool edge = text.front() == ' ' || text.back() == ' ';
  return (edge ? "<w:t xml:space=\"preserve\">" : "<w:t>") + std::string(text) + "</w:t>";
}

// ---- Lists --------------------------------------------------------------------------------------

std::string list_item(std::string_view level, std::string_view text) {
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::string(level) +
         "\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r>" + text_element(text) + "</w:r></w:p>";
}

std::string list_part(std::string_view paragraphs) {
  return "<w:body><w:p><w:r><w:t>Fruit:</w:t></w:r></w:p>" + std::string(paragraphs) +
         "<w:p><w:r><w:t>End</w:t></w:r></w:p></w:body>";
}

std::optional<std::string> fill_list(std::string_view part, std::string_view list,
                                     std::uint64_t max_replacements = 0,
                                     std::string_view placeholder = "${fruit}") {
  return replace_content_by_query_list(part, "//w:p", placeholder, json(list), max_replacements);
}

TEST(ReplaceLists, BuildsOneParagraphPerItemAtItsLevel) {
  using Items = std::vector<std::pair<std::string_view, std::string_view>>;
  const struct {
    std::string_view list;
    Items items;  // level, text as written
  } cases[] = {
      {R"(["Apple", "Pear", "Plum"])", {{"0", "Apple"}, {"0", "Pear"}, {"0", "Plum"}}},
      {R"(["Apple", ["Green", "Red"], "Pear"])",
       {{"0", "Apple"}, {"1", "Green"}, {"1", "Red"}, {"0", "Pear"}}},
      {R"([["Green"], "Apple", [[["deep"]]]])", {{"1", "Green"}, {"0", "Apple"}, {"3", "deep"}}},
      {R"([[[[[[[[[["ten arrays"]]]]]]]]]])", {{"9", "ten arrays"}}},
      {R"("not an array")", {{"-1", "not an array"}}},
      {"null", {{"-1", "null"}}},
      {"[]", {}},
      {R"([[], "x", []])", {{"0", "x"}}},
      {R"([2.50, true, {"a": 1}, null, 1e3])",
       {{"0", "2.50"}, {"0", "true"}, {"0", "null"}, {"0", "null"}, {"0", "1000"}}},
      {R"(["", " "])", {{"0", ""}, {"0", " "}}},
      // Values go in unescaped: references are decoded, markup is markup.
      {R"(["R&amp;D", "R&D", "&#x2019;", "<w:b/>bold"])",
       {{"0", "R&amp;D"}, {"0", "R&amp;D"}, {"0", "\u2019"}, {"0", "<w:b/>bold"}}},
      {R"(["say \"hi\"", "it's > it"])", {{"0", "say &quot;hi&quot;"}, {"0", "it&apos;s &gt; it"}}},
  };
  const std::string part = list_part(list_item("0", "${fruit}"));
  for (const auto& c : cases) {
    std::string items;
    for (const auto& [level, text] : c.items) items += list_item(level, text);
    EXPECT_EQ(fill_list(part, c.list), list_part(items)) << c.list;
  }
  // Fault: 128 or more nested arrays wrapped the level to a negative number ("-128"). Past the
  // deepest level a level number holds, items stay at that level.
  for (const int depth : {126, 127, 130}) {
    const std::string list = std::string(depth, '[') + "\"x\"" + std::string(depth, ']');
    const std::string level = std::to_string(std::min(depth, 127));
    EXPECT_EQ(fill_list(part, "[" + list + ", " + list + "]"),
              list_part(list_item(level, "x") + list_item(level, "x")))
        << depth;
  }
}

// Fault: a list paragraph filled with no item was taken out of a cell or a content control that
// held nothing else, which readers refuse.
TEST(ReplaceLists, AnEmptyListLeavesACellOrAContentControlAParagraph) {
  const struct {
    std::string part, expected;
  } cases[] = {
      {"<w:tbl><w:tr><w:tc>" + list_item("0", "${fruit}") + "</w:tc></w:tr></w:tbl>",
       "<w:tbl><w:tr><w:tc><w:p></w:p></w:tc></w:tr></w:tbl>"},
      {"<w:body><w:sdt><w:sdtContent>" + list_item("0", "${fruit}") +
           "</w:sdtContent></w:sdt><w:sectPr/></w:body>",
       "<w:body><w:sdt><w:sdtContent><w:p></w:p></w:sdtContent></w:sdt><w:sectPr/></w:body>"},
      // Another paragraph is enough.
      {"<w:tbl><w:tr><w:tc>" + list_item("0", "${fruit}") + list_item("0", "x") +
           "</w:tc></w:tr></w:tbl>",
       "<w:tbl><w:tr><w:tc>" + list_item("0", "x") + "</w:tc></w:tr></w:tbl>"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_list(c.part, "[]"), c.expected) << c.part;
}

TEST(ReplaceLists, CopiesTheWholeTemplateParagraph) {
  const struct {
    std::string_view paragraph, list, expected;
  } cases[] = {
      // Not a list item: plain copies, no level anywhere.
      {"<w:p><w:r><w:t>- ${fruit}</w:t></w:r></w:p>", R"(["a", ["b"]])",
       "<w:p><w:r><w:t>- a</w:t></w:r></w:p><w:p><w:r><w:t>- b</w:t></w:r></w:p>"},
      // The placeholder twice, with other text: each copy repeats it all.
      {"<w:p><w:r><w:t>${fruit} and ${fruit}!</w:t></w:r></w:p>", R"(["Fig"])",
       "<w:p><w:r><w:t>Fig and Fig!</w:t></w:r></w:p>"},
      // A w:ilvl without w:val gets it last; one with it keeps its place.
      {"<w:p><w:pPr><w:numPr><w:ilvl w:x=\"1\"/></w:numPr></w:pPr><w:r><w:t>${fruit}</w:t></w:r>"
       "</w:p>",
       R"([["a"]])",
       "<w:p><w:pPr><w:numPr><w:ilvl w:x=\"1\" w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>a</w:t>"
       "</w:r></w:p>"},
      {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"4\" w:x=\"1\"/></w:numPr></w:pPr><w:r><w:t>${fruit}"
       "</w:t></w:r></w:p>",
       R"(["a"])",
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\" w:x=\"1\"/></w:numPr></w:pPr><w:r><w:t>a</w:t>"
       "</w:r></w:p>"},
      // The placeholder inside the level attribute itself: the level wins.
      {"<w:p w:rsidR=\"${fruit}\"><w:pPr><w:numPr><w:ilvl w:val=\"${fruit}\"/></w:numPr></w:pPr>"
       "</w:p>",
       R"(["a"])",
       "<w:p w:rsidR=\"a\"><w:pPr><w:numPr><w:ilvl w:val=\"0\"/></w:numPr></w:pPr></w:p>"},
      // An empty start and end tag comes out short in every copy.
      {"<w:p><w:r><w:tab></w:tab><w:t>${fruit}</w:t></w:r></w:p>", R"(["a"])",
       "<w:p><w:r><w:tab/><w:t>a</w:t></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_list("<w:body>" + std::string(c.paragraph) + "</w:body>", c.list),
              "<w:body>" + std::string(c.expected) + "</w:body>")
        << c.paragraph << " with " << c.list;
  }
}

TEST(ReplaceLists, MaxReplacementsCountsTemplateParagraphs) {
  const std::string part = list_part(list_item("0", "${fruit}") + list_item("0", "${fruit}"));
  const std::string both = list_part(list_item("0", "a") + list_item("0", "a"));
  EXPECT_EQ(fill_list(part, R"(["a"])", 0), both);
  EXPECT_EQ(fill_list(part, R"(["a"])", 2), both);
  EXPECT_EQ(fill_list(part, R"(["a"])", 1),
            list_part(list_item("0", "a") + list_item("0", "${fruit}")));
}

TEST(ReplaceLists, TextBoxParagraphCountsAsOneMoreTemplate) {
  const auto boxed = [](std::string_view text) {
    return "<w:p><w:r><w:t>Box:</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r>" +
           text_element(text) + "</w:r></w:p></w:txbxContent></w:pict></w:r></w:p>";
  };
  const std::string part = list_part(boxed("${fruit}") + list_item("0", "${fruit}"));
  // The outer paragraph is the template; its inner paragraph, examined inside the removed
  // template, is a second one, so the last paragraph is the third.
  EXPECT_EQ(fill_list(part, R"(["a", "b"])", 2),
            list_part(boxed("a") + boxed("b") + list_item("0", "${fruit}")));
  EXPECT_EQ(fill_list(part, R"(["a", "b"])", 3),
            list_part(boxed("a") + boxed("b") + list_item("0", "a") + list_item("0", "b")));
}

TEST(ReplaceLists, GivesNothingOnlyWhenNoParagraphIsSelected) {
  EXPECT_EQ(fill_list("<w:body><w:tbl/></w:body>", R"(["a"])"), std::nullopt);
  EXPECT_EQ(replace_content_by_query_list("<w:p/>", "//w:p[", "${fruit}", json("[]"), 0),
            std::nullopt);
  // Paragraphs without the placeholder: the part comes back in compact form.
  EXPECT_EQ(fill_list("<w:body><w:p></w:p><w:p a='1'><w:r/></w:p></w:body>", R"(["a"])"),
            "<w:body><w:p/><w:p a=\"1\"><w:r/></w:p></w:body>");
}

TEST(ReplaceLists, ItemThatBreaksTheParagraphStops) {
  const std::string part = list_part(list_item("0", "${fruit}"));
  const auto message = stop_message([&] { static_cast<void>(fill_list(part, R"(["a</w:t>"])")); });
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("Syntax Error in XML: Element name mismatch: w:r and w:t"),
            std::string::npos)
      << *message;
  EXPECT_TRUE(stop_message([&] { static_cast<void>(fill_list("<w:p></w:r>", R"(["a"])")); }));
}

JsonValue random_list(std::mt19937& random, int depth) {
  if (depth > 2 || random() % 4 == 0) return random_value(random);
  JsonValue::Array items;
  for (unsigned n = random() % 4; n > 0; --n) items.push_back(random_list(random, depth + 1));
  return JsonValue::make_array(std::move(items));
}

TEST(ReplaceLists, VerbatimCopiesGiveTheTextOfParsedCopies) {
  const std::string_view paragraphs[] = {
      "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r>"
      "<w:t>${item}</w:t></w:r><w:r><w:t xml:space=\"preserve\"> (${item})</w:t></w:r></w:p>",
      "<w:p w:rsidR=\"${item}\"><w:pPr><w:numPr><w:ilvl w:val=\"${item}\"/></w:numPr></w:pPr>"
      "<w:r><w:t>${item}</w:t></w:r></w:p>",
      "<w:p><w:r><w:t>${item}</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:pPr><w:numPr>"
      "<w:ilvl/></w:numPr></w:pPr><w:r><w:t>${item}</w:t></w:r></w:p></w:txbxContent></w:pict>"
      "</w:r></w:p>",
      "<w:p><w:r><w:t>${item}</w:t></w:r><?pi ${item}?></w:p>",
  };
  std::mt19937 random(20240614);
  for (int trial = 0; trial < 400; ++trial) {
    const std::string_view paragraph = paragraphs[trial % std::size(paragraphs)];
    const std::string part =
        "<w:body><w:p/>" + std::string(paragraph) + std::string(paragraph) + "</w:body>";
    const JsonValue list = random_list(random, 0);
    const std::uint64_t max_replacements = random() % 3;
    const auto [verbatim, parsed] = both_ways([&](CopyMode mode) {
      return replace_content_by_query_list(part, "//w:p", "${item}", list, max_replacements, mode);
    });
    ASSERT_EQ(verbatim, parsed) << "trial " << trial << " list " << to_compact_json(list);
  }
}

// A paragraph holding a text box whose paragraph holds the next, `depth` deep, with `innermost` as
// the deepest paragraph's text.
std::string nested_boxes(int depth, std::string_view innermost) {
  std::string open, close;
  for (int level = 0; level < depth; ++level) {
    open += "<w:p><w:r><w:t>x</w:t><w:pict><w:txbxContent>";
    close = "</w:txbxContent></w:pict></w:r></w:p>" + close;
  }
  return open + "<w:p><w:r><w:t>" + std::string(innermost) + "</w:t></w:r></w:p>" + close;
}

// The fast paths against the plain way: paragraphs inside one that lacks the placeholder are not
// written out again, and a compact text that lacks it comes back unparsed.
TEST(ReplaceLists, ShortcutsGiveTheBytesOfThePlainWay) {
  const std::string parts[] = {
      list_part(list_item("0", "${fruit}") + list_item("1", "${other}")),
      list_part(nested_boxes(40, "none here") + nested_boxes(3, "${fruit}")),
      list_part(nested_boxes(3, "${fruit}") + "<w:p><w:r><w:t>${fruit}</w:t></w:r></w:p>"),
      "<w:body><w:tbl><w:tr><w:tc/></w:tr></w:tbl></w:body>",
      "<?xml version=\"1.0\"?><w:body><!--<w:p>--><w:tbl/></w:body>",
      "<?xml version=\"1.0\"?>\r\n<w:body><!--x--><w:p/></w:body>",
      "<w:body><?pi <w:p/>?><w:p>${fruit}</w:p></w:body>",
      "<w:body><w:pPr/><w:p2/><w:p x=\"&lt;w:p&gt;\"/></w:body>",
      "<w:body><w:pPr/><w:p2/><w:r><w:t>&lt;w:p&gt; ${fruit}</w:t></w:r></w:body>",
  };
  for (const std::string& part : parts) {
    // What the writer makes of the part: the text a later placeholder works on after a fill.
    pugi::xml_document document;
    parse_document(document, part);
    const std::string compact = node_to_string(document);
    for (const std::string_view placeholder : {"${fruit}", "${other}", "${absent}"}) {
      for (const std::uint64_t max_replacements : {0, 1}) {
        const auto fill = [&](std::string_view text, const PartFacts& facts) {
          return outcome([&] {
            return replace_content_by_query_list(text, "//w:p", placeholder, json(R"(["a",["b"]])"),
                                                 max_replacements, CopyMode::verbatim_where_plain,
                                                 facts);
          });
        };
        PartFacts plainly, compact_text;
        plainly.plainly = true;
        compact_text.compact = true;
        EXPECT_EQ(fill(part, {}), fill(part, plainly)) << part << " " << placeholder;
        EXPECT_EQ(fill(compact, compact_text), fill(compact, plainly))
            << part << " " << placeholder;
      }
    }
  }
}

TEST(ReplaceLists, DeeplyNestedBoxesWithoutThePlaceholderComeBackAsTheyWere) {
  // Fault: every paragraph was written out whole, and each nested one again inside each of its
  // ancestors (4,000 nested text-box paragraphs, 152 KB, took 0.88 s per placeholder).
  const std::string part = list_part(nested_boxes(500, "none here"));
  PartFacts plainly;
  plainly.plainly = true;
  const auto fast = replace_content_by_query_list(part, "//w:p", "${fruit}", json(R"(["a"])"), 0);
  EXPECT_EQ(fast, part);
  EXPECT_EQ(fast, replace_content_by_query_list(part, "//w:p", "${fruit}", json(R"(["a"])"), 0,
                                                CopyMode::verbatim_where_plain, plainly));
}

TEST(ReplaceLists, CopiesStopAtTheSizeBoundBeforeTheyAreMade) {
  set_log_level_for_testing(0);
  const std::string part = list_part(list_item("0", "${fruit}"));
  const JsonValue list = json(R"(["a", "b", "c", "d&amp;"])");
  for (const CopyMode mode : {CopyMode::verbatim_where_plain, CopyMode::always_parsed}) {
    PartFacts facts;
    facts.bound = {part.size() + 2 * list_item("0", "a").size(), 0, "word/document.xml",
                   "replace_lists"};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(stop_message([&] {
      static_cast<void>(
          replace_content_by_query_list(part, "//w:p", "${fruit}", list, 0, mode, facts));
    }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Filling word/document.xml with replace_lists"), std::string::npos) << out;
    EXPECT_NE(out.find("The part would grow to "), std::string::npos) << out;
    facts.bound.limit = part.size() + 5 * list_item("0", "a").size();
    EXPECT_TRUE(replace_content_by_query_list(part, "//w:p", "${fruit}", list, 0, mode, facts));
  }
}

}  // namespace
}  // namespace morvane
