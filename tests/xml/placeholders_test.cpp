#include "xml/placeholders.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill/rules.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;

// ---- Placeholders -------------------------------------------------------------------------------

TEST(Normalize, JoinsPlaceholdersSplitOverRuns) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      // Bold "$", plain "{name}": the text after the brace joins the first run.
      {"<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>$</w:t></w:r><w:r><w:t>{name} after</w:t></w:r></w:p>",
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>${name} after</w:t></w:r></w:p>"},
      {"<w:r><w:t>${na</w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>me}</w:t></w:r>",
       "<w:r><w:t>${name}</w:t></w:r>"},
      {"<w:r><w:t>$</w:t></w:r><w:proofErr w:type=\"spellStart\"/><w:r><w:t>{name}</w:t></w:r>"
       "<w:proofErr w:type=\"spellEnd\"/>",
       "<w:r><w:t>${name}</w:t></w:r><w:proofErr w:type=\"spellEnd\"/>"},
      // Quotes hide ">", and the markup may hold line breaks.
      {"<w:r><w:t>$</w:t></w:r><w:r w:x=\"a>b\ncd\"><w:t>{n}</w:t></w:r>",
       "<w:r><w:t>${n}</w:t></w:r>"},
      // "$5" then "{x}" later with no "$" between: one match; the markup goes.
      {"<w:r><w:t>costs $5 </w:t></w:r><w:r><w:t>{x}</w:t></w:r>",
       "<w:r><w:t>costs $5 {x}</w:t></w:r>"},
      // Across paragraphs the markup is balanced too.
      {"<w:p><w:r><w:t>$</w:t></w:r></w:p><w:p><w:r><w:t>{a}</w:t></w:r></w:p>",
       "<w:p><w:r><w:t>${a}</w:t></w:r></w:p>"},
      {"<w:t>${a}</w:t><w:t>$</w:t><w:t>{b}</w:t>", "<w:t>${a}</w:t><w:t>${b}</w:t>"},
  };
  for (const auto& c : cases) {
    const std::string out = normalize_placeholder_text(std::string(c.in));
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(xml_parse_error(out), std::nullopt) << c.in;
  }
}

TEST(Normalize, KeepsRangeMarksAndReferencesBesideTheJoinedRun) {
  // Fault: a bookmark start or a comment's range mark between the pieces of a placeholder was
  // deleted with the markup, and its partner left alone. The placeholder is joined in the first
  // run, the marks follow it, and the rest of the last run goes on after them.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"<w:r><w:t>${na</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r>"
       "<w:t xml:space=\"preserve\">me} x</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>",
       "<w:r><w:t>${name}</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r>"
       "<w:t xml:space=\"preserve\"> x</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>"},
      {"<w:r><w:t>$</w:t></w:r><w:commentRangeStart w:id=\"3\"/><w:r><w:rPr><w:b/></w:rPr><w:t>{a"
       "</w:t></w:r><w:commentRangeEnd w:id=\"3\"/><w:r><w:rPr><w:rStyle w:val=\"R\"/></w:rPr>"
       "<w:commentReference w:id=\"3\"/></w:r><w:r><w:t>}</w:t></w:r>",
       "<w:r><w:t>${a}</w:t></w:r><w:commentRangeStart w:id=\"3\"/><w:commentRangeEnd w:id=\"3\"/>"
       "<w:r><w:rPr><w:rStyle w:val=\"R\"/></w:rPr><w:commentReference w:id=\"3\"/></w:r><w:r>"
       "<w:t></w:t></w:r>"},
      // A run that holds a reference and text is kept whole only if the join would not copy the
      // text: such a placeholder stays split.
      {"<w:r><w:t>$</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/><w:t>n</w:t></w:r><w:r>"
       "<w:t>{x}</w:t></w:r>",
       "<w:r><w:t>$</w:t></w:r><w:r><w:footnoteReference w:id=\"2\"/><w:t>n</w:t></w:r><w:r>"
       "<w:t>{x}</w:t></w:r>"},
  };
  for (const auto& c : cases) {
    const std::string out = normalize_placeholder_text(std::string(c.in));
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(xml_parse_error(out), std::nullopt) << c.in;
    EXPECT_EQ(normalize_placeholder_text(out), out) << c.in;
  }
}

TEST(Normalize, LeavesAMatchThatMayEndACommentOrInstructionAsItIs) {
  // Fault: a match that began inside a comment or processing instruction and held its end ("-->",
  // "?>") in its markup lost that end, so a part that parsed no longer did (found by fuzzing the
  // normalisation).
  const std::string_view cases[] = {
      "<a><!-- c ->$<!-- c -->{c}</a>",
      "<a><?pi $<?x?>{c}</a>",
      "<?xml$5 </w\r,?>:w:><w>{x}",
      "<w:r><w:t>$</w:t></w:r><!-- note --><w:r><w:t>{n}</w:t></w:r>",
  };
  for (const std::string_view in : cases) {
    ASSERT_EQ(xml_parse_error(in), std::nullopt) << in;
    EXPECT_EQ(normalize_placeholder_text(std::string(in)), in);
  }
}

TEST(Normalize, JoinsOnlyWhatReadsAsAPlaceholderSoASecondPassFindsNothing) {
  // Fault: a match whose "{" or "}" stood inside an attribute value lost it with the tag, leaving
  // a "$" that the next pass joined with the text after it: normalising twice gave another text
  // (found by fuzzing the normalisation for 100 s).
  const std::string_view cases[] = {
      "<w:r><w:t>$</w:t></w:r><w:proofErr w:type=\"x>{y\"/><w:r><w:t>f}</w:t></w:r>"
      "<w:r><w:t>g>{h}</w:t></w:r>",
      "<w:r><w:t>${</w:t></w:r><w:bookmarkStart w:name=\"a}\"/><w:r><w:t>b</w:t></w:r>"
      "<w:r><w:t>}</w:t></w:r>",
  };
  for (const std::string_view in : cases) {
    const std::string once = normalize_placeholder_text(std::string(in));
    EXPECT_EQ(normalize_placeholder_text(once), once) << in;
  }
  EXPECT_EQ(normalize_placeholder_text(std::string(cases[0])), cases[0]);
}

TEST(Normalize, LeavesWhatLooksLikeMarkupInsideCdataAsText) {
  // Fault: a placeholder that markup split inside a CDATA section was joined, which deleted text
  // a reader sees (found by fuzzing the normalisation).
  const std::string in = "<w:t><![CDATA[Dear $</w:t></w:r><w:r><w:t>{name}]]></w:t>";
  EXPECT_EQ(normalize_placeholder_text(in), in);
  EXPECT_EQ(normalize_placeholder_text("<![CDATA[x]]><w:t>$</w:t><w:t>{n}</w:t>"),
            "<![CDATA[x]]><w:t>${n}</w:t>");
}

TEST(Normalize, LeavesOtherTextUntouched) {
  for (const std::string_view text : {
           "<w:t>${name}</w:t><w:t>plain text with no dollar at all</w:t>",
           "<w:t>${a$b}</w:t>",
           "<w:t>${outer ${inner} }</w:t>",
           "<w:t>${}</w:t><w:t>${a{b}</w:t>",
           "<w:t>$ {x}</w:t><w:t>$5</w:t><w:t>a{x}</w:t>",
           // Unbalanced: "$" in a plain run, "{name}" inside a hyperlink. Deleting the markup would
           // leave </w:hyperlink> without its start tag.
           "<w:p><w:r><w:t>$</w:t></w:r><w:hyperlink r:id=\"rId1\"><w:r><w:t>{name}</w:t></w:r>"
           "</w:hyperlink></w:p>",
           "<w:p><w:hyperlink><w:r><w:t>$</w:t></w:r></w:hyperlink><w:r><w:t>{name}</w:t></w:r>"
           "</w:p>",
           // The closing brace stands inside an attribute value: the last tag is unfinished.
           "<w:r><w:t>$</w:t></w:r><w:r w:x=\">{y}\"><w:t>z</w:t></w:r>",
           // End tags in the wrong order.
           "<w:p><w:r><w:t>$</w:t><w:x></w:r></w:x><w:r><w:t>{name}</w:t></w:r></w:p>",
       }) {
    const std::string original(text);
    std::string input = original + std::string(64, ' ');  // long enough to live on the heap
    const char* const buffer = input.data();
    const std::string out = normalize_placeholder_text(std::move(input));
    EXPECT_EQ(out, original + std::string(64, ' '));
    EXPECT_EQ(out.data(), buffer) << "not moved: " << text;
  }
}

TEST(PlaceholderNames, ListsEachMatch) {
  const struct {
    std::string_view text;
    Strings names;
  } cases[] = {
      {"<w:t>${a} and ${b}, ${a}</w:t>", {"a", "b", "a"}},
      {"${}", {""}},
      {"${a{b}", {"a{b"}},
      {"${a$b}", {}},
      {"${outer ${inner} }", {"inner"}},
      {"$5 and ${x}", {"x"}},
      {"$<w:t>{n}", {"$<w:t>{n"}},
      {"no placeholders $ { } here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(find_placeholder_names(c.text), c.names) << c.text;
}

TEST(PlaceholderNames, AgreeWithPlainPatternSearch) {
  // The memchr pre-filter must find exactly the matches of a plain left-to-right search.
  const RE2 pattern{std::string(PLACEHOLDER_PATTERN)};
  std::mt19937 random(7);
  constexpr std::string_view ALPHABET = "${}><a\n";
  for (int round = 0; round < 20000; ++round) {
    std::string text(random() % 24, ' ');
    for (char& c : text) c = ALPHABET[random() % ALPHABET.size()];
    Strings expected;
    re2::StringPiece input(text), match;
    while (pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) {
      std::string name(match);
      for (const std::string_view drop : {"${", "}"}) {
        for (std::size_t at; (at = name.find(drop)) != std::string::npos;)
          name.erase(at, drop.size());
      }
      expected.push_back(name);
      input.remove_prefix(static_cast<std::size_t>(match.data() - input.data()) + match.size());
    }
    ASSERT_EQ(find_placeholder_names(text), expected) << text;
  }
}

}  // namespace
}  // namespace morvane
