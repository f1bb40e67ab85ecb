#include "fill/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/lists.hpp"
#include "json/json.hpp"
#include "package/check.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"
#include "xml/check.hpp"

namespace morvane {
namespace {

using testing::json;
using testing::package_of;
using testing::part;

TEST(EscapeBareAmpersands, KeepsReferencesAndEscapesTheRest) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"AT&T", "AT&amp;T"},
      {"Q&A &amp; more", "Q&amp;A &amp; more"},
      {"&lt;b&gt; &quot;x&quot; &apos;", "&lt;b&gt; &quot;x&quot; &apos;"},
      {"&#38; &#x26; &#x1F600;", "&#38; &#x26; &#x1F600;"},
      {"&nbsp;", "&amp;nbsp;"},                    // no such entity without a DTD
      {"&#0; &#xD800;", "&amp;#0; &amp;#xD800;"},  // characters XML forbids
      {"&#12", "&amp;#12"},
      {"&", "&amp;"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_bare_ampersands(std::string(c.in)), c.out) << c.in;
}

// The one-pass path of text replacement, and the passes in turn that pass over repeats, must give
// exactly what every pass gives one after the other, whatever the text, names, values and limits.
TEST(TextPasses, EveryPathMatchesThePlainPassesOnRandomInput) {
  std::mt19937 random(20261213);
  const std::vector<std::string> atoms = {
      "${a}", "${b}", "${ab}", "${}",   "$", "{",      "}",   "a",  "b",     "<w:t>",
      "x",    "${a",  "${b}}", "$${a}", " ", "${a{b}", "{b}", "$5", "${a}{", "}${b}"};
  const std::vector<std::string> names = {"a", "b", "ab", "", "c", "a}", "${a", "a{b", "{"};
  const std::vector<std::string> values = {"",     "v", "${b}",  "}",   "$",     "{",  "long value",
                                           "${a}", "a", "$5.00", "{b}", "${a{b", "b}", "x$"};
  std::size_t one_pass = 0;
  const int rounds = 40000;
  for (int round = 0; round < rounds; ++round) {
    std::string text;
    const int atom_count = static_cast<int>(random() % 12);
    for (int i = 0; i < atom_count; ++i) text += atoms[random() % atoms.size()];
    std::vector<std::array<std::string, 3>> passes;
    std::vector<std::optional<std::uint64_t>> limits;
    const int pass_count = 1 + static_cast<int>(random() % 4);
    for (int i = 0; i < pass_count; ++i) {
      const std::string& name = names[random() % names.size()];
      passes.push_back({name, "${" + name + "}", values[random() % values.size()]});
      const unsigned limit = random() % 4;
      limits.push_back(limit == 3 ? std::nullopt : std::optional<std::uint64_t>(limit));
    }
    const std::string plain =
        apply_text_passes_for_testing(text, passes, limits, TextPath::every_pass);
    bool took_one_pass = false;
    const std::string fast =
        apply_text_passes_for_testing(text, passes, limits, TextPath::one_pass, &took_one_pass);
    ASSERT_EQ(fast, plain) << "text: " << text;
    ASSERT_EQ(apply_text_passes_for_testing(text, passes, limits, TextPath::in_turn), plain)
        << "text: " << text;
    if (took_one_pass) ++one_pass;
  }
  // Most draws have a value or name with "$", "{" or "}": they must not all leave the one pass.
  EXPECT_GT(one_pass, static_cast<std::size_t>(rounds) / 2);
}

TEST(TextPasses, SingleBoundsInValuesAndNamesStayOnTheOnePass) {
  // Fault: one "$", "{" or "}" in any value (a price such as "$5.00") or name ("${a{b}" is a
  // placeholder named "a{b") sent the whole instruction through one scan of the text per pass.
  const struct {
    std::string text;
    std::vector<std::array<std::string, 3>> passes;
    std::string expected;
    bool one_pass;
  } cases[] = {
      {"${price} ${total}",
       {{"price", "${price}", "$5.00"}, {"total", "${total}", "{x}"}},
       "$5.00 {x}",
       true},
      {"${a{b} ${c}", {{"a{b", "${a{b}", ""}, {"c", "${c}", "}"}}, " }", true},
      {"${a}${b}", {{"a", "${a}", "5$"}, {"b", "${b}", "x"}}, "5$x", true},
      // A value that ends in "$" before "{": a new placeholder would form, so the passes decide.
      {"${a}{b}", {{"a", "${a}", "5$"}, {"b", "${b}", "x"}}, "5x", false},
      // A value holding a later pass's placeholder is replaced in turn.
      {"${a}", {{"a", "${a}", "${b}"}, {"b", "${b}", "X"}}, "X", false},
      // Its own placeholder, with no later pass of the name, stays: the one pass applies.
      {"${a}", {{"a", "${a}", "${a}${a}"}}, "${a}${a}", true},
      // "${x" waits for a "}" that a value brings.
      {"${x${a}", {{"a", "${a}", "}"}, {"x", "${x}", "X"}}, "X", false},
      {"${x${a}", {{"a", "${a}", "y"}, {"x", "${x}", "X"}}, "${xy", true},
  };
  for (const auto& c : cases) {
    const std::vector<std::optional<std::uint64_t>> limits(c.passes.size());
    bool one_pass = false;
    EXPECT_EQ(
        apply_text_passes_for_testing(c.text, c.passes, limits, TextPath::one_pass, &one_pass),
        c.expected)
        << c.text;
    EXPECT_EQ(one_pass, c.one_pass) << c.text;
  }
}

TEST(TextPasses, StopAtTheBoundBeforeTheTextGrows) {
  set_log_level_for_testing(0);
  const SizeBound bound{100, 10, "word/document.xml", "replace_texts"};
  const std::vector<TextPass> grows = {{"a", "${a}", std::string(30, 'x'), {}}};
  const std::vector<TextPass> passes_decide = {{"a", "${a}", std::string(30, 'x'), {}},
                                               {"a", "${a}", "y", {}}};
  for (const bool one_pass : {true, false}) {
    for (const auto* passes : {&grows, &passes_decide}) {
      std::string fits = "${a}${a}";  // 60 bytes, in a room of 90
      EXPECT_NO_THROW(apply_text_passes(fits, *passes, one_pass, bound));
      std::string text = "${a}${a}${a}${a}";  // 120 bytes
      const std::string before = text;
      ::testing::internal::CaptureStdout();
      EXPECT_THROW(apply_text_passes(text, *passes, one_pass, bound), FatalStop);
      ::testing::internal::GetCapturedStdout();
      EXPECT_EQ(text, before);
    }
  }
}

// In-place editing moves text both ways; long values and long texts exercise it.
TEST(TextPasses, GrowAndShrinkInPlace) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "<w:t>${a}</w:t><w:t>${bb}</w:t>";
  text.reserve(text.size() * 4);
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += "<w:t>" + std::string(40, 'x') + "</w:t><w:t></w:t>";
  for (const TextPath path : {TextPath::one_pass, TextPath::every_pass}) {
    EXPECT_EQ(apply_text_passes_for_testing(
                  text, {{"a", "${a}", std::string(40, 'x')}, {"bb", "${bb}", ""}},
                  {std::nullopt, std::nullopt}, path),
              expected);
  }
}

TEST(ReplaceTexts, FollowsTheInstructionRules) {
  set_log_level_for_testing(0);
  const struct {
    std::string_view data, body, expected;
  } cases[] = {
      {R"([{"placeholders":["title","name"],"values":["Ms","Smith"]}])",
       "Dear ${title} ${name}, ${name}", "Dear Ms Smith, Smith"},
      {R"([{"placeholders":["name"],"values":["X"],"options":{"max_replacements":2}}])",
       "${name}${name}${name}", "XX${name}"},
      {R"([{"placeholders":["name"],"values":["X"],"options":{"max_replacements":0}}])", "${name}",
       "${name}"},
      {R"([{"placeholders":["a","b","c"],"values":[3.50,false]}])", "${a} ${b} ${c}",
       "3.50 false null"},
      {R"([{"placeholders":["a","b"],"values":["${b}","X"]}])", "${a}", "X"},
      {R"([{"placeholders":["b","a"],"values":["X","${b}"]}])", "${a}", "${b}"},
      {R"([{"placeholders":["Name"],"values":["X"]}])", "${name}", "${name}"},
      {R"([{"placeholders":[7],"values":[{"a":1}]}])", "${7}", "null"},
      {R"([{"placeholders":["a"],"values":["AT&T &amp; Q&A"]}])", "${a}", "AT&amp;T &amp; Q&amp;A"},
      {R"([{"placeholders":["a"],"values":["x"],"options":{"content_type":"footnotes"}}])", "${a}",
       "${a}"},
      {R"([{"placeholders":["a"],"values":["1"]},{"placeholders":["a"],"values":["2"]}])", "${a}",
       "1"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    replace_texts(package, json(c.data));
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.data;
  }
}

TEST(ReplaceTexts, KeepsWhiteSpaceAtTheEdgesOfATextItChanges) {
  // Fault: a w:t keeps leading and trailing spaces only with xml:space="preserve", so a value
  // beginning or ending with a space, or a split placeholder whose join brought a space into a w:t
  // without it, lost that space in Word ("Pay 5 EUR plus afee").
  set_log_level_for_testing(0);
  const struct {
    std::string_view body, value, expected;  // the value as JSON writes it
  } cases[] = {
      {"<w:r><w:t>Pay ${la</w:t></w:r><w:r><w:t xml:space=\"preserve\">te} plus a </w:t></w:r>"
       "<w:r><w:t>fee</w:t></w:r>",
       "5 EUR",
       "<w:r><w:t xml:space=\"preserve\">Pay 5 EUR plus a </w:t></w:r><w:r><w:t>fee</w:t></w:r>"},
      {"<w:t>${a}</w:t>", " x", "<w:t xml:space=\"preserve\"> x</w:t>"},
      {"<w:t a=\"1\">x${a}</w:t>", "\\t", "<w:t a=\"1\" xml:space=\"preserve\">x\t</w:t>"},
      {"<w:t xml:space='default'>${a}</w:t>", "x ", "<w:t xml:space='preserve'>x </w:t>"},
      {"<w:t xml:space=\"preserve\">${a}</w:t>", " x ", "<w:t xml:space=\"preserve\"> x </w:t>"},
      // Texts no value touched stay as they are, and so do values inside a w:t.
      {"<w:t> a </w:t><w:t>${a}</w:t>", "x", "<w:t> a </w:t><w:t>x</w:t>"},
      {"<w:t>a${a}b</w:t>", " ", "<w:t>a b</w:t>"},
      // Not a w:t: a value in an attribute or in another element.
      {"<w:tag w:val=\"${a}\"/><w:instrText>${a}</w:instrText>", " x",
       "<w:tag w:val=\" x\"/><w:instrText> x</w:instrText>"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    replace_texts(package, json(R"([{"placeholders":["late","a"],"values":[")" +
                                std::string(c.value) + "\",\"" + std::string(c.value) + "\"]}]"));
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.body;
  }
}

TEST(ReplaceTexts, ValuesWithCharactersXmlForbidsAreCheckedBeforeSaving) {
  // Fault: U+FFFE and U+FFFF in a value did not count as risky, nor a list or table value's
  // reference to a control character, so the part was saved with a character that XML does not
  // allow anywhere (found by fuzzing the fill).
  set_log_level_for_testing(0);
  const struct {
    std::string_view key, values;
    bool stops;
  } cases[] = {
      {"replace_texts", R"(["a\ufffeb"])", true},
      {"replace_texts", R"(["\uffff"])", true},
      {"replace_texts", R"(["\u0001"])", true},
      {"replace_texts", R"(["\ufffd \uffef \t"])", false},
      {"replace_lists", R"([["a", ["\ufffe"]]])", true},
      {"replace_lists", R"([["\ufffd"]])", false},
      // The XML layer reads a reference to a control character as U+3013, as in a template.
      {"replace_lists", R"([["&#18;"]])", false},
      {"replace_lists", R"([["&#8364; &amp;"]])", false},
      {"replace_texts", R"(["&#18;"])", false},  // text replacement writes it "&amp;#18;"
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of(
        {{"word/document.xml", testing::document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>")}});
    const JsonValue instructions =
        json("[{\"placeholders\":[\"a\"],\"values\":" + std::string(c.values) + "}]");
    if (c.key == "replace_texts") {
      replace_texts(package, instructions);
    } else {
      replace_lists(package, instructions);
    }
    // The part itself, not only what the check makes of it: a check that skipped the part would
    // pass a broken one.
    const std::optional<std::string> problem = strict_xml_error(part(package, "word/document.xml"));
    EXPECT_EQ(problem.has_value(), c.stops) << c.key << " " << c.values;
    ::testing::internal::CaptureStdout();
    if (c.stops) {
      EXPECT_THROW(check_parts_well_formed(package), FatalStop) << c.key << " " << c.values;
    } else {
      EXPECT_NO_THROW(check_parts_well_formed(package)) << c.key << " " << c.values;
    }
    ::testing::internal::GetCapturedStdout();
  }
}

TEST(ReplaceTexts, MaxReplacementsCountsPerPart) {
  set_log_level_for_testing(0);
  DocxPackage package = package_of({{"word/document.xml", "${a}${a}"},
                                    {"word/header1.xml", "${a}${a}"},
                                    {"word/header2.xml", "${a}"}});
  replace_texts(package, json(R"([{"placeholders":["a"],"values":["x"],
                                   "options":{"max_replacements":1}}])"));
  EXPECT_EQ(part(package, "word/document.xml"), "x${a}");
  EXPECT_EQ(part(package, "word/header1.xml"), "x${a}");
  EXPECT_EQ(part(package, "word/header2.xml"), "x");
}

}  // namespace
}  // namespace morvane
