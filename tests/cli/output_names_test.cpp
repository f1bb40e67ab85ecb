/*
 * Tests how an output-name pattern is parsed, filled in for one record, and checked against names
 * already given out. A pattern mixes literal text with `{n}`, the record's number, and `{member}`,
 * a member of the record's JSON object; a doubled brace stands for one literal brace.
 * parse_output_pattern returns an OutputPattern and an error text. output_name fills the pattern
 * for one record and checks that each filled piece can stand as a file name. NameClaims, built
 * from the same pattern, refuses a name it has seen before.
 */
#include "cli/output_names.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::json;

// Returns the name that `pattern` gives record `number` of value `record`, or "(error) " + why.
std::string name_of(std::string_view pattern, std::uint64_t number, std::string_view record) {
  // Only a parse failure is reported here; expansion still runs on whatever pattern came back.
  const OutputPatternParse parsed = parse_output_pattern(pattern);
  EXPECT_TRUE(parsed.ok()) << pattern << ": " << parsed.error;
  // A failed expansion comes back as its error text with a prefix, so every case compares a name
  // or an error as one string.
  const OutputName name = output_name(parsed.pattern, number, json(record));
  return name.ok() ? name.path : "(error) " + name.error;
}

// An empty error means the pattern parsed. "{{literal}}" holds only literal braces, so it parses.
// In "a{b{c}}" a second "{" inside a member name is not taken as nesting. "x{}" opens and closes a
// placeholder with no member name.
TEST(OutputPattern, ParsesNumbersMembersAndBraces) {
  const struct {
    std::string_view pattern;
    std::string error;
  } cases[] = {
      {"output-{n}.docx", ""},
      {"out/invoice-{id}-{n}.docx", ""},
      {"{{literal}}-{n}", ""},
      {"plain.docx", ""},
      {"{id", "a \"{\" without its \"}\" (write \"{{\" for a brace)"},
      {"a{b{c}}", "a \"{\" without its \"}\" (write \"{{\" for a brace)"},
      {"id}", "a \"}\" without its \"{\" (write \"}}\" for a brace)"},
      {"x{}.docx", "\"{}\" names no member"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_output_pattern(c.pattern).error, c.error) << c.pattern;
  }
}

// By these cases, a pattern counts as unique only when `{n}` is its sole kind of placeholder, even
// if it appears twice. Adding a member, as in "{id}-{n}", makes it not unique. A pattern with no
// placeholder at all is also not unique.
TEST(OutputPattern, KnowsWhenEveryNameIsUnique) {
  const struct {
    std::string_view pattern;
    bool unique;
  } cases[] = {
      {"output-{n}.docx", true}, {"{n}{n}", true},      {"a{n}5.docx", true},
      {"{id}-{n}.docx", false},  {"plain.docx", false}, {"{id}.docx", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_output_pattern(c.pattern).pattern.names_are_unique(), c.unique) << c.pattern;
  }
}

// names_records is true once any placeholder appears; "out/x{{.docx" holds only a literal brace,
// so it is false. fixed_folder is the text before the last "/" with doubled braces undone ("{{x}}"
// gives "{x}"). It is "." when there is no slash and "/" for a root. It is nullopt when a
// placeholder falls in the folder part, as in "out-{id}/letter.docx".
TEST(OutputPattern, KnowsWhetherNamesDifferAndTheFolderTheyShare) {
  const struct {
    std::string_view pattern;
    bool names_records;
    std::optional<std::string> folder;
  } cases[] = {
      {"plain.docx", false, "."},
      {"{n}.docx", true, "."},
      {"out/{id}.docx", true, "out"},
      {"/srv/a b/{{x}}/{n}-{id}.pdf", true, "/srv/a b/{x}"},
      {"/{n}.docx", true, "/"},
      {"out-{id}/letter.docx", true, std::nullopt},
      {"a/{n}/b/c.docx", true, std::nullopt},
      {"out/x{{.docx", false, "out"},
  };
  for (const auto& c : cases) {
    // Parse errors are not checked; every pattern in this table parses.
    const OutputPattern pattern = parse_output_pattern(c.pattern).pattern;
    EXPECT_EQ(pattern.names_records(), c.names_records) << c.pattern;
    EXPECT_EQ(pattern.fixed_folder(), c.folder) << c.pattern;
  }
}

// A numeric member is not always written as typed: 2.50 keeps its trailing zero, while 1e3 comes
// out as 1000. `{n}` always takes the record's number, even when the record has a member "n". With
// the key "a" given twice, the first value is used. "{{{id}}}" reads as a literal "{", the member,
// then a literal "}". Text outside ASCII passes through unchanged.
TEST(OutputName, PutsInTheNumberAndMembers) {
  const struct {
    std::string_view pattern, record;
    std::uint64_t number;
    std::string name;
  } cases[] = {
      {"output-{n}.docx", "{}", 7, "output-7.docx"},
      {"out/{id}.docx", R"({"id": "INV-1"})", 1, "out/INV-1.docx"},
      {"out/{id}.docx", R"({"id": 42})", 1, "out/42.docx"},
      {"out/{id}.docx", R"({"id": 2.50})", 1, "out/2.50.docx"},
      {"out/{id}.docx", R"({"id": 1e3})", 1, "out/1000.docx"},
      {"{name} {n}.docx", R"({"name": "Zoë Brontë"})", 12, "Zoë Brontë 12.docx"},
      {"{{{id}}}.docx", R"({"id": "x"})", 1, "{x}.docx"},
      {"{n}.docx", R"({"n": "not the number"})", 3, "3.docx"},
      {"{a}-{b}", R"({"a": "first", "b": "second", "a": "again"})", 1, "first-second"},
      {"{.}", R"({".": "dot"})", 1, "dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(name_of(c.pattern, c.number, c.record), c.name) << c.record;
}

// Every rule a member's text must follow to stand in a file name; those that could leave the
// output folder first.
TEST(OutputName, RefusesPiecesThatAreNoPlainFileName) {
  // Exactly 200 bytes is allowed; the case with one more byte is refused. The error always names
  // the placeholder as written, {id}. Merely odd names such as "...", ".hidden" or "-rf" are
  // accepted.
  const std::string longest(200, 'a');
  const struct {
    std::string record;
    std::string name;
  } cases[] = {
      {R"({"id": "../../etc/passwd"})", "(error) {id} holds \"/\" or \"\\\""},
      {R"({"id": "/etc/passwd"})", "(error) {id} holds \"/\" or \"\\\""},
      {R"({"id": "..\\win.ini"})", "(error) {id} holds \"/\" or \"\\\""},
      {R"({"id": "a/b"})", "(error) {id} holds \"/\" or \"\\\""},
      {R"({"id": ".."})", "(error) {id} is \".\" or \"..\""},
      {R"({"id": "."})", "(error) {id} is \".\" or \"..\""},
      {R"({"id": ""})", "(error) {id} is empty"},
      {R"({"id": "a\nb"})", "(error) {id} holds a control character"},
      {R"({"id": "a\u0000b"})", "(error) {id} holds a control character"},
      {R"({"id": "a\u007fb"})", "(error) {id} holds a control character"},
      {R"({"id": "a\u0085b"})", "(error) {id} holds a control character"},
      {R"({"id": "a\u001bb"})", "(error) {id} holds a control character"},
      {R"({"id": ")" + longest + R"("})", "x/" + longest},
      {R"({"id": ")" + longest + R"(b"})", "(error) {id} is longer than 200 bytes"},
      {R"({"other": "x"})", "(error) {id} is not a string or number member of the record"},
      {R"({"id": null})", "(error) {id} is not a string or number member of the record"},
      {R"({"id": true})", "(error) {id} is not a string or number member of the record"},
      {R"({"id": ["a"]})", "(error) {id} is not a string or number member of the record"},
      {R"({"id": {"a": 1}})", "(error) {id} is not a string or number member of the record"},
      {R"(["not", "an", "object"])", "(error) {id} is not a string or number member of the record"},
      {R"({"id": "..."})", "x/..."},
      {R"({"id": ".hidden"})", "x/.hidden"},
      {R"({"id": "-rf"})", "x/-rf"},
  };
  // Control characters covered here include NUL, DEL (0x7f) and U+0085, as well as a newline. A
  // record that is not an object gets the same error as a missing member.
  for (const auto& c : cases) EXPECT_EQ(name_of("x/{id}", 1, c.record), c.name) << c.record;
}

// claim returns true the first time it sees a name and false on every later try.
TEST(NameClaims, RefusesANameClaimedBefore) {
  NameClaims claims(parse_output_pattern("out/{id}.docx").pattern);
  EXPECT_TRUE(claims.claim("out/a.docx"));
  EXPECT_TRUE(claims.claim("out/b.docx"));
  EXPECT_FALSE(claims.claim("out/a.docx"));
  // Enough names to make the table grow several times; every one is still known.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(claims.claim("out/" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) ASSERT_FALSE(claims.claim("out/" + std::to_string(i)));
  EXPECT_FALSE(claims.claim("out/b.docx"));
  // Names are kept without the start the pattern gives them all; one without it stays apart.
  EXPECT_TRUE(claims.claim("a.docx"));
  EXPECT_FALSE(claims.claim("a.docx"));
  // "out/" has nothing after the shared start, yet it and the empty name "" are each claimed once,
  // separately.
  EXPECT_TRUE(claims.claim("out/"));
  EXPECT_TRUE(claims.claim(""));
  EXPECT_FALSE(claims.claim("out/"));
}

// The second constructor argument replaces the hash; here every name hashes to 42, so every lookup
// collides and names can only be told apart by their text. The two names with an embedded NUL
// differ after it and are still both accepted, so the whole length is compared.
TEST(NameClaims, TellsApartNamesOfTheSameHash) {
  // Fault: claims compared 64-bit hashes only, so a crafted name could share one with another and
  // be refused, or a name be taken for another's.
  NameClaims claims(parse_output_pattern("out/{id}.docx").pattern,
                    [](std::string_view) -> std::uint64_t { return 42; });
  for (int i = 0; i < 3000; ++i) ASSERT_TRUE(claims.claim("out/" + std::to_string(i)));
  for (int i = 0; i < 3000; ++i) ASSERT_FALSE(claims.claim("out/" + std::to_string(i)));
  EXPECT_TRUE(claims.claim(""));
  EXPECT_FALSE(claims.claim(""));
  EXPECT_TRUE(claims.claim(std::string("a\0b", 3)));
  EXPECT_TRUE(claims.claim(std::string("a\0c", 3)));
}

// For a pattern whose names are unique, claim keeps no record and always answers true, so even a
// repeated name passes.
TEST(NameClaims, KeepsNothingWhenEveryNameIsUnique) {
  NameClaims claims(parse_output_pattern("out/{n}.docx").pattern);
  EXPECT_TRUE(claims.claim("out/1.docx"));
  EXPECT_TRUE(claims.claim("out/1.docx"));  // cannot happen: every record has its own number
}

}  // namespace
}  // namespace morvane
