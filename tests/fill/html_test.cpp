/*
 * Tests read_html, which turns an HTML fragment into rich content made of paragraphs, headings,
 * list items and tables with run formats, links and list definitions. Results are compared through
 * describe's text form. Further tests check that links are filtered to web and mail addresses with
 * a warning for each one dropped, and that limits on nesting depth, tag count, size and table
 * width refuse a fragment and leave no content. They also check that html_shape's depth estimate
 * is never below the depth the parser builds, and that random token soup is either read or refused
 * only for depth.
 */
#include "fill/html.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/rich.hpp"

namespace morvane {
namespace {

using testing::describe;

// Builds piece concatenated times times, reserving the final size up front. A count of 0 gives an
// empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// In describe's form, "P:" is a paragraph and "Hn:" a heading. "Ln:" is a list item of list
// definition n, and "M" is a further paragraph in an item. "{text|formats}" is a formatted run, "
// | " separates blocks, and "T[...]" is a table whose cells are split by " / " and rows by " ; ".
// The link and list tables follow after two spaces. For sizes, 16px is 12pt, shown as sz=24
// half-points, and 11pt as 22. Short hex #0F0 widens to 00FF00. In the ten-deep list, the tenth
// definition stays at level 8.
TEST(ReadHtml, MapsWhatAnEditorWrites) {
  const struct {
    std::string_view html, content;
  } cases[] = {
      {"Dear <b>Ada</b>,", "P:Dear {Ada|b},"},
      {"<p>Dear <strong>Ada</strong>,</p><p>Thanks</p>", "P:Dear {Ada|b}, | P:Thanks"},
      {"<p>a<br>b<br/></p>", "P:a<br>b<br>"},
      {"<i>i</i><em>e</em><u>u</u><ins>n</ins><s>s</s><del>d</del><strike>k</strike><sup>2</sup>"
       "<sub>0</sub><mark>m</mark><code>c</code><b><i>bi</i></b>",
       "P:{ie|i}{un|u=single}{sdk|s}{2|sup}{0|sub}{m|h=yellow}{c|f=Courier New}{bi|b,i}"},
      {"<span style=\"color: rgb(192, 0, 0)\">red</span> <span style='color:#0F0'>g</span> "
       "<font color=\"navy\">n</font> <span style=\"color: bogus\">x</span>",
       "P:{red|c=C00000} {g|c=00FF00} {n|c=000080} x"},
      {"<span style=\"font-weight: bold; font-style: italic; text-decoration: underline "
       "line-through; font-size: 16px; vertical-align: super\">s</span>"
       "<span style=\"font-weight: 400\">n</span><span style=\"font-size:11pt\">t</span>",
       "P:{s|b,i,u=single,s,sz=24,sup}{n|b0}{t|sz=22}"},
      {"<a href=\"https://x.org/a b\">x</a> <a href=\"#intro\">top</a> "
       "<a href=\" mailto:a@b.c \">m</a> <a>no target</a>",
       "P:{x|->0} {top|->1} {m|->2} no target  links: 0=https://x.org/a%20b, 1=#intro, "
       "2=mailto:a@b.c"},
      {"<h1>Title</h1><h3>Sub <i>x</i></h3><h6>six</h6>", "H1:Title | H3:Sub {x|i} | H6:six"},
      // A heading inside another (the parser keeps both where markup stands between them).
      {"<h1>a<b><h2>b</h2>c</b></h1>d", "H1:a | H2:{b|b} | H1:{c|b} | P:d"},
      {"<ul><li>one<ul><li>a</li><li>b</li></ul></li><li>two</li></ul>"
       "<ol start=\"3\" type=\"a\"><li>x</li></ol><ol type=\"I\"><li>y</li></ol>",
       "L0:one | L1:a | L1:b | L0:two | L2:x | L3:y  lists: 0=bullet@0, 1=bullet@1, "
       "2=lowerLetter@0 from 3, 3=upperRoman@0"},
      {"<ol><li><p>first</p><p>more</p></li><li>second</li></ol>",
       "L0:first | M0:more | L0:second  lists: 0=decimal@0"},
      {"<ol><li>a<ol><li>b<ol><li>c<ol><li>d<ol><li>e<ol><li>f<ol><li>g<ol><li>h<ol><li>i"
       "<ol><li>j</li></ol></li></ol></li></ol></li></ol></li></ol></li></ol></li></ol></li>"
       "</ol></li></ol></li></ol>",
       "L0:a | L1:b | L2:c | L3:d | L4:e | L5:f | L6:g | L7:h | L8:i | L9:j  lists: "
       "0=decimal@0, 1=decimal@1, 2=decimal@2, 3=decimal@3, 4=decimal@4, 5=decimal@5, "
       "6=decimal@6, 7=decimal@7, 8=decimal@8, 9=decimal@8"},
      {"<table><thead><tr><th>A</th><th>B</th></tr></thead><tbody><tr><td colspan=\"2\">wide "
       "<b>c</b></td></tr><tr><td><p>p1</p><p>p2</p></td><td></td></tr></tbody></table>",
       "T[th P:{A|b} / th P:{B|b} ; (2)P:wide {c|b} ; P:p1 | P:p2 / ]"},
      {"<table><caption>Prices</caption><tr><td><ul><li>x</li></ul></td></tr></table>after",
       "P:Prices | T[L0:x] | P:after  lists: 0=bullet@0"},
      {"<script>alert(1)</script><style>p{color:red}</style><!-- secret --><img src=x "
       "onerror=alert(1)><p onclick=\"steal()\" style=\"color:red\">kept</p>"
       "<iframe src=\"https://evil.example\">frame</iframe><svg><text>svg</text></svg>"
       "<math><mi>x</mi></math><form><input value=v><button>b</button><select><option>o"
       "</option></select><textarea>t</textarea></form><custom-tag>custom</custom-tag>",
       "P:kept | P:custom"},
      {"&lt;b&gt; &amp; &quot;q&quot; &nbsp;x &eacute; &#x1F600; &bogus; a&b",
       "P:<b> & \"q\" \xC2\xA0x \xC3\xA9 \xF0\x9F\x98\x80 &bogus; a&b"},
      {"  <p>  a \n  b  </p>\n\n<p>c</p>  ", "P:a b | P:c"},
      {"<b>a</b> <i>b</i>  <u> c </u>", "P:{a|b} {b|i} {c|u=single}"},
      {"<pre>a  b\n\tc</pre>", "P:{a  b<br><tab>c|f=Courier New}"},
      // The parser reads a control character or a noncharacter as U+FFFD.
      {"a\x01"
       "b\xEF\xBF\xBF",
       "P:a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      // Fault: a character reference far past the last code point came out of the parser as a
      // lone continuation byte, and a document that no reader opens was saved.
      {"y&#x1F6AAAAAAAAAAipt &#x1F600;", "P:y\xEF\xBF\xBDipt \xF0\x9F\x98\x80"},
      {"<div>x<div>y</div>z</div>", "P:x | P:y | P:z"},
      {"<li>stray</li>", "P:stray"},
      {"", ""},
      {"<p></p><p> </p>", ""},
  };
  // ASSERT stops at the first fragment that fails to read, since its content would not be
  // meaningful to describe.
  for (const auto& c : cases) {
    const RichRead read = read_html(c.html, "html");
    ASSERT_TRUE(read.ok()) << c.html << ": " << read.error;
    EXPECT_EQ(describe(read.content), c.content) << c.html;
  }
}

// Content counts as inline only when it is a single body paragraph, whether bare text or one <p>,
// or when it is empty. Two paragraphs, a heading, a list or a table make it block content.
TEST(ReadHtml, InlineContentIsOneBodyParagraph) {
  const struct {
    std::string_view html;
    bool inline_content;
  } cases[] = {
      {"Dear <b>Ada</b>", true},
      {"<p>one</p>", true},
      {"", true},
      {"<p>a</p><p>b</p>", false},
      {"<h1>x</h1>", false},
      {"<ul><li>x</li></ul>", false},
      {"<table><tr><td>x</td></tr></table>", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_html(c.html, "html").content.is_inline(), c.inline_content) << c.html;
  }
}

// A link the document must not carry is left out, its text kept, and said so.
TEST(ReadHtml, LeavesOutLinksToAnythingButTheWebAndMail) {
  // The address is 14 + 9000 bytes, past the 8192-byte limit. Its warning quotes only a leading
  // piece of it, followed by "...".
  const std::string huge = "https://x.org/" + std::string(9000, 'a');
  // The second argument names the source, and it opens every warning. A link that is left out
  // keeps its text as plain text.
  const RichRead read = read_html(
      "<a href=\"javascript:alert(1)\">bad</a> <a href=\"data:text/"
      "html,x\">data</a> <a href=\"/relative\">rel</a> <a href=\"" +
          huge + "\">huge</a>",
      "notes.html");
  ASSERT_TRUE(read.ok()) << read.error;
  EXPECT_EQ(describe(read.content), "P:bad data rel huge");
  EXPECT_EQ(read.warnings,
            (std::vector<std::string>{
                "notes.html: link \"javascript:alert(1)\" left out (no link: only http, https "
                "and mailto links are taken)",
                "notes.html: link \"data:text/html,x\" left out (no link: only http, https and "
                "mailto links are taken)",
                "notes.html: link \"/relative\" left out (no link: only http, https and mailto "
                "links are taken)",
                "notes.html: link \"https://x.org/aaaaaaaaaaaaaaaaaaaaaaaaaa...\" left out (no "
                "link: longer than 8192 bytes)"}));
}

// Each depth case passes 256 elements once the parser builds it. For example, 200 "<b><i>" pieces
// make 400 elements, and 90 table, row and cell triples make 270 before any parts the parser adds
// itself. Each "<b></b>" holds two tags, so MAX_HTML_TAGS + 1 pieces exceed the tag limit.
TEST(ReadHtml, RefusesWhatWouldCostTooMuch) {
  const struct {
    std::string html, error;
  } cases[] = {
      {repeated("<div>", 300) + "x", "html: elements nested deeper than 256"},
      {repeated("<b><i>", 200) + "x", "html: elements nested deeper than 256"},
      {repeated("<ul><li>", 130) + "x", "html: elements nested deeper than 256"},
      {repeated("<table><tr><td>", 90) + "x", "html: elements nested deeper than 256"},
      {repeated("<b></b>", MAX_HTML_TAGS + 1), "html: more than 20000 tags"},
      {std::string(MAX_HTML_SIZE + 1, 'a'), "html: larger than 1048576 bytes"},
      {"<table><tr>" + repeated("<td>x</td>", 64) + "</tr></table>",
       "html: a table wider than 63 columns"},
      {"<table><tr><td colspan=\"40\">a</td><td colspan=\"40\">b</td></tr></table>",
       "html: a table wider than 63 columns"},
  };
  for (const auto& c : cases) {
    const RichRead read = read_html(c.html, "html");
    EXPECT_EQ(read.error, c.error) << c.html.substr(0, 60);
    // A refused fragment carries the error and no blocks at all, not a partial result.
    EXPECT_TRUE(read.content.blocks.empty());
  }
  // Nesting up to the limit, huge attributes and long text are read.
  EXPECT_EQ(describe(read_html(repeated("<div>", 200) + "deep", "html").content), "P:deep");
  EXPECT_EQ(
      describe(
          read_html("<span title=\"" + std::string(500000, 'a') + "\">t</span>", "html").content),
      "P:t");
}

// The shape read from the markup refuses fragments before they are parsed: it must not count the
// ways markup is known to nest deep shallower than the parser builds them.
TEST(HtmlShape, CountsKnownWaysOfNestingAsDeepAsTheParser) {
  // Each case is markup where counting open tags could misjudge the parser's tree. The cases
  // include misnested formatting tags, table parts the parser adds, comments and raw text elements
  // that hide or reveal closing tags, svg and math content, "<div/>", which does not close,
  // select, nobr, and plaintext.
  const std::string cases[] = {
      "",
      "<!-- unclosed",
      repeated("<b><div></b>", 60),
      repeated("<table><td>", 40),
      repeated("<p><b>", 60) + "x",
      repeated("<div><!--</div>-->", 60),
      repeated("<div><!--></div>", 60),
      repeated("<div><script></div></script>", 60),
      repeated("<div><script><!--<script></script></div>--></script>", 60),
      repeated("<div><textarea></div></textarea>", 60),
      repeated("<div><title></div></title>", 60),
      repeated("<div><svg><style><div>", 60),
      repeated("<svg><textarea><g>", 60),
      repeated("<a><div><a>", 60),
      repeated("<li><ul>", 60),
      repeated("<select><div><option>", 60),
      repeated("<nobr><div>", 60),
      repeated("<div></p>", 60),
      repeated("<div/>", 60),
      repeated("<math><mi><div>", 40),
      "<plaintext>" + repeated("<div>", 60),
  };
  for (const std::string& html : cases) {
    // Overcounting is allowed, since it only refuses more. Undercounting would let a fragment
    // through that the parser then builds deeper than the limit.
    EXPECT_GE(html_shape(html).depth, parsed_html_depth(html)) << html;
  }
}

// Whatever the markup, a fragment is read or refused, never built deeper than the limit.
TEST(ReadHtml, NeverBuildsDeeperThanTheLimit) {
  const std::vector<std::string_view> tokens = {"<div>",       "</div>",
                                                "<b>",         "</b>",
                                                "<i>",         "</i>",
                                                "<p>",         "</p>",
                                                "<table>",     "</table>",
                                                "<tr>",        "<td>",
                                                "</td>",       "<ul>",
                                                "<li>",        "</ul>",
                                                "<a href=#x>", "</a>",
                                                "<script>",    "</script>",
                                                "<!--",        "-->",
                                                "<textarea>",  "</textarea>",
                                                "<svg>",       "</svg>",
                                                "<style>",     "</style>",
                                                "<select>",    "<option>",
                                                "<math>",      "<template>",
                                                "</template>", "<br>",
                                                "x",           " ",
                                                "<nobr>",      "<font color=red>",
                                                "</font>",     "<button>",
                                                "<form>",      "<caption>",
                                                "<col>",       "<h2>",
                                                "<ol>",        "<th>"};
  // A fixed seed makes the 300 fragments of 1000 tokens the same on every run, so a failure can be
  // reproduced.
  std::mt19937 random(24);
  for (int n = 0; n < 300; ++n) {
    std::string html;
    for (int i = 0; i < 1000; ++i) html += tokens[random() % tokens.size()];
    const RichRead read = read_html(html, "html");
    // At 1000 short tokens, a fragment stays far below the tag and size limits, and only "<td>"
    // opens cells, so depth is the one refusal expected. Any other error fails the test.
    if (!read.ok()) {
      EXPECT_EQ(read.error, "html: elements nested deeper than 256") << html;
    }
  }
}

}  // namespace
}  // namespace morvane
