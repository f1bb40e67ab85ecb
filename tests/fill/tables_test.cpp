/*
 * Tests replace_content_by_query_table. It takes the rows that an XPath query selects, finds
 * blocks of rows that hold a group of placeholders, and writes one copy of each block per data
 * row. Placeholder i is filled from column i of a JSON array of columns. String helpers build
 * WordprocessingML tables, so expected output can be written in the same form as the input. The
 * tests cover data shapes, tables left without rows, how blocks are found, max_replacements,
 * nested tables, failing values, the equivalence of copy modes and shortcuts, and the size bound.
 */
#include "fill/tables.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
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
  // Empty text becomes a self-closed w:t. Only a space at either end triggers preserve; other
  // white space does not.
  if (text.empty()) return "<w:t/>";
  const bool edge = text.front() == ' ' || text.back() == ' ';
  return (edge ? "<w:t xml:space=\"preserve\">" : "<w:t>") + std::string(text) + "</w:t>";
}

// ---- Tables -------------------------------------------------------------------------------------

std::string row(std::initializer_list<std::string_view> cells) {
  std::string out = "<w:tr>";
  for (const auto cell : cells) {
    // Every cell holds one paragraph with one run, so filled rows and expected rows come out byte
    // for byte alike.
    out += "<w:tc><w:p><w:r>" + text_element(cell) + "</w:r></w:p></w:tc>";
  }
  return out + "</w:tr>";
}

std::string table(std::string_view rows) {
  return "<w:tbl><w:tblPr/>" + std::string(rows) + "</w:tbl>";
}

// Queries every row of every table. A max_replacements of 0 means no limit: the
// MaxReplacementsCountsBlocks test gets the same result from 0 and from 2.
std::optional<std::string> fill_table(std::string_view part,
                                      const std::vector<std::string>& placeholders,
                                      std::string_view values, std::uint64_t max_replacements = 0) {
  return replace_content_by_query_table(part, "//w:tbl/w:tr", placeholders, json(values),
                                        max_replacements);
}

// Column 0 of the values fills ${item} and column 1 fills ${price}.
const std::vector<std::string> ITEM_AND_PRICE = {"${item}", "${price}"};

// Column 0 sets the number of rows. A shorter later column fills its missing cells with "null",
// and a column that is not an array acts as missing. An empty column 0, or null values, removes
// the template row. Numbers and booleans appear as JSON writes them (1e3 as 1000), and objects
// appear as "null".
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
      // White space at the ends of a w:t's text stays, marked for readers to keep it.
      {R"([[" Apple", "Pear "], [" ", "1.00"]])", {{" Apple", " "}, {"Pear ", "1.00"}}},
  };
  // The header and total rows hold no placeholder, so they stay around the filled rows. For the
  // first case the result is header, Apple/1.00, Pear/2.50, total.
  const std::string header = row({"Item", "Price"}), total = row({"Total", "3.50"});
  const std::string part = table(header + row({"${item}", "${price}"}) + total);
  for (const auto& c : cases) {
    std::string rows;
    for (const auto& [item, price] : c.rows) rows += row({item, price});
    EXPECT_EQ(fill_table(part, ITEM_AND_PRICE, c.values), table(header + rows + total)) << c.values;
  }
}

// With no data rows the template rows are removed. A table left with no rows goes too. A body,
// header or content control left without any paragraph gets an empty w:p.
TEST(ReplaceTables, ATableLeftWithoutRowsGoesAndACellOrBodyKeepsAParagraph) {
  // Fault: a table whose rows were all template rows, filled with no data rows, stayed as a
  // w:tbl without any w:tr, which readers less lenient than LibreOffice report as damaged.
  const std::string one_row = table(row({"${item}", "${price}"}));
  // Two empty columns mean zero data rows.
  const std::string empty = R"([[], []])";
  const struct {
    std::string part, expected;
  } cases[] = {
      {"<w:body><w:p/>" + one_row + "<w:sectPr/></w:body>", "<w:body><w:p/><w:sectPr/></w:body>"},
      {"<w:body>" + one_row + "<w:sectPr/></w:body>", "<w:body><w:p></w:p><w:sectPr/></w:body>"},
      {"<w:hdr>" + one_row + "</w:hdr>", "<w:hdr><w:p></w:p></w:hdr>"},
      {"<w:txbxContent><w:p/>" + one_row + "</w:txbxContent>",
       "<w:txbxContent><w:p/></w:txbxContent>"},
      // A table in a cell goes with its outer row, the first to hold the group.
      {"<w:tbl><w:tr><w:tc><w:tcPr/>" + one_row + "</w:tc></w:tr></w:tbl>", ""},
      // Rows that are not template rows keep their table.
      {"<w:body>" + table(row({"head"}) + row({"${item}", "${price}"})) + "</w:body>",
       "<w:body>" + table(row({"head"})) + "</w:body>"},
      // Fault: a content control around the table was left with empty content, which Word
      // refuses for a control that holds paragraphs.
      {"<w:body><w:sdt><w:sdtPr/><w:sdtContent>" + one_row + "</w:sdtContent></w:sdt></w:body>",
       "<w:body><w:sdt><w:sdtPr/><w:sdtContent><w:p></w:p></w:sdtContent></w:sdt></w:body>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_table(c.part, ITEM_AND_PRICE, empty), c.expected) << c.part;
    // With one data row a table remains in every case.
    EXPECT_NE(fill_table(c.part, ITEM_AND_PRICE, R"([["A"], ["1"]])")->find("<w:tbl>"),
              std::string::npos)
        << "a table with data rows stays: " << c.part;
  }
}

// A block runs from its first row to its last row holding a placeholder. Rows between them that
// hold none move ahead of the copies, which go where the last row stood: between, A, costs 1, B,
// costs 2, after.
TEST(ReplaceTables, BlockSpreadOverRowsIsCopiedWhereItsLastRowStood) {
  const std::string part =
      table(row({"${item}"}) + row({"between"}) + row({"costs ${price}"}) + row({"after"}));
  EXPECT_EQ(fill_table(part, ITEM_AND_PRICE, R"([["A", "B"], ["1", "2"]])"),
            table(row({"between"}) + row({"A"}) + row({"costs 1"}) + row({"B"}) + row({"costs 2"}) +
                  row({"after"})));
}

// A block completes when the count of placeholder finds equals the group size exactly. With two
// names, "${item}" then "${item}!" reach 2 at the second row, so those rows are filled and the
// ${price} row is left as it is. In the third case the second row brings the count to 3, past 2,
// and the table stays unchanged.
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
  for (const auto& c : cases) {
    EXPECT_EQ(fill_table(c.part, ITEM_AND_PRICE, R"([["A"], ["1"]])"), c.expected) << c.name;
  }
}

// Each filled block counts once, and a limit of 1 fills only the first table.
TEST(ReplaceTables, MaxReplacementsCountsBlocks) {
  const std::string part = table(row({"${item}"})) + "<w:p/>" + table(row({"${item}"}));
  const std::string both = table(row({"A"})) + "<w:p/>" + table(row({"A"}));
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 0), both);
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 2), both);
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["A"]])", 1),
            table(row({"A"})) + "<w:p/>" + table(row({"${item}"})));
}

// outer builds a row whose cell holds a table with one row plus a paragraph. That paragraph keeps
// the cell valid.
TEST(ReplaceTables, NestedRowIsCopiedWithItsOuterRow) {
  const auto outer = [](std::string_view text) {
    return "<w:tr><w:tc>" + table(row({text})) + "<w:p/></w:tc></w:tr>";
  };
  const std::string part = table(row({"Head"}) + outer("${item}")) + table(row({"${item}"}));
  // The nested row, examined inside the removed outer row, is the second block.
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["x", "y"]])", 2),
            table(row({"Head"}) + outer("x") + outer("y")) + table(row({"${item}"})));
  EXPECT_EQ(fill_table(part, {"${item}"}, R"([["x", "y"]])", 3),
            table(row({"Head"}) + outer("x") + outer("y")) + table(row({"x"}) + row({"y"})));
}

// nullopt comes only when the query selects no row: none exists, or the query "//w:tr[" is
// malformed. Rows selected with no matching group still give text, re-serialized, so <w:p></w:p>
// comes back as <w:p/>.
TEST(ReplaceTables, GivesNothingOnlyWhenNoRowIsSelected) {
  EXPECT_EQ(fill_table("<w:body><w:p/></w:body>", ITEM_AND_PRICE, "[]"), std::nullopt);
  EXPECT_EQ(
      replace_content_by_query_table(table(row({"a"})), "//w:tr[", ITEM_AND_PRICE, json("[]"), 0),
      std::nullopt);
  const std::string part = table("<w:tr><w:tc><w:p></w:p></w:tc></w:tr>" + row({"${item}"}));
  const std::string compact = table("<w:tr><w:tc><w:p/></w:tc></w:tr>" + row({"${item}"}));
  // An empty group and a group whose name never occurs both leave the rows as written.
  EXPECT_EQ(fill_table(part, {}, R"([["A"]])"), compact);
  EXPECT_EQ(fill_table(part, {"${missing}"}, R"([["A"]])"), compact);
}

// A value that closes the w:t makes the filled row fail to parse. The fill stops, and the message
// carries the parser's mismatch error.
TEST(ReplaceTables, ValueThatBreaksTheRowStops) {
  const auto message = stop_message([] {
    static_cast<void>(fill_table(table(row({"${item}"})), {"${item}"}, R"([["ok", "a</w:t>"]])"));
  });
  ASSERT_TRUE(message.has_value());
  EXPECT_NE(message->find("Syntax Error in XML: Element name mismatch: w:r and w:t"),
            std::string::npos)
      << *message;
}

// A property test: for random columns and limits, copying text verbatim and copying parsed nodes
// must give equal output. The templates put placeholders in attributes, inside other placeholders
// and in comments. They also include a block over two rows, one of them holding a nested table,
// and a group that names ${item} twice.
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
  // A fixed seed keeps failures reproducible. The 400 trials cycle through the templates in turn.
  std::mt19937 random(20240613);
  for (int trial = 0; trial < 400; ++trial) {
    const auto& chosen = templates[trial % std::size(templates)];
    // A leading row without placeholders and a second table make the limit count blocks across
    // rows and tables.
    const std::string part = "<w:body>" +
                             table("<w:tr><w:tc><w:p/></w:tc></w:tr>" + std::string(chosen.rows)) +
                             "<w:p/>" + table(std::string(chosen.rows)) + "</w:body>";
    JsonValue::Array columns;
    // Zero to five data rows, zero included, so template removal is compared as well.
    const std::size_t count = random() % 6;
    for (std::size_t j = 0; j < chosen.group.size(); ++j) {
      JsonValue::Array cells;
      for (std::size_t r = 0; r < count; ++r) cells.push_back(random_value(random));
      columns.push_back(JsonValue::make_array(std::move(cells)));
    }
    const JsonValue values = JsonValue::make_array(std::move(columns));
    // A limit of 0 (none), 1 or 2.
    const std::uint64_t max_replacements = random() % 3;
    const auto [verbatim, parsed] = both_ways([&](CopyMode mode) {
      return replace_content_by_query_table(part, "//w:tbl/w:tr", chosen.group, values,
                                            max_replacements, mode);
    });
    ASSERT_EQ(verbatim, parsed) << "trial " << trial << " values " << to_compact_json(values);
  }
}

// The fast paths against the plain way: a block whose finds passed the group's size ends the
// search, rows inside a row that holds none of the placeholders are not written out again, and a
// compact text that holds none of them comes back unparsed.
TEST(ReplaceTables, ShortcutsGiveTheBytesOfThePlainWay) {
  const std::string nested =
      "<w:tr><w:tc>" + table(row({"${item}"}) + row({"inner"})) + "<w:p/></w:tc></w:tr>";
  // Besides real tables, these parts hold a w:tr outside any table, a table inside a comment,
  // names that only begin like tr, and a w:tr inside a non-table element. The shortcuts must treat
  // all of these as the plain way does.
  const std::string parts[] = {
      table(row({"Head"}) + row({"${item}", "${price}"}) + row({"Foot"})),
      // Finds pass the group's size at the second row; the rows after it keep their placeholders.
      table(row({"${item}", "${price}"}) + row({"${item}", "${price}", "2"}) +
            row({"${item}", "${price}", "3"}) + row({"${item}"})),
      table(row({"none"}) + "<w:tr><w:tc>" + table(row({"deep"}) + row({"deeper"})) +
            "<w:p/></w:tc></w:tr>" + nested + row({"${price}"})),
      "<w:body><w:tbl/><w:tr/><w:p/></w:body>",
      "<?xml version=\"1.0\"?><w:body><!--<w:tbl><w:tr/></w:tbl>--></w:body>",
      "<w:body><w:tbl><w:trPr/><w:tr2/></w:tbl><w:x><w:tr/></w:x></w:body>",
      "<w:body><w:tbl><w:tblPr/><w:tr/></w:tbl></w:body>",
  };
  const std::vector<std::vector<std::string>> groups = {
      {"${item}", "${price}", "${note}"}, {"${item}", "${price}"}, {"${price}"}, {"${absent}"}, {}};
  for (const std::string& part : parts) {
    pugi::xml_document document;
    parse_document(document, part);
    // compact is the part as serialization writes it back, which is the input that the compact
    // flag describes.
    const std::string compact = node_to_string(document);
    for (const auto& group : groups) {
      for (const std::uint64_t max_replacements : {0, 1}) {
        // Both sides of each comparison run through this lambda and differ only in the PartFacts
        // passed.
        const auto fill = [&](std::string_view text, const PartFacts& facts) {
          return outcome([&] {
            return replace_content_by_query_table(
                text, "//w:tbl/w:tr", group, json(R"([["a", "b"], ["1"], ["x"]])"),
                max_replacements, CopyMode::verbatim_where_plain, nullptr, {}, facts);
          });
        };
        // plainly asks for the plain way; compact_text declares that the text is already in
        // compact form.
        PartFacts plainly, compact_text;
        plainly.plainly = true;
        compact_text.compact = true;
        EXPECT_EQ(fill(part, {}), fill(part, plainly)) << part << " " << group.size();
        EXPECT_EQ(fill(compact, compact_text), fill(compact, plainly))
            << part << " " << group.size();
      }
    }
  }
}

// Every row holds ${item} and ${price} but the group has three names. The second row therefore
// takes the finds to 4, past 3, so no block completes and the part comes back unchanged, equal to
// the plain way's output.
TEST(ReplaceTables, ABlockPastItsGroupSizeLeavesTheRestOfTheTableAlone) {
  // Fault: once its finds passed the group's size, a block kept taking in every later row that
  // held a placeholder and searched its growing text for each (a 2 MB table took 1.9 s).
  std::string rows;
  for (int i = 0; i < 800; ++i) rows += row({"${item}", "${price}", std::to_string(i)});
  const std::string part = table(rows);
  PartFacts plainly;
  plainly.plainly = true;
  const std::vector<std::string> group = {"${item}", "${price}", "${note}"};
  // Default PartFacts, so the fast paths are free to apply.
  const auto fast = replace_content_by_query_table(part, "//w:tbl/w:tr", group, json("[]"), 0);
  EXPECT_EQ(fast, part);
  EXPECT_EQ(fast,
            replace_content_by_query_table(part, "//w:tbl/w:tr", group, json("[]"), 0,
                                           CopyMode::verbatim_where_plain, nullptr, {}, plainly));
}

// The bound leaves room for the part plus two copied rows, but four data rows need four. Both copy
// modes must stop before making the copies and log the part and instruction key. Raising the limit
// to five rows' worth lets the fill succeed.
TEST(ReplaceTables, CopiesStopAtTheSizeBoundBeforeTheyAreMade) {
  set_log_level_for_testing(0);
  const std::string part = table(row({"${item}", "${price}"}));
  const JsonValue values = json(R"([["a", "b", "c", "d&amp;"], ["1", "2", "3", "4"]])");
  for (const CopyMode mode : {CopyMode::verbatim_where_plain, CopyMode::always_parsed}) {
    PartFacts facts;
    // The first field is the byte limit that is raised below. The part name and key are the ones
    // the logged message must show.
    facts.bound = {part.size() + 2 * row({"a", "1"}).size(), 0, "word/document.xml",
                   "replace_tables"};
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(stop_message([&] {
      static_cast<void>(replace_content_by_query_table(part, "//w:tbl/w:tr", ITEM_AND_PRICE, values,
                                                       0, mode, nullptr, {}, facts));
    }));
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Filling word/document.xml with replace_tables"), std::string::npos) << out;
    facts.bound.limit = part.size() + 5 * row({"a", "1"}).size();
    EXPECT_TRUE(replace_content_by_query_table(part, "//w:tbl/w:tr", ITEM_AND_PRICE, values, 0,
                                               mode, nullptr, {}, facts));
  }
}

}  // namespace
}  // namespace morvane
