/*
 * Tests for reading rich values. rich_kind picks the kind of rich content from the members a JSON
 * value holds. read_rich_value turns a value into content, an error or warnings. Each test builds
 * its input with testing::json and reads it. It then checks one of three things: describe's
 * compact rendering of the content, the exact error text, or the list of warnings. Messages start
 * with the path passed as the second argument, joined to member names with a dot, so a message
 * points at the faulty spot of a larger input.
 */
#include "fill/rich_content.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/rich.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::describe;
using testing::json;

// The member present decides the kind. "link" or "anchor" makes a link, even when the link is
// null. "runs" makes runs and "html" makes HTML. Objects with none of these, bare strings (even
// one holding a URL), arrays and null are all none.
TEST(RichKind, IsToldByTheMemberThatNamesIt) {
  const struct {
    std::string_view value;
    RichKind kind;
  } cases[] = {
      {R"~({"text": "a", "link": "https://x.org"})~", RichKind::link},
      {R"~({"anchor": "intro"})~", RichKind::link},
      {R"~({"text": "a", "link": null})~", RichKind::link},
      {R"~({"runs": []})~", RichKind::runs},
      {R"~({"html": ""})~", RichKind::html},
      {R"~({"text": "a"})~", RichKind::none},
      {R"~({"path": "logo.png"})~", RichKind::none},
      {R"~("https://x.org")~", RichKind::none},
      {R"~([{"link": "https://x.org"}])~", RichKind::none},
      {"null", RichKind::none},
  };
  // The input is streamed into the failure message, so a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(rich_kind(json(c.value)), c.kind) << c.value;
}

// In describe's notation, "P:" opens a paragraph and braces hold a run's text, then its properties
// after "|". "->n" points at link n in the list after "links:". Sizes are counted in half-points:
// 10.5 becomes sz=21 and "12pt" becomes sz=24. Colours lose "#" and are upper-cased. Each of \n,
// \r\n and \r becomes one <br>. Non-object runs such as 2.50 are kept as their text. Null runs and
// runs without text add nothing.
TEST(ReadRichValue, ReadsLinksAndFormattedRuns) {
  const struct {
    std::string_view value, content;
  } cases[] = {
      {R"~({"text": "our terms", "link": "https://example.com/terms?a=1&b=2"})~",
       "P:{our terms|->0}  links: 0=https://example.com/terms?a=1&b=2"},
      {R"~({"text": "top", "anchor": "intro"})~", "P:{top|->0}  links: 0=#intro"},
      // A link without text shows its target; one without target is text.
      {R"~({"link": "mailto:ada@example.com"})~",
       "P:{mailto:ada@example.com|->0}  links: 0=mailto:ada@example.com"},
      {R"~({"text": "plain", "link": null})~", "P:plain"},
      // Characters a URL may not hold are percent-encoded; the scheme is taken in any case.
      {R"~({"text": "x", "link": "HTTPS://x.org/a b\"<{é}"})~",
       "P:{x|->0}  links: 0=HTTPS://x.org/a%20b%22%3C%7B%C3%A9%7D"},
      {R"~({"text": "Due", "link": "https://x.org", "bold": true, "color": "00b050"})~",
       "P:{Due|b,c=00B050,->0}  links: 0=https://x.org"},
      {R"~({"runs": [{"text": "Total", "bold": true}, " due: ", 2.50]})~", "P:{Total|b} due: 2.50"},
      {R"~({"runs": [{"text": "x", "italic": false, "underline": "DOUBLE", "strike": true,
                     "color": "#c00000", "highlight": "darkblue", "size": 10.5,
                     "font": "Arial", "superscript": true}]})~",
       "P:{x|i0,u=double,s,c=C00000,h=darkBlue,f=Arial,sz=21,sup}"},
      {R"~({"runs": [{"text": "a", "underline": true}, {"text": "b", "underline": false},
                    {"text": "c", "subscript": true}, {"text": "d", "superscript": false},
                    {"text": "e", "size": "12pt", "color": "auto", "highlight": "none"}]})~",
       "P:{a|u=single}{b|u=none}{c|sub}{d|base}{e|c=auto,h=none,sz=24}"},
      {R"~({"runs": [{"text": "a\nb\r\nc\rd\te"}]})~", "P:a<br>b<br>c<br>d<tab>e"},
      {R"~({"runs": [null, {"text": 7}, {"bold": null}]})~", "P:7"},
      {R"~({"runs": []})~", "P:"},
      {R"~({"runs": [{"text": "one", "link": "https://a.org"},
                    {"text": "two", "anchor": "end"}]})~",
       "P:{one|->0}{two|->1}  links: 0=https://a.org, 1=#end"},
  };
  for (const auto& c : cases) {
    // With an empty path, messages start at the member name itself.
    const RichRead read = read_rich_value(json(c.value), "");
    ASSERT_TRUE(read.ok()) << c.value << ": " << read.error;
    EXPECT_EQ(describe(read.content), c.content) << c.value;
    // Links and runs never make paragraphs of their own, so every case here must stay inline.
    EXPECT_TRUE(read.content.is_inline()) << c.value;
    // No case leaves a member out, so none may warn.
    EXPECT_TRUE(read.warnings.empty()) << c.value;
  }
}

// A refusal names the failing member. It is prefixed with the path when one is given, as in
// "terms.link", and with the run's index inside runs, as in "runs[1].bold".
TEST(ReadRichValue, RefusesWhatCannotBeMeantNamingTheMember) {
  const std::string long_link = "https://x.org/" + std::string(8200, 'a');
  const struct {
    // A std::string, unlike the views beside it, because one case is built at run time from
    // long_link.
    std::string value;
    std::string_view path, error;
  } cases[] = {
      {R"~({"text": "x", "link": "javascript:alert(1)"})~", "",
       R"~(link: "javascript:alert(1)" is no link: only http, https and mailto links are taken)~"},
      {R"~({"text": "x", "link": "file:///etc/passwd"})~", "terms",
       R"~(terms.link: "file:///etc/passwd" is no link: only http, https and mailto links are )~"
       R"~(taken)~"},
      {R"~({"text": "x", "link": "/relative/page"})~", "",
       R"~(link: "/relative/page" is no link: only http, https and mailto links are taken)~"},
      {R"~({"link": "https:"})~", "", R"~(link: "https:" is no link: nothing follows the scheme)~"},
      {R"~({"link": "https://a\u0001b"})~", "",
       R"~(link: "https://a\u0001b" is no link: it holds a control character)~"},
      {"{\"link\": \"" + long_link + "\"}", "",
       R"~(link: "https://x.org/aaaaaaaaaaaaaaaaaaaaaaaaa... is no link: longer than 8192 bytes)~"},
      {R"~({"link": 7})~", "", "link: 7 is no link"},
      {R"~({"text": "x", "link": "https://a.org", "anchor": "b"})~", "",
       R"~(anchor: a link has either "link" or "anchor")~"},
      {R"~({"anchor": ""})~", "", R"~(anchor: "" is no bookmark name)~"},
      {R"~({"runs": {"text": "x"}})~", "terms",
       R"~(terms.runs: {"text":"x"} is no array of runs)~"},
      {R"~({"runs": [{"text": "x", "color": "blue"}]})~", "",
       R"~(runs[0].color: "blue" is no colour: six hexadecimal digits such as "C00000", or )~"
       R"~("auto")~"},
      {R"~({"runs": ["a", {"text": "x", "bold": "yes"}]})~", "",
       R"~(runs[1].bold: "yes" is neither true nor false)~"},
      {R"~({"runs": [{"text": "x", "superscript": true, "subscript": true}]})~", "",
       "runs[0].subscript: a run is not both superscript and subscript"},
      {R"~({"runs": [{"text": "x", "highlight": "orange"}]})~", "",
       R"~(runs[0].highlight: "orange" is no highlight colour: one of yellow, green, cyan, )~"
       R"~(magenta, blue, red, darkBlue, darkCyan, darkGreen, darkMagenta, darkRed, )~"
       R"~(darkYellow, darkGray, lightGray, black, white, none)~"},
      {R"~({"runs": [{"text": "x", "size": 0}]})~", "",
       "runs[0].size: 0 is no font size: points from 1 to 1638, such as 10.5"},
      {R"~({"runs": [{"text": "x", "size": "big"}]})~", "",
       R"~(runs[0].size: "big" is no font size: points from 1 to 1638, such as 10.5)~"},
      {R"~({"runs": [{"text": "x", "size": 2000}]})~", "",
       "runs[0].size: 2000 is no font size: points from 1 to 1638, such as 10.5"},
      {R"~({"runs": [{"text": "x", "font": ""}]})~", "", R"~(runs[0].font: "" is no font name)~"},
      {R"~({"runs": [{"text": "x", "underline": "zigzag"}]})~", "",
       R"~(runs[0].underline: "zigzag" is no underline: true, false or a style such as )~"
       R"~("double" or "wave")~"},
      {R"~({"runs": [{"text": [1]}]})~", "", "runs[0].text: [1] is no text"},
      {R"~({"runs": [{"text": "a\u0001"}]})~", "",
       "runs[0].text: holds a character that XML does not allow"},
      {R"~({"runs": ["\u0002"]})~", "", "runs[0]: holds a character that XML does not allow"},
      {R"~({"runs": [true]})~", "", "runs[0]: true is no run: an object or a text"},
      {R"~({"html": 5})~", "notes", "notes.html: 5 is no HTML text"},
  };
  for (const auto& c : cases) {
    const RichRead read = read_rich_value(json(c.value), c.path);
    EXPECT_EQ(read.error, c.error) << c.value;
    // A refused value yields no partial content. In the bold case, the valid run "a" before the
    // bad one is dropped as well.
    EXPECT_TRUE(read.content.blocks.empty()) << c.value;
  }
}

// Unknown members are not errors. "style" at the top level and "colour" (not "color") in a run are
// each left out with a warning, and reading goes on.
TEST(ReadRichValue, WarnsOfWhatItLeavesOut) {
  const RichRead read = read_rich_value(
      json(R"~({"runs": [{"text": "x", "colour": "C00000"}], "style": "Strong"})~"), "note");
  ASSERT_TRUE(read.ok()) << read.error;
  // With "colour" ignored, the run keeps only its text.
  EXPECT_EQ(describe(read.content), "P:x");
  // The top-level warning comes first even though "style" follows "runs" in the input. Both
  // warnings carry the "note" path.
  EXPECT_EQ(read.warnings,
            (std::vector<std::string>{"note.style: left out",
                                      "note.runs[0].colour: no property of a run, left out"}));
}

}  // namespace
}  // namespace morvane
