/*
 * Tests two readers of a fill instruction's options: selects_content_kind decides whether an
 * instruction applies to a kind of part, and read_max_replacements reads the cap on replacements.
 * Each test is a table of cases, with instruction JSON parsed by the json helper.
 */
#include "fill/rules.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/stop.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::json;

// The cases show the rule. A content_type string that names a kind, matched without regard to
// case, limits the instruction to that kind. A missing or null option, an unknown or padded
// string, an array or a number selects every kind.
TEST(SelectsContentKind, ReadsTheOptionLeniently) {
  const struct {
    std::string_view instruction;
    std::string_view kind;
    bool selected;
  } cases[] = {
      {R"({})", "headers", true},
      {R"({"options":null})", "headers", true},
      {R"({"options":{"content_type":null}})", "comments", true},
      {R"({"options":{"content_type":"document"}})", "document", true},
      {R"({"options":{"content_type":"document"}})", "headers", false},
      {R"({"options":{"content_type":"Headers"}})", "headers", true},
      {R"({"options":{"content_type":"HEADERS"}})", "footers", false},
      {R"({"options":{"content_type":"header"}})", "footers", true},  // near miss: ignored
      {R"({"options":{"content_type":" headers"}})", "document", true},
      {R"({"options":{"content_type":["headers"]}})", "document", true},
      {R"({"options":{"content_type":7}})", "document", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(selects_content_kind(json(c.instruction), c.kind), c.selected)
        << c.instruction << " " << c.kind;
  }
}

// Absent or null gives no count. Integers, digit strings with an optional "+", and exponents such
// as 1e2 (read as 100) are accepted up to UINT64_MAX. Anything negative, fractional, non-numeric,
// padded or past UINT64_MAX stops with FatalStop.
TEST(ReadMaxReplacements, AcceptsUnsignedIntegersOnly) {
  const struct {
    std::string_view instruction;
    std::optional<std::uint64_t> count;
  } accepted[] = {
      {R"({})", std::nullopt},
      {R"({"options":{}})", std::nullopt},
      {R"({"options":{"max_replacements":null}})", std::nullopt},
      {R"({"options":{"max_replacements":3}})", 3},
      {R"({"options":{"max_replacements":"3"}})", 3},
      {R"({"options":{"max_replacements":"+3"}})", 3},
      {R"({"options":{"max_replacements":0}})", 0},
      {R"({"options":{"max_replacements":1e2}})", 100},
      {R"({"options":{"max_replacements":"18446744073709551615"}})", UINT64_MAX},
  };
  for (const auto& c : accepted) EXPECT_EQ(read_max_replacements(json(c.instruction)), c.count);
  for (const std::string_view bad :
       {R"({"options":{"max_replacements":-1}})", R"({"options":{"max_replacements":2.5}})",
        R"({"options":{"max_replacements":"two"}})", R"({"options":{"max_replacements":""}})",
        R"({"options":{"max_replacements":true}})", R"({"options":{"max_replacements":" 2"}})",
        R"({"options":{"max_replacements":[1]}})",
        R"({"options":{"max_replacements":"18446744073709551616"}})"}) {
    EXPECT_THROW(read_max_replacements(json(bad)), FatalStop) << bad;
  }
}

}  // namespace
}  // namespace morvane
