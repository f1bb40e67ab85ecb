// The list, table and checkbox instructions: their XML functions on small parts, verbatim copies
// against copies built from their parsed text, and runs of the binary on small and real documents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "lib.hpp"
#include "test_helpers.hpp"
#include "test_support.hpp"
#include "xml.hpp"

namespace morvane {
namespace {

using testing::json;

using testing::stop_message;

// The text a call gives, or the message of the stop it made.
template <typename Action>
std::string outcome(Action action) {
  // Folds the three possible results into one string: the text, "(nothing)" for an empty optional,
  // or "(stop) " plus the message. Callers can then compare any two runs with one equality.
  try {
    return action().value_or("(nothing)");
  } catch (const FatalStop& stop) {
    return "(stop) " + stop.message;
  }
}

// An empty text is written short, because the library writes empty elements in compact form.
// Without this, the expected output for "" would differ from what comes back.
std::string text_element(std::string_view text) {
  return text.empty() ? "<w:t/>" : "<w:t>" + std::string(text) + "</w:t>";
}

// ---- Lists --------------------------------------------------------------------------------------

std::string list_item(std::string_view level, std::string_view text) {
  // One numbered paragraph at the given level, always with list number 3, so only the level and
  // the text vary between copies.
  return "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::string(level) +
         "\"/><w:numId w:val=\"3\"/></w:numPr></w:pPr><w:r>" + text_element(text) + "</w:r></w:p>";
}

// The untouched paragraphs before and after show that copies replace the template in place and
// leave their neighbours alone.
std::string list_part(std::string_view paragraphs) {
  return "<w:body><w:p><w:r><w:t>Fruit:</w:t></w:r></w:p>" + std::string(paragraphs) +
         "<w:p><w:r><w:t>End</w:t></w:r></w:p></w:body>";
}

// Every paragraph is a candidate. A max_replacements of 0 means no limit, as the tests below show.
std::optional<std::string> fill_list(std::string_view part, std::string_view list,
                                     std::uint64_t max_replacements = 0,
                                     std::string_view placeholder = "${fruit}") {
  return replace_content_by_query_list(part, "//w:p", placeholder, json(list), max_replacements);
}

// A string's level is its array depth minus one, so ten nested arrays give level 9. A value that
// is not an array gives one paragraph at level -1.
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
  // The single template paragraph is at level 0, and each copy rewrites that level to the depth of
  // its item.
  const std::string part = list_part(list_item("0", "${fruit}"));
  for (const auto& c : cases) {
    std::string items;
    for (const auto& [level, text] : c.items) items += list_item(level, text);
    // "[]" removes the template and leaves only the two fixed paragraphs. Objects and null print
    // as "null", and 1e3 prints as "1000".
    EXPECT_EQ(fill_list(part, c.list), list_part(items)) << c.list;
  }
}

// The whole template paragraph is copied, not just its text, and the level is only touched where a
// w:ilvl exists.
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
  // The body wrapper is needed because the query selects paragraphs anywhere, and the result is
  // compared as one part.
  for (const auto& c : cases) {
    EXPECT_EQ(fill_list("<w:body>" + std::string(c.paragraph) + "</w:body>", c.list),
              "<w:body>" + std::string(c.expected) + "</w:body>")
        << c.paragraph << " with " << c.list;
  }
}

// The limit counts template paragraphs, not items. With 1 only the first template expands, and the
// second keeps its placeholder.
TEST(ReplaceLists, MaxReplacementsCountsTemplateParagraphs) {
  const std::string part = list_part(list_item("0", "${fruit}") + list_item("0", "${fruit}"));
  const std::string both = list_part(list_item("0", "a") + list_item("0", "a"));
  EXPECT_EQ(fill_list(part, R"(["a"])", 0), both);
  EXPECT_EQ(fill_list(part, R"(["a"])", 2), both);
  EXPECT_EQ(fill_list(part, R"(["a"])", 1),
            list_part(list_item("0", "a") + list_item("0", "${fruit}")));
}

// A text box nests a paragraph inside a paragraph, and both are selected.
TEST(ReplaceLists, TextBoxParagraphCountsAsOneMoreTemplate) {
  const auto boxed = [](std::string_view text) {
    return "<w:p><w:r><w:t>Box:</w:t></w:r><w:r><w:pict><w:txbxContent><w:p><w:r>" +
           text_element(text) + "</w:r></w:p></w:txbxContent></w:pict></w:r></w:p>";
  };
  // The part holds the boxed template first, then the plain list item.
  const std::string part = list_part(boxed("${fruit}") + list_item("0", "${fruit}"));
  // The outer paragraph is the template; its inner paragraph, examined inside the removed
  // template, is a second one, so the last paragraph is the third.
  EXPECT_EQ(fill_list(part, R"(["a", "b"])", 2),
            list_part(boxed("a") + boxed("b") + list_item("0", "${fruit}")));
  // With a limit of 3 the third selected paragraph, the plain list item, is also expanded into "a"
  // and "b".
  EXPECT_EQ(fill_list(part, R"(["a", "b"])", 3),
            list_part(boxed("a") + boxed("b") + list_item("0", "a") + list_item("0", "b")));
}

// An empty optional means only that the query selected nothing or could not be parsed ("//w:p[").
TEST(ReplaceLists, GivesNothingOnlyWhenNoParagraphIsSelected) {
  EXPECT_EQ(fill_list("<w:body><w:tbl/></w:body>", R"(["a"])"), std::nullopt);
  EXPECT_EQ(replace_content_by_query_list("<w:p/>", "//w:p[", "${fruit}", json("[]"), 0),
            std::nullopt);
  // Paragraphs without the placeholder: the part comes back in compact form.
  EXPECT_EQ(fill_list("<w:body><w:p></w:p><w:p a='1'><w:r/></w:p></w:body>", R"(["a"])"),
            "<w:body><w:p/><w:p a=\"1\"><w:r/></w:p></w:body>");
}

// The item is inserted as markup, so a closing tag in it breaks the copy and the run stops with
// the parser's message.
TEST(ReplaceLists, ItemThatBreaksTheParagraphStops) {
  const std::string part = list_part(list_item("0", "${fruit}"));
  const auto message = stop_message([&] { static_cast<void>(fill_list(part, R"(["a</w:t>"])")); });
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("Syntax Error in XML: Element name mismatch: w:r and w:t"),
            std::string::npos)
      << *message;
  // A part that is not well-formed stops as well, before any placeholder is looked at.
  EXPECT_TRUE(stop_message([&] { static_cast<void>(fill_list("<w:p></w:r>", R"(["a"])")); }));
}

// ---- Tables -------------------------------------------------------------------------------------

std::string row(std::initializer_list<std::string_view> cells) {
  // One row with one cell per text, each cell holding a single paragraph.
  std::string out = "<w:tr>";
  for (const auto cell : cells) {
    out += "<w:tc><w:p><w:r>" + text_element(cell) + "</w:r></w:p></w:tc>";
  }
  return out + "</w:tr>";
}

// An empty w:tblPr comes first, so the query has to pick rows out of a table that has other
// children.
std::string table(std::string_view rows) {
  return "<w:tbl><w:tblPr/>" + std::string(rows) + "</w:tbl>";
}

// Values are given by column: element j holds the cells of placeholder j, and the first column
// sets the number of rows.
std::optional<std::string> fill_table(std::string_view part,
                                      const std::vector<std::string>& placeholders,
                                      std::string_view values, std::uint64_t max_replacements = 0) {
  return replace_content_by_query_table(part, "//w:tbl/w:tr", placeholders, json(values),
                                        max_replacements);
}

// The usual group of two placeholders, whose columns are given in this order.
const std::vector<std::string> ITEM_AND_PRICE = {"${item}", "${price}"};

// Rows follow the first column. Missing cells and non-array columns print "null", and an object in
// column 0 gives one row per member.
TEST(ReplaceTables, FillsOneRowPerDataRow) {
  using Rows = std::vector<std::pair<std::string_view, std::string_view>>;
  const struct {
    std::string_view values;
    Rows rows;  // item and price as written
  } cases[] = {
      {R"([["Apple", "Pear"], ["1.00", "2.50"]])", {{"Apple", "1.00"}, {"Pear", "2.50"}}},
      {R"([["Apple", "Pear", "Plum"], ["1.00"]])",
       {{"Apple", "1.00"}, {"Pear", "null"}, {"Plum", "null"}}},
      {R"([["Apple"]])", {{"Apple", "null"}}},
      {R"([[], ["1.00"]])", {}},
      {"null", {}},
      {R"([["Apple"], "not a column"])", {{"Apple", "null"}}},
      // Column 0 as an object: as many rows as members, none of them an element.
      {R"([{"x": 1, "y": 2}, ["a", "b"]])", {{"null", "a"}, {"null", "b"}}},
      // A value holding a later placeholder is replaced in turn.
      {R"([["${price} each"], ["2.50"]])", {{"2.50 each", "2.50"}}},
      {R"([["R&amp;D", "R&D"], ["&#38;", "a &lt; b"]])",
       {{"R&amp;D", "&amp;"}, {"R&amp;D", "a &lt; b"}}},
      {R"([[2.50, true, null], [1e3, false, {"a": 1}]])",
       {{"2.50", "1000"}, {"true", "false"}, {"null", "null"}}},
      {R"([["", "x"], ["y", ""]])", {{"", "y"}, {"x", ""}}},
      {R"([["<w:b/>B"], ["it's"]])", {{"<w:b/>B", "it&apos;s"}}},
  };
  // The header and total rows contain no placeholder, so they must come back unchanged around the
  // copies.
  const std::string header = row({"Item", "Price"}), total = row({"Total", "3.50"});
  const std::string part = table(header + row({"${item}", "${price}"}) + total);
  for (const auto& c : cases) {
    std::string rows;
    // An empty case builds no rows, so the template row simply disappears.
    for (const auto& [item, price] : c.rows) rows += row({item, price});
    EXPECT_EQ(fill_table(part, ITEM_AND_PRICE, c.values), table(header + rows + total)) << c.values;
  }
}

// The rows holding the group's placeholders form one block, and the "between" row stays outside
// it. Copies go where the last block row stood, so "between" ends up before them.
TEST(ReplaceTables, BlockSpreadOverRowsIsCopiedWhereItsLastRowStood) {
  const std::string part =
      table(row({"${item}"}) + row({"between"}) + row({"costs ${price}"}) + row({"after"}));
  // With two rows of data the block is copied twice: "A"/"costs 1" and then "B"/"costs 2".
  EXPECT_EQ(fill_table(part, ITEM_AND_PRICE, R"([["A", "B"], ["1", "2"]])"),
            table(row({"between"}) + row({"A"}) + row({"costs 1"}) + row({"B"}) + row({"costs 2"}) +
                  row({"after"})));
}

// A block is complete when the running count of placeholders found equals the group size, here 2,
// exactly. Rows seen after that are outside the block.
TEST(ReplaceTables, BlockCompletesOnAnExactCountOfFinds) {
  const struct {
    std::string_view name;
    std::string part, expected;
  } cases[] = {
      {"the first name twice completes the block before the second is seen",
       table(row({"${item}"}) + row({"${item}!"}) + row({"${price}"})),
       table(row({"A"}) + row({"A!"}) + row({"${price}"}))},
      {"a row equal to an earlier template row counts but stays",
       table(row({"${item}"}) + row({"${item}"}) + row({"${price}"})),
       table(row({"A"}) + row({"${item}"}) + row({"${price}"}))},
      {"a count that jumps past the group size never completes",
       table(row({"${item}"}) + row({"${item} ${price}"}) + row({"x"})),
       table(row({"${item}"}) + row({"${item} ${price}"}) + row({"x"}))},
  };
  // Each case fills with one row of data, A and 1, so any row showing "A" was part of a completed
  // block.
  for (const auto& c : cases) {
    EXPECT_EQ(fill_table(c.part, ITEM_AND_PRICE, R"([["A"], ["1"]])"), c.expected) << c.name;
  }
}

// The limit counts blocks. Each table here holds a one-row block, so a limit of 1 fills only the
// first table.
TEST(ReplaceTables, MaxReplacementsCountsBlocks) {
  const std::string part = table(row({"${item}"})) + "<w:p/>" + table(row({"${item}"}));
  const std::string both = table(row({"A"})) + "<w:p/>" + table(row({"A"}));
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 0), both);
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 2), both);
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 1),
            table(row({"A"})) + "<w:p/>" + table(row({"${item}"})));
}

// The outer row holding a nested table is selected and copied whole, with its nested row inside
// it.
TEST(ReplaceTables, NestedRowIsCopiedWithItsOuterRow) {
  const auto outer = [](std::string_view text) {
    return "<w:tr><w:tc>" + table(row({text})) + "<w:p/></w:tc></w:tr>";
  };
  // The first table holds a header and the outer row, and the second table holds a plain template
  // row.
  const std::string part = table(row({"Head"}) + outer("${item}")) + table(row({"${item}"}));
  // The nested row, examined inside the removed outer row, is the second block.
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["x", "y"]])", 2),
            table(row({"Head"}) + outer("x") + outer("y")) + table(row({"${item}"})));
  // Only a limit of 3 reaches the row of the second table, since the nested row has already used
  // up the second replacement.
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["x", "y"]])", 3),
            table(row({"Head"}) + outer("x") + outer("y")) + table(row({"x"}) + row({"y"})));
}

// An empty optional appears only when no row is selected or the query is malformed. An empty or
// unmatched group still returns the part, in compact form.
TEST(ReplaceTables, GivesNothingOnlyWhenNoRowIsSelected) {
  EXPECT_EQ(fill_table("<w:body><w:p/></w:body>", ITEM_AND_PRICE, "[]"), std::nullopt);
  EXPECT_EQ(
      replace_content_by_query_table(table(row({"a"})), "//w:tr[", ITEM_AND_PRICE, json("[]"), 0),
      std::nullopt);
  const std::string part = table("<w:tr><w:tc><w:p></w:p></w:tc></w:tr>" + row({"${item}"}));
  const std::string compact = table("<w:tr><w:tc><w:p/></w:tc></w:tr>" + row({"${item}"}));
  EXPECT_EQ(fill_table(part, {}, R"([["A"]])"), compact);
  EXPECT_EQ(fill_table(part, {"${missing}"}, R"([["A"]])"), compact);
}

// The second cell closes w:t early, so building that row fails and the run stops with the parser's
// message.
TEST(ReplaceTables, ValueThatBreaksTheRowStops) {
  const auto message = stop_message([] {
    static_cast<void>(fill_table(table(row({"${item}"})), {"${item}"}, R"([["ok", "a</w:t>"]])"));
  });
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("Syntax Error in XML: Element name mismatch: w:r and w:t"),
            std::string::npos)
      << *message;
}

// ---- Verbatim copies against parsed copies ------------------------------------------------------

// Texts built from plain words, placeholder pieces, the characters XML escapes, references and
// control characters; often plain, so that verbatim and parsed copies alternate.
JsonValue random_value(std::mt19937& random) {
  // Plain pieces include a two-byte UTF-8 letter and a space, so ordinary text still covers
  // multibyte characters and whitespace.
  static const std::vector<std::string_view> plain = {"a", "Zo\xC3\xAB", " ", "-", "1.5", "?", "A"};
  // Risky pieces are placeholder fragments, escaped and bare XML characters, references, markup,
  // comment and CDATA enders, a tab and a surrogate reference.
  static const std::vector<std::string_view> risky = {
      "$",      "{",      "}",      "${b}", "${",     "b}",     "${item}", "&amp;", "&#38;",
      "&lt;",   "&quot;", "&apos;", "&",    "\"",     "'",      ">",       "<",     "&#x2019;",
      "&nbsp;", "\t",     "]]>",    "--",   "</w:t>", "<w:b/>", "&#xD800;"};
  // Kinds 0 to 3, one draw in five, give non-string values. The rest give strings.
  const unsigned kind = random() % 20;
  if (kind == 0) return JsonValue::make_number("2.50");
  if (kind == 1) return JsonValue::make_boolean(random() % 2 == 0);
  if (kind == 2) return JsonValue();
  if (kind == 3) return JsonValue::make_object({});
  // Two draws in three build only from plain pieces, so many copies stay simple and the two copy
  // modes alternate.
  const bool only_plain = random() % 3 != 0;
  std::string text;
  // From zero to three pieces, so the empty string also occurs.
  for (unsigned n = random() % 4; n > 0; --n) {
    const auto& pieces = only_plain || random() % 2 == 0 ? plain : risky;
    text += pieces[random() % pieces.size()];
  }
  return JsonValue::make_string(text);
}

// Returns what `call` gives with verbatim copies, and with every copy built from its parsed text.
template <typename Call>
std::pair<std::string, std::string> both_ways(Call call) {
  // The default run uses verbatim copies. Toggling the mode off makes every copy be rebuilt from
  // its parsed text.
  const std::string verbatim = outcome(call);
  // The setter returns the previous mode, which is kept so it can be restored.
  const bool former = set_verbatim_copies_for_testing(false);
  const std::string parsed = outcome(call);
  // Restoring the previous mode keeps later tests on the default copy mode.
  set_verbatim_copies_for_testing(former);
  return {verbatim, parsed};
}

// The two copy modes must give the same text, the same empty result or the same stop message for
// every template, value set and limit.
TEST(ReplaceTables, VerbatimCopiesGiveTheTextOfParsedCopies) {
  const struct {
    std::string_view rows;
    std::vector<std::string> group;
  } templates[] = {
      {"<w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc><w:p><w:r><w:t>${item}</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:p w:rsidR=\"${b}\"><w:r><w:t xml:space=\"preserve\">${b} and ${item}</w:t></w:r>"
       "</w:p></w:tc></w:tr>",
       {"${item}", "${b}", "${c}"}},
      // A later placeholder that the template wraps around an earlier one.
      {"<w:tr><w:tc><w:p><w:r><w:t>${x${item}y}|${item}</w:t></w:r></w:p></w:tc></w:tr>",
       {"${item}", "${xAy}"}},
      {"<w:tr><w:tc><w:p><w:r><w:t>${b}${item}}</w:t></w:r></w:p></w:tc></w:tr>",
       {"${b}", "${item}}", "${item}"}},
      // Comments are written as they stand.
      {"<w:tr><w:tc><!--${item}--><w:p><w:r><w:t>${b}</w:t></w:r></w:p></w:tc></w:tr>",
       {"${item}", "${b}"}},
      // A block over two rows, one holding a nested table.
      {"<w:tr><w:tc><w:tbl><w:tr><w:tc><w:p><w:r><w:t>${item}</w:t></w:r></w:p></w:tc></w:tr>"
       "</w:tbl><w:p/></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>${b}</w:t></w:r></w:p></w:tc></"
       "w:tr>",
       {"${item}", "${b}"}},
      {"<w:tr><w:tc><w:p><w:r><w:t>${item}</w:t></w:r></w:p></w:tc></w:tr>",
       {"${item}", "${item}"}},
  };
  // A fixed seed makes any failing trial reproducible from its number.
  std::mt19937 random(20240613);
  for (int trial = 0; trial < 400; ++trial) {
    // Templates are taken in turn, so each is tried about 67 times in the 400 trials.
    const auto& chosen = templates[trial % std::size(templates)];
    // The first table starts with a plain row and the second holds only the template, so limits of
    // 1 and 2 leave different parts of the body untouched.
    const std::string part = "<w:body>" +
                             table("<w:tr><w:tc><w:p/></w:tc></w:tr>" + std::string(chosen.rows)) +
                             "<w:p/>" + table(std::string(chosen.rows)) + "</w:body>";
    JsonValue::Array columns;
    // Every column gets the same count of zero to five cells, so zero rows, which removes the
    // block, is tried too.
    const std::size_t count = random() % 6;
    for (std::size_t j = 0; j < chosen.group.size(); ++j) {
      JsonValue::Array cells;
      for (std::size_t r = 0; r < count; ++r) cells.push_back(random_value(random));
      columns.push_back(JsonValue::make_array(std::move(cells)));
    }
    const JsonValue values = JsonValue::make_array(std::move(columns));
    // The limit is 0 (no limit), 1 or 2.
    const std::uint64_t max_replacements = random() % 3;
    const auto [verbatim, parsed] = both_ways([&] {
      return replace_content_by_query_table(part, "//w:tbl/w:tr", chosen.group, values,
                                            max_replacements);
    });
    // ASSERT stops at the first mismatch, and the message shows the trial and the values in
    // compact JSON.
    ASSERT_EQ(verbatim, parsed) << "trial " << trial << " values " << to_compact_json(values);
  }
}

// Arrays nest at most three deep: from depth 3 on, and one time in four before that, a leaf value
// is returned. Arrays hold zero to three items.
JsonValue random_list(std::mt19937& random, int depth) {
  if (depth > 2 || random() % 4 == 0) return random_value(random);
  JsonValue::Array items;
  for (unsigned n = random() % 4; n > 0; --n) items.push_back(random_list(random, depth + 1));
  return JsonValue::make_array(std::move(items));
}

// The list fill must give the same result with verbatim and parsed copies, including levels and
// limits.
TEST(ReplaceLists, VerbatimCopiesGiveTheTextOfParsedCopies) {
  // The templates hold the placeholder in two runs, in a paragraph attribute and a level
  // attribute, in a text box with a w:ilvl that has no value, and in a processing instruction.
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
    // A leading empty paragraph and two copies of the template let limits of 1 and 2 change
    // different amounts.
    const std::string part =
        "<w:body><w:p/>" + std::string(paragraph) + std::string(paragraph) + "</w:body>";
    const JsonValue list = random_list(random, 0);
    const std::uint64_t max_replacements = random() % 3;
    const auto [verbatim, parsed] = both_ways([&] {
      return replace_content_by_query_list(part, "//w:p", "${item}", list, max_replacements);
    });
    ASSERT_EQ(verbatim, parsed) << "trial " << trial << " list " << to_compact_json(list);
  }
}

// ---- Checkboxes ---------------------------------------------------------------------------------

constexpr std::string_view TICKED = "\xE2\x98\x92";   // U+2612
// Ballot box glyphs in UTF-8: TICKED is U+2612 and CLEARED is U+2610. Both are compared byte for
// byte with the written box.
constexpr std::string_view CLEARED = "\xE2\x98\x90";  // U+2610

// A content control checkbox whose tag holds the marker, with its state in w14:checked and the
// shown glyph in its one run.
std::string control(std::string_view tag, std::string_view checked, std::string_view box) {
  return "<w:sdt><w:sdtPr><w:alias w:val=\"Agree\"/><w:tag w:val=\"" + std::string(tag) +
         "\"/><w14:checkbox><w14:checked w14:val=\"" + std::string(checked) +
         "\"/><w14:checkedState w14:val=\"2612\"/></w14:checkbox></w:sdtPr><w:sdtContent><w:r>"
         "<w:rPr><w:rFonts w:ascii=\"MS Gothic\"/></w:rPr><w:t>" +
         std::string(box) + "</w:t></w:r></w:sdtContent></w:sdt>";
}

// A legacy checkbox form field: the marker sits in w:statusText, the state in w:default, and
// w:checked stays "0".
std::string field(std::string_view status, std::string_view state) {
  return "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:name w:val=\"Check1\"/>"
         "<w:statusText w:type=\"text\" w:val=\"" +
         std::string(status) + "\"/><w:checkBox><w:sizeAuto/><w:default w:val=\"" +
         std::string(state) +
         "\"/><w:checked w:val=\"0\"/></w:checkBox></w:ffData></w:fldChar></w:r>";
}

// Unlike the list and table calls, this one returns the text directly, not an optional.
std::string fill_checkbox(std::string_view part, std::string_view value,
                          std::uint64_t max_replacements = 0,
                          std::string_view placeholder = "${agree}") {
  return replace_content_by_query_checkbox(part, placeholder, json(value), max_replacements);
}

// Only true, 1 and their strings "true" and "1" tick. "1.0", "TRUE", "yes", arrays and objects
// clear.
TEST(ReplaceCheckboxes, TicksForTrueAndOneOnly) {
  const struct {
    std::string_view value;
    bool ticks;
  } cases[] = {
      {"true", true},     {R"("true")", true},  {"1", true},
      {R"("1")", true},   {"false", false},     {"0", false},
      {"null", false},    {"1.0", false},       {R"("false")", false},
      {R"("0")", false},  {R"("TRUE")", false}, {R"("yes")", false},
      {R"("on")", false}, {"[1]", false},       {R"({"a": true})", false},
  };
  for (const auto& c : cases) {
    // Each value is tried from both starting states, so the result depends only on the value.
    for (const bool from_ticked : {false, true}) {
      const std::string_view before = from_ticked ? "1" : "0";
      const std::string part = "<w:p>" +
                               control("${agree}", before, from_ticked ? TICKED : CLEARED) +
                               field("${agree}", before) + "</w:p>";
      const std::string_view after = c.ticks ? "1" : "0";
      // After a fill the marker is blanked in both tag and status text, and the glyph and default
      // follow the new state.
      EXPECT_EQ(
          fill_checkbox(part, c.value),
          "<w:p>" + control("", after, c.ticks ? TICKED : CLEARED) + field("", after) + "</w:p>")
          << c.value;
    }
  }
}

// A marker must be the whole tag or status text: "agree", "${ agree }" and "${agree}x" all leave
// the part as it was.
TEST(ReplaceCheckboxes, MatchesWholeMarkersOnly) {
  const std::string part = "<w:p>" + control("agree", "0", CLEARED) +
                           control("${ agree }", "0", CLEARED) +
                           control("${agree}x", "0", CLEARED) + field("agree", "0") + "</w:p>";
  EXPECT_EQ(fill_checkbox(part, "true"), part);
  // Without any checkbox the part still comes back, in compact form.
  EXPECT_EQ(fill_checkbox("<w:p></w:p>", "true"), "<w:p/>");
}

// Content controls and form fields are counted separately. A limit of 1 fills the first of each
// kind, not just the first box.
TEST(ReplaceCheckboxes, MaxReplacementsCountsEachKindApart) {
  const std::string part = "<w:p>" + control("${agree}", "0", CLEARED) +
                           control("${agree}", "0", CLEARED) + field("${agree}", "0") +
                           field("${agree}", "0") + "</w:p>";
  EXPECT_EQ(fill_checkbox(part, "true", 1), "<w:p>" + control("", "1", TICKED) +
                                                control("${agree}", "0", CLEARED) + field("", "1") +
                                                field("${agree}", "0") + "</w:p>");
  EXPECT_EQ(fill_checkbox(part, "true", 0), "<w:p>" + control("", "1", TICKED) +
                                                control("", "1", TICKED) + field("", "1") +
                                                field("", "1") + "</w:p>");
}

// Blanking the marker means a second fill with "false" finds no marker and returns the first
// result unchanged.
TEST(ReplaceCheckboxes, UsedMarkerIsBlanked) {
  const std::string part = "<w:p>" + control("${agree}", "0", CLEARED) + "</w:p>";
  const std::string once = fill_checkbox(part, "true");
  EXPECT_EQ(fill_checkbox(once, "false"), once);
}

// Controls and fields missing the usual parts: a missing w14:val or w:default is added, and a
// plain text control shows the box in its first text.
TEST(ReplaceCheckboxes, ControlsAndFieldsMissingParts) {
  const std::string ticked = std::string(TICKED);
  const struct {
    std::string_view name;
    std::string part, expected;
  } cases[] = {
      {"plain text control: the box replaces its first text, no state",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr>"
       "<w:b/></w:rPr><w:t xml:space=\"preserve\">yes </w:t></w:r><w:r><w:t>no</w:t></w:r>"
       "</w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w:text/></w:sdtPr><w:sdtContent><w:r><w:rPr><w:b/>"
       "</w:rPr><w:t>" +
           ticked + "</w:t></w:r><w:r><w:t>no</w:t></w:r></w:sdtContent></w:sdt>"},
      {"state without w14:val gets it",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w14:checkbox><w14:checked/></w14:checkbox>"
       "</w:sdtPr></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w14:checkbox><w14:checked w14:val=\"1\"/>"
       "</w14:checkbox></w:sdtPr></w:sdt>"},
      // A checkbox standing on its own line holds a paragraph; it shows the box there.
      {"checkbox whose content is a paragraph",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/><w14:checkbox><w14:checked w14:val=\"0\"/>"
       "</w14:checkbox></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\"/>"
       "</w:rPr><w:t>" +
           std::string(CLEARED) +
           "</w:t></w:r><w:r><w:t>x</w:t></w:r></w:p>"
           "</w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/><w14:checkbox><w14:checked w14:val=\"1\"/>"
       "</w14:checkbox></w:sdtPr><w:sdtContent><w:p><w:r><w:rPr><w:rFonts w:ascii=\"MS Gothic\"/>"
       "</w:rPr><w:t>" +
           ticked + "</w:t></w:r><w:r><w:t>x</w:t></w:r></w:p></w:sdtContent></w:sdt>"},
      {"other control whose content is a paragraph keeps its text",
       "<w:sdt><w:sdtPr><w:tag w:val=\"${agree}\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>x</w:t>"
       "</w:r></w:p></w:sdtContent></w:sdt>",
       "<w:sdt><w:sdtPr><w:tag w:val=\"\"/></w:sdtPr><w:sdtContent><w:p><w:r><w:t>x</w:t></w:r>"
       "</w:p></w:sdtContent></w:sdt>"},
      {"text form field: only its status text",
       "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:statusText w:type=\"text\" "
       "w:val=\"${agree}\"/><w:textInput><w:default w:val=\"x\"/></w:textInput></w:ffData>"
       "</w:fldChar></w:r>",
       "<w:r><w:fldChar w:fldCharType=\"begin\"><w:ffData><w:statusText w:type=\"text\" "
       "w:val=\"\"/><w:textInput><w:default w:val=\"x\"/></w:textInput></w:ffData></w:fldChar>"
       "</w:r>"},
      {"checkbox field without a default value gets one",
       "<w:fldChar><w:ffData><w:statusText w:val=\"${agree}\"/><w:checkBox><w:default/>"
       "</w:checkBox></w:ffData></w:fldChar>",
       "<w:fldChar><w:ffData><w:statusText w:val=\"\"/><w:checkBox><w:default w:val=\"1\"/>"
       "</w:checkBox></w:ffData></w:fldChar>"},
  };
  // Every case fills with "true", so each changed state is "1" and each box shown is ticked.
  for (const auto& c : cases) EXPECT_EQ(fill_checkbox(c.part, "true"), c.expected) << c.name;
}

// Passing the previous output back must give the same text as a fresh parse. The call on "<w:p/>"
// in between makes the next call parse again.
TEST(ReplaceCheckboxes, ReusedTreeGivesTheTextOfAFreshParse) {
  // The declaration, the CRLF and a character reference test that the reused text round-trips
  // exactly.
  std::string part = "<?xml version=\"1.0\"?>\r\n<w:body><w:p>";
  for (int i = 0; i < 6; ++i) {
    // Six rounds give markers ${c0} to ${c2} twice each and ${f0}, ${f1} three times each, with a
    // reference after each field.
    part += control("${c" + std::to_string(i % 3) + "}", "0", CLEARED) +
            field("${f" + std::to_string(i % 2) + "}", "1") + "<w:r><w:t>&#38;</w:t></w:r>";
  }
  part += "</w:p><w:p></w:p></w:body>";
  // The steps include a missing marker and repeats of ${c0}, so unchanged and partly changed texts
  // are both reused.
  const std::vector<std::pair<std::string, std::string>> steps = {
      {"${c0}", "true"}, {"${missing}", "true"}, {"${f1}", "0"},    {"${c0}", "1"},
      {"${c2}", "1"},    {"${f0}", "true"},      {"${c1}", "false"}};
  std::string chained = part;
  for (const auto& [placeholder, value] : steps) {
    const std::string input = chained;
    // Each step uses a limit of 1, so every call changes at most one control and one field.
    chained = fill_checkbox(input, value, 1, placeholder);
    // A different text in between leaves nothing reusable, so the next call parses its input
    // afresh.
    static_cast<void>(fill_checkbox("<w:p/>", "true"));  // forgets the tree
    EXPECT_EQ(fill_checkbox(input, value, 1, placeholder), chained) << placeholder;
    // Repeating the step right after a call on the same input makes the next step's input come
    // from that run.
    chained = fill_checkbox(input, value, 1, placeholder);
  }
  // A text that stops the run leaves nothing remembered.
  const std::string remembered = fill_checkbox(chained, "true", 0, "${c1}");
  // A text that stops the run sits between the two calls, which must still agree afterwards.
  EXPECT_TRUE(stop_message([] { static_cast<void>(fill_checkbox("<w:p></w:r>", "true")); }));
  EXPECT_EQ(fill_checkbox(chained, "true", 0, "${c1}"), remembered);
  EXPECT_NE(remembered, chained);
}

// ---- End to end ---------------------------------------------------------------------------------

using testing::document_xml;
using testing::make_docx;
using testing::make_temp_dir;
using testing::read_file;
using testing::read_zip;
using testing::run_morvane;
using testing::write_file;

// A folder with a template and a data file next to it.
struct Workspace {
  // Fields are set up in declaration order, so dir exists before the three paths are built from
  // it. Each workspace gets its own temporary folder.
  std::string dir = make_temp_dir();
  std::string template_path = dir + "/template.docx";
  std::string data_path = dir + "/data.json";
  std::string output_path = dir + "/out.docx";

  // The template and the data are written at construction, so run() can be called at once.
  Workspace(std::string_view archive, std::string_view data) {
    write_file(template_path, archive);
    write_file(data_path, data);
  }
  // Extra flags go before the template, data and output options.
  testing::RunResult run(const std::vector<std::string>& flags = {}) const {
    std::vector<std::string> args = flags;
    for (const auto& arg :
         {"-t", template_path.c_str(), "-d", data_path.c_str(), "-o", output_path.c_str()}) {
      args.emplace_back(arg);
    }
    return run_morvane(args);
  }
  // Unzips the output and returns only its main document part.
  std::string document() const { return read_zip(read_file(output_path))["word/document.xml"]; }
};

// Returns the lines of what a reader sees in `path` (docx-check --text).
std::vector<std::string> reader_lines(const std::string& path) {
  // A failing docx-check is reported but does not end the test, so the lines read so far are still
  // compared.
  const auto checked = testing::docx_check(path, {"--text"});
  EXPECT_EQ(checked.status, 0) << checked.out;
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Only text ending in a newline becomes a line, so a last line without one is dropped.
  for (std::size_t end; (end = checked.out.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(checked.out.substr(start, end - start));
  }
  return lines;
}

// Counts non-overlapping matches, because the search resumes after each one: "aaaa" holds "aa"
// twice.
std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size())) {
    ++count;
  }
  return count;
}

// A level-0 item of list 1 in the ListParagraph style, written the way an editor writes a numbered
// paragraph.
std::string numbered(std::string_view text) {
  return "<w:p><w:pPr><w:pStyle w:val=\"ListParagraph\"/><w:numPr><w:ilvl w:val=\"0\"/>"
         "<w:numId w:val=\"1\"/></w:numPr></w:pPr><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p>";
}

// Rows carry row and cell properties, so copies must keep w:trPr and w:tcPr as well as the text.
std::string cells_row(std::initializer_list<std::string_view> cells) {
  std::string out = "<w:tr><w:trPr><w:cantSplit/></w:trPr>";
  for (const auto cell : cells) {
    out += "<w:tc><w:tcPr><w:tcW w:w=\"2000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
           std::string(cell) + "</w:t></w:r></w:p></w:tc>";
  }
  return out + "</w:tr>";
}

// One document covers every instruction: a text placeholder, a two-column table, a numbered list,
// an inline checkbox control, a legacy checkbox field and a checkbox control holding a paragraph.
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

// Placeholders are named without "${}". Each table group gets its own list of columns, and the
// checkbox values true, "0" and 1 exercise different value forms.
constexpr std::string_view ORDER_DATA = R"({"template": {
  "replace_texts": [{"placeholders": ["customer"], "values": ["Ann & Bob"]}],
  "replace_tables": [{"placeholders": [["item", "price"]],
                      "values": [[["Apple", "R&amp;D kit", "Fig"], ["1.00", "2.50"]]]}],
  "replace_lists": [{"placeholders": ["fruit"], "values": [["Pear", ["Green", "Red"], 3]]}],
  "replace_checkboxes": [{"placeholders": ["agree", "news", "alone"], "values": [true, "0", 1]}]
}})";

// Green and Red are at level 1, Pear and 3 at level 0. The "agree" and "alone" controls tick, and
// the "news" field gets default "0".
TEST(StructureEndToEnd, FillsTablesListsAndCheckboxes) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}), ORDER_DATA);
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::string document = ws.document();
  // The template paragraph's own w:ilvl is replaced, so only the four built paragraphs are
  // counted.
  EXPECT_EQ(count_of(document, "<w:ilvl w:val=\"1\"/>"), 2u) << document;
  EXPECT_EQ(count_of(document, "<w:ilvl w:val=\"0\"/>"), 2u) << document;
  EXPECT_EQ(count_of(document, "<w14:checked w14:val=\"1\"/>"), 2u) << document;
  EXPECT_EQ(count_of(document, "<w:default w:val=\"0\"/>"), 1u) << document;
  // No "${" remains anywhere, so every placeholder of every kind was found and used.
  EXPECT_EQ(document.find("${"), std::string::npos) << document;
  // The XML checks above run even without docx-check. Only the reader's view is skipped.
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // "Fig | null" comes from the price column being one cell short, and "3" shows a number item
  // written as text.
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

// Returns the rest of each line after `target`, skipping lines that do not contain it.
std::vector<std::string> debug_lines(const std::string& out, std::string_view target) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = out.substr(start, end - start);
    const std::size_t at = line.find(target);
    if (at != std::string::npos) lines.push_back(line.substr(at + target.size()));
  }
  return lines;
}

// At -vvv each call is logged with its arguments, and the list fill logs one level change per
// built paragraph: 0 for Pear, 1 for Green and R&D.
TEST(StructureEndToEnd, LogsEachCallAndEachBuiltParagraph) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}),
                     R"({"template": {
    "replace_tables": [{"placeholders": [["item", "pr\"i\\ce"]], "values": [[["A"], ["1"]]]}],
    "replace_lists": [{"placeholders": ["fruit"], "values": [["Pear", ["Green", "R&D"]]]}],
    "replace_checkboxes": [{"placeholders": ["agree"], "values": [true]}]}})");
  const auto result = ws.run({"-vvv"});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  // The placeholder names are logged JSON-escaped, with the quote and backslash of "pr\"i\\ce"
  // kept escaped.
  const std::vector<std::string> expected = {
      R"((replace_content_by_query_table) //w:tbl/w:tr ["${item}", "${pr\"i\\ce}"])",
      "(replace_content_by_query_list) tag: //w:p contains: ${fruit}",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 0",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 1",
      "(replace_attribute_in_tag) tag: //w:ilvl attribute: w:val value: 1",
      "(replace_content_by_query_checkbox) contains: ${agree}"};
  EXPECT_EQ(debug_lines(result.out, "morvane::xml "), expected) << result.out;
}

// "<w:t>" opens an element inside w:t, so building the row fails. The run exits with status 101
// and writes no output file.
TEST(StructureEndToEnd, ValueThatBreaksACopyStopsWithoutOutput) {
  const Workspace ws(make_docx({{"word/document.xml", ORDER_DOCUMENT}}),
                     R"({"template": {"replace_tables": [
    {"placeholders": [["item"]], "values": [[["fine", "<w:t>"]]]}]}})");
  const auto result = ws.run({"-vvv"});
  EXPECT_EQ(result.status, 101);
  EXPECT_NE(std::string(result.err).find("Syntax Error in XML"), std::string::npos) << result.err;
  EXPECT_FALSE(testing::file_exists(ws.output_path));
}

// A bell character passes into the list paragraph. The XML check that runs before saving catches
// it and reports on standard output.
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
  // The corpus lives in a shared folder next to the source tree, and tests skip when it is absent.
  return testing::source_dir() + "/../shared/corpus/" + std::string(name);
}

// Returns the archive of a corpus document with `edit` applied to its main document, or nothing
// when the corpus is not here.
template <typename Edit>
std::optional<std::string> edited_corpus_document(std::string_view name, Edit edit) {
  // Only the main document is edited; every other part is copied into the new archive as read.
  const std::string path = corpus_path(name);
  if (!testing::file_exists(path)) return std::nullopt;
  const std::string archive = read_file(path);
  std::vector<testing::ZipEntrySpec> entries;
  const auto parts = read_zip(archive);
  for (const auto& [part, content] : parts) {
    entries.push_back({part, part == "word/document.xml" ? edit(content) : content});
  }
  return testing::make_zip(entries);
}

// Replaces the first occurrence of `from`, which must be there.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // A missing `from` fails the current test but returns the text unchanged, so the test can
  // continue.
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A real numbered list: the "Entry #1" paragraph becomes the template, and each copy keeps numId 1
// with its level rewritten.
TEST(StructureEndToEnd, FillsARealNumberedList) {
  const auto archive = edited_corpus_document("lists-numbered-complex.docx", [](std::string xml) {
    return replaced(std::move(xml), "<w:t>Entry #1</w:t>", "<w:t>${entry}</w:t>");
  });
  if (!archive) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_lists": [
    {"placeholders": ["entry"], "values": [["First", ["First-a", "First-b"], "Second & last"]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string document = ws.document();
  for (const auto& [level, text] : std::vector<std::pair<std::string, std::string>>{
           {"0", "First"}, {"1", "First-a"}, {"1", "First-b"}, {"0", "Second &amp; last"}}) {
    EXPECT_NE(document.find("<w:ilvl w:val=\"" + level +
                            "\"/><w:numId w:val=\"1\"/></w:numPr>"
                            "</w:pPr><w:r><w:t>" +
                            text + "</w:t>"),
              std::string::npos)
        << text;
  }
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  const auto lines = reader_lines(ws.output_path);
  ASSERT_GE(lines.size(), 6u);
  // The reader sees the four items in place of "Entry #1", and the next entry follows unchanged.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
            (std::vector<std::string>{"This is a document with numbered lists", "First", "First-a",
                                      "First-b", "Second & last", "Entry #2, with children"}));
}

// The two cells of row 1 in a table with merged cells become the placeholders, and the row is
// copied three times.
TEST(StructureEndToEnd, FillsARealTableWithMergedCells) {
  const auto archive = edited_corpus_document("tables-merged-cells.docx", [](std::string xml) {
    xml = replaced(std::move(xml), "<w:t>1-1</w:t>", "<w:t>${left}</w:t>");
    return replaced(std::move(xml), "<w:t>1-2</w:t>", "<w:t>${right}</w:t>");
  });
  if (!archive) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_tables": [
    {"placeholders": [["left", "right"]], "values": [[["A1", "A2", "A3"], ["B1", "B&amp;2"]]]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  // The template row starts a vertical merge; each copy starts its own.
  EXPECT_EQ(count_of(ws.document(), "<w:vMerge w:val=\"restart\"/>"), 2u + 2u);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  const auto lines = reader_lines(ws.output_path);
  ASSERT_GE(lines.size(), 5u);
  // The third copy shows "null" because the right column has only two values, and "B&amp;2" reads
  // as "B&2".
  EXPECT_EQ(
      std::vector<std::string>(lines.begin(), lines.begin() + 5),
      (std::vector<std::string>{"0-0 | 0-12 | 0-3", "12-0 | A1 | B1 | 1-3", "12-0 | A2 | B&2 | 1-3",
                                "12-0 | A3 | null | 1-3", " | 2-1 | 2-2 | 2-3"}));
}

// The first two checkbox controls with that tag are retagged. "1" ticks the first, false clears
// the second, and both tags are blanked.
TEST(StructureEndToEnd, SetsRealContentControlCheckboxes) {
  const auto archive = edited_corpus_document("kitchen-sink-complex.docx", [](std::string xml) {
    const std::string tag = "<w:tag w:val=\"CheckBoxContentControl\"/>";
    xml = replaced(std::move(xml), tag, "<w:tag w:val=\"${first}\"/>");
    return replaced(std::move(xml), tag, "<w:tag w:val=\"${second}\"/>");
  });
  if (!archive) GTEST_SKIP() << "no corpus here";
  const Workspace ws(*archive, R"({"template": {"replace_checkboxes": [
    {"placeholders": ["first", "second"], "values": ["1", false]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  const std::string document = ws.document();
  EXPECT_EQ(count_of(document, "<w14:checked w14:val=\"1\"/>"), 1u);
  EXPECT_EQ(count_of(document, "<w:tag w:val=\"\"/>"), 2u);
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  // The expected view is the original one with the first cleared box ticked, since the second box
  // is set to cleared.
  const auto before = reader_lines(corpus_path("kitchen-sink-complex.docx"));
  auto expected = before;
  // This relies on the first cleared box the reader shows being the first retagged control.
  const auto first_box = std::find(expected.begin(), expected.end(), std::string(CLEARED));
  ASSERT_NE(first_box, expected.end());
  *first_box = std::string(TICKED);
  EXPECT_EQ(reader_lines(ws.output_path), expected);
}

// Status texts are added to two legacy fields and tags to two controls, found by their ids. Each
// box is set to the opposite of the state named in its marker.
TEST(StructureEndToEnd, SetsRealLegacyAndContentControlCheckboxes) {
  const auto archive =
      edited_corpus_document("cc-checkbox-dropdown-legacy.docx", [](std::string xml) {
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
  if (!archive) GTEST_SKIP() << "no corpus here";
  // true and "true" tick the two unchecked boxes, while false and 0 clear the two checked ones.
  const Workspace ws(*archive, R"({"template": {"replace_checkboxes": [{
    "placeholders": ["user_unchecked", "user_checked", "my_unchecked", "my_checked"],
    "values": [true, false, "true", 0]}]}})");
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out;
  if (testing::docx_check_tool().empty()) GTEST_SKIP() << "docx-check not available";
  const auto lines = reader_lines(ws.output_path);
  const std::string ticked(TICKED), cleared(CLEARED);
  // Each box is checked in the reader's line, between the labels that stand on both sides of it.
  for (const auto& line :
       {"[user unchecked]" + ticked + "[user unchecked]",
        "[user checked]" + cleared + "[user checked]", "[my unchecked]" + ticked + "[my unchecked]",
        "[my checked]" + cleared + "[my checked]"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
}  // namespace morvane
