/*
 * Checks the XML layer through its public functions: rewrite_xml parses a document and writes it
 * back in a compact form, xml_parse_error reports syntax errors, select_to_strings and the
 * attribute helpers run XPath queries over the parsed tree, and the placeholder functions join and
 * list ${name} markers. Many tests are tables of input and expected output walked in a loop, with
 * the input streamed into the failure message so a failing row names itself. Functions that need a
 * tree stop the run on malformed XML, and stop_message captures that stop as text.
 */
#include "xml.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "lib.hpp"
#include "test_helpers.hpp"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;

// Parse, then write back.
std::string round_trip(std::string_view text) { return rewrite_xml(text); }

// Expected in place of a character reference that names no valid character and in place of a NUL
// byte. Expected strings are built from it, so it must stay the three UTF-8 bytes of the code
// point given here.
constexpr std::string_view GETA = "\xE3\x80\x93";  // U+3013

using testing::stop_message;

// ---- Parsing and writing back -------------------------------------------------------------------

TEST(NodeToString, WritesCompactForm) {
  // Each row pairs an input with its exact expected output. Rows whose output equals the input
  // check that declaration quoting and spacing, the BOM, duplicate attributes and text outside the
  // root element pass through unchanged.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document/>",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document/>"},
      // The declaration keeps its value as written; pugixml alone would re-quote it.
      {"<?xml version='1.0'  standalone='yes' ?><a/>",
       "<?xml version='1.0'  standalone='yes' ?><a/>"},
      {"<w:p w:rsidR=\"00A1\"   w:rsidRDefault='00A1' ><w:r/></w:p>",
       "<w:p w:rsidR=\"00A1\" w:rsidRDefault=\"00A1\"><w:r/></w:p>"},
      {"<w:tab></w:tab><w:tab />", "<w:tab/><w:tab/>"},
      {"<w:t></w:t>", "<w:t/>"},
      {"<w:t> </w:t>", "<w:t> </w:t>"},
      {"<w:t>He said \"yes\" > no</w:t>", "<w:t>He said &quot;yes&quot; &gt; no</w:t>"},
      {"<w:t>it's</w:t>", "<w:t>it&apos;s</w:t>"},
      {"<a b='say \"hi\"' c=\"it's &lt;&gt;\"/>",
       "<a b=\"say &quot;hi&quot;\" c=\"it&apos;s &lt;&gt;\"/>"},
      {"<w:t>&#x2019;&#8217;</w:t>", "<w:t>\u2019\u2019</w:t>"},
      {"<w:t>&amp;</w:t>", "<w:t>&amp;</w:t>"},
      {"<w:t>&#38;lt;</w:t>", "<w:t>&amp;lt;</w:t>"},
      {"<w:t>a<![CDATA[<b]]></w:t>", "<w:t>a&lt;b</w:t>"},
      // An empty CDATA section leaves its element empty, so the written text is a fixed point.
      {"<a><![CDATA[]]></a>", "<a/>"},
      {"<a>x<![CDATA[]]>y</a>", "<a>xy</a>"},
      {"<!DOCTYPE x><a/>", "<a/>"},
      {"<!DOCTYPE x [<!ENTITY e \"v>w\">]><a/>", "<a/>"},
      // Whitespace stays raw in text and attributes: no line-end or attribute normalisation.
      {"<a b=\"1\t2\n3\r\n\" c=\"x&#10;y\">1\r\n2\t</a>",
       "<a b=\"1\t2\n3\r\n\" c=\"x\ny\">1\r\n2\t</a>"},
      {"<a b=\"\xC3\xA9\">\xC3\xBC</a>", "<a b=\"\xC3\xA9\">\xC3\xBC</a>"},
      {"<a><!-- c > d --><?mso-application progid=\"Word.Document\"?><?empty?></a>",
       "<a><!-- c > d --><?mso-application progid=\"Word.Document\"?><?empty ?></a>"},
      {"<a b=\"1\" b=\"2\" xmlns:w=\"urn:w\"/>", "<a b=\"1\" b=\"2\" xmlns:w=\"urn:w\"/>"},
      {"x<a/>\r\n<b/>y", "x<a/>\r\n<b/>y"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>"},
      // Elements still open at the end are written closed.
      {"<w:p><w:r><w:t>x", "<w:p><w:r><w:t>x</w:t></w:r></w:p>"},
      {"<w:p><w:r/>", "<w:p><w:r/></w:p>"},
      // Entities other than the five and "&#" without ";" stay literal text.
      {"<w:t>&nbsp;&#12 x&#x41</w:t>", "<w:t>&amp;nbsp;&amp;#12 x&amp;#x41</w:t>"},
      {"<w:t>&lt</w:t>", "<w:t>&amp;lt</w:t>"},
      // "<!" constructs other than comments and CDATA are dropped like the document type.
      {"<a><!ELEMENT a ANY>b</a><!doctype html>", "<a>b</a>"},
      {"", ""},
  };
  // Streaming the input after the assertion makes a failing row show its text rather than an
  // index.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

// 4294967361 is 2^32 + 65 and 0x100000041 is 0x100000000 + 0x41, so a 32-bit overflow would turn
// each into "A"; both must still give GETA. Uppercase "&#X41;" is also on the list, so only a
// lowercase x marks a hex reference.
TEST(NodeToString, ReplacesReferencesToNoCharacter) {
  // pugixml alone writes "&#xD800;" as invalid UTF-8, cuts the text at "&#0;" and keeps
  // "&#xZZ;" as literal text.
  for (const std::string_view reference :
       {"&#xD800;", "&#xDFFF;", "&#55296;", "&#x110000;", "&#1114112;", "&#0;", "&#x0;", "&#xZZ;",
        "&#;", "&#x;", "&#X41;", "&#12 x;", "&#4294967361;", "&#x100000041;"}) {
    // The same reference goes into an attribute value and into element text, so one expected
    // string checks both places.
    const std::string text =
        "<w:t a=\"" + std::string(reference) + "\">a" + std::string(reference) + "b</w:t>";
    const std::string expected =
        "<w:t a=\"" + std::string(GETA) + "\">a" + std::string(GETA) + "b</w:t>";
    EXPECT_EQ(round_trip(text), expected) << reference;
  }
  // Valid references still decode: the top code point, the private use area, a hex value with
  // leading zeros, and decimal, where &#x0041; and &#65; both give "A".
  EXPECT_EQ(round_trip("<w:t>&#x10FFFF;&#xE000;&#x0041;&#65;</w:t>"),
            "<w:t>\U0010FFFF\uE000AA</w:t>");
}

TEST(NodeToString, LeavesReferencesOutsideTextAndValues) {
  // Only text and attribute values have their references checked. The comment and the processing
  // instruction keep "&#xD800;" and "&#xZZ;" verbatim, and CDATA content is literal, so its "&#0;"
  // comes back as escaped text "&amp;#0;" rather than GETA.
  EXPECT_EQ(round_trip("<a>&#xD800;<!-- &#xD800; --><![CDATA[&#0;]]><?pi &#xZZ;?></a>"),
            "<a>" + std::string(GETA) + "<!-- &#xD800; -->&amp;#0;<?pi &#xZZ;?></a>");
}

// The length 10 is passed explicitly because a string_view built from the literal alone would stop
// at the embedded NUL.
TEST(NodeToString, ReplacesNulBytes) {
  // pugixml reads a NUL byte as the end of the text and would drop the rest silently.
  EXPECT_EQ(round_trip(std::string_view("<a>x\0y</a>", 10)), "<a>x" + std::string(GETA) + "y</a>");
}

// The writer must be a fixed point: compact input returns byte for byte, and for other input one
// more pass after the first changes nothing.
TEST(NodeToString, IsIdempotent) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:w=\"urn:w\" xmlns:r=\"urn:r\"><w:body>"
      "<w:p w:rsidR=\"00A1\"><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Tom &amp; Jerry &quot;say&quot; "
      "&lt;hi&gt; it&apos;s \u2019 </w:t></w:r><w:r><w:tab/><w:t>x</w:t></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
      "<!-- note --><w:sectPr a=\"1\t2\"/></w:body></w:document>";
  // Text already in the compact form comes back byte for byte.
  EXPECT_EQ(round_trip(document), document);
  // Each input needs rewriting once, through single quotes, an empty element, CDATA, a bad
  // reference, an unknown entity, a declaration after a document type, or unclosed elements; the
  // second pass must then agree with the first.
  for (const std::string_view text :
       {"<w:p  a='1'><w:t></w:t><![CDATA[<&>\"']]></w:p>", "<a>&#xD800;&#65;&nbsp;</a>",
        "<!DOCTYPE a><?xml version='1.0'?><a>\r\n</a>", "<w:p><w:r>"}) {
    const std::string once = round_trip(text);
    EXPECT_EQ(round_trip(once), once) << text;
  }
}

// xml_parse_error returns the parser's description behind "Syntax Error in XML: ", or nullopt when
// the text parses. The trailing space in the CDATA row is part of the expected message.
TEST(Xml, ReportsSyntaxErrors) {
  const struct {
    std::string_view text, description;
  } cases[] = {
      {"<a><b></b></c>", "Element name mismatch: a and c"},
      {"<w:p><w:r></w:p></w:r>", "Element name mismatch: w:r and w:p"},
      {"<w:p>x</w:pp>", "Element name mismatch: w:p and w:pp"},
      {"<a>x<", "Unexpected EOF after <"},
      {"<a/>x<", "Unexpected EOF after <"},
      {"<", "Unexpected EOF after <"},
      {"<a><!-- x", "Unexpected EOF while searching -->"},
      {"<?pi x", "Unexpected EOF while searching ?>"},
      {"<?xml version=\"1.0\"", "Unexpected EOF while searching ?>"},
      {"<a><![CDATA[ x", "Unexpected EOF while searching ]]>"},
      {"<a b=\"1", "Unexpected EOF while searching \""},
      {"<a b='1>", "Unexpected EOF while searching '"},
      {"<a", "Unexpected EOF while searching >"},
      {"<a b=\"1\" ", "Unexpected EOF while searching >"},
      {"<a/", "Unexpected EOF while searching >"},
      {"<a></a", "Unexpected EOF while searching >"},
      {"<a></", "Unexpected EOF while searching >"},
      {"<ab></a", "Unexpected EOF while searching >"},
      {"<!DOCTYPE x", "Unexpected EOF while searching >"},
      {"<a><!ELEMENT x", "Unexpected EOF while searching >"},
      {"<a><![x]]></a>", "Invalid sequence '<![', not part of '<![CDATA[' "},
      {"<a><!-x --></a>", "Invalid sequence '<!-', not part of '<!--'"},
      {"<a b>", "attr_name: no Eq"},
      {"<a b c=\"1\"/>", "attr_name: no Eq"},
      {"<a b=1/>", "attr_value: no Quote"},
      {"<a b = >", "attr_value: no Quote"},
      {"<a/ >", "illegal char after /"},
      {"<a b=\"1\"c=\"2\"/>", "No whitespace between attributes"},
      {"</a>", "End tag without a start tag: a"},
      {"< a>", "Invalid character after <"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(xml_parse_error(c.text), "Syntax Error in XML: " + std::string(c.description))
        << c.text;
  }
  // Empty text, text with no element, an unclosed start tag, "<" inside a quoted value and a space
  // before ">" in an end tag all parse; unclosed elements are the ones the writer closes at the
  // end.
  for (const std::string_view text : {"", "text only", "<a>", "<a b='<'/>", "<a></a >"}) {
    EXPECT_EQ(xml_parse_error(text), std::nullopt) << text;
  }
}

// Each function that builds a tree stops the run on the same mismatch instead of returning a
// value. find rather than equality lets the captured message carry more text around the expected
// one.
TEST(Xml, StopsWhereTreeIsNeeded) {
  const std::string expected = "Syntax Error in XML: Element name mismatch: a and b";
  for (const auto& message : {
           stop_message([] { rewrite_xml("<a></b>"); }),
           stop_message([] { select_to_strings("<a></b>", "//a"); }),
           stop_message([] { replace_attribute_in_tag("<a></b>", "//a", "x", "1"); }),
           stop_message([] { get_attribute_values_by_query("<a></b>", "//a", "x", "y", "z"); }),
       }) {
    // ASSERT ends this test before *message is read when no stop happened.
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(expected), std::string::npos) << *message;
  }
}

// ---- XPath --------------------------------------------------------------------------------------

TEST(XPath, SelectsTheFormsInUse) {
  // The body nests a paragraph inside a text box inside a paragraph, a table inside a table cell,
  // a content control with a tag, and one element under an undeclared x prefix, so the cases can
  // check document order and prefix matching.
  const std::string body =
      "<w:body xmlns:w=\"urn:w\">"
      "<w:p><w:r><w:txbx><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbx></w:r></w:p>"
      "<w:tbl><w:tr><w:tc><w:tbl><w:tr><w:tc>n1</w:tc></w:tr></w:tbl></w:tc></w:tr>"
      "<w:tr><w:tc>r2</w:tc></w:tr></w:tbl>"
      "<w:sdt><w:sdtPr><w:tag w:val=\"${a}\"/></w:sdtPr>"
      "<w:sdtContent><w:r><w:t>\u2610</w:t></w:r><w:r><w:t>x</w:t></w:r></w:sdtContent></w:sdt>"
      "<x:p/></w:body>";
  const struct {
    std::string_view xpath;
    Strings selected;
  } cases[] = {
      // Nested matches: the outer paragraph comes first, then the one inside it.
      {"//w:p",
       {"<w:p><w:r><w:txbx><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbx></w:r></w:p>",
        "<w:p><w:r><w:t>inner</w:t></w:r></w:p>"}},
      // A nested table's row stands between the outer table's rows in document order.
      {"//w:tbl/w:tr/w:tc",
       {"<w:tc><w:tbl><w:tr><w:tc>n1</w:tc></w:tr></w:tbl></w:tc>", "<w:tc>n1</w:tc>",
        "<w:tc>r2</w:tc>"}},
      {"//w:sdt/w:sdtPr/w:tag", {"<w:tag w:val=\"${a}\"/>"}},
      {"w:body/w:sdt/w:sdtContent/w:r/w:t", {"<w:t>\u2610</w:t>", "<w:t>x</w:t>"}},
      {"*", {body}},
      {"w:body/x:*", {"<x:p/>"}},
      {"//x:p", {"<x:p/>"}},
      {"//p", {}},
      {"//w:P", {}},
  };
  // select_to_strings gives an optional list of written nodes; an empty list means the query ran
  // and matched nothing.
  for (const auto& c : cases) EXPECT_EQ(select_to_strings(body, c.xpath), c.selected) << c.xpath;
  EXPECT_EQ(select_to_strings(body, "w:body/*")->size(), 4u);
  EXPECT_EQ(select_to_strings(body, "w:body/w:*")->size(), 3u);
}

TEST(XPath, MatchesNamesLiterally) {
  // A default namespace changes nothing; another prefix for the same namespace does not match.
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/a\"/><Default Extension=\"xml\"/><Override PartName=\"/b\"/></Types>";
  // The root carries a default namespace, yet the unprefixed //Override still matches both
  // overrides in document order.
  EXPECT_EQ(select_to_strings(types, "//Override"),
            (Strings{"<Override PartName=\"/a\"/>", "<Override PartName=\"/b\"/>"}));
  const std::string other_prefix =
      "<ns0:document xmlns:ns0=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<ns0:p/></ns0:document>";
  // Only the prefix text is compared, so ns0:p does not match w:p whatever URI each prefix is
  // bound to.
  EXPECT_EQ(select_to_strings(other_prefix, "//w:p"), Strings{});
}

TEST(XPath, FailingExpressionGivesNoResult) {
  // Bad syntax, an empty expression and an expression that yields a number rather than nodes all
  // give nullopt, not an empty list.
  for (const std::string_view xpath : {"//w:[", "count(//w:p)", "", "//w:p[", "bogus("}) {
    EXPECT_EQ(select_to_strings("<w:p/>", xpath), std::nullopt) << xpath;
  }
  // An attribute selected on its own writes as nothing.
  EXPECT_EQ(select_to_strings("<a b=\"1\"/>", "//@b"), Strings{""});
}

TEST(XPath, KeepsDocumentOrderAfterEdits) {
  const std::string text = "<r><p>1</p><s>a</s><p>2</p><s>b</s></r>";
  // Each //p match is replaced by two s elements and then //s runs: two p become four s, plus the
  // original a and b makes six, and the new nodes must sort around a and b by position in the
  // tree.
  const TreeEditForTesting before =
      replace_nodes_for_testing(text, "//p", "<s>n</s><s>m</s>", false, "//s");
  EXPECT_EQ(before.text, "<r><s>n</s><s>m</s><s>a</s><s>n</s><s>m</s><s>b</s></r>");
  EXPECT_EQ(before.selected,
            (Strings{"<s>n</s>", "<s>m</s>", "<s>a</s>", "<s>n</s>", "<s>m</s>", "<s>b</s>"}));
  // Same edit with the fourth argument flipped and a child step instead of a descendant search;
  // both text and selection must match the first run.
  const TreeEditForTesting after =
      replace_nodes_for_testing(text, "//p", "<s>n</s><s>m</s>", true, "r/*");
  EXPECT_EQ(after.text, before.text);
  EXPECT_EQ(after.selected, before.selected);
}

TEST(XPath, RemovedSubtreesStaySafeAndHidden) {
  // The inner paragraph is selected with the outer one and edited after the outer one was
  // removed: the edits land in the removed subtree, which neither the output nor later queries
  // show. (Run under the sanitizers, this also checks the handles stay valid.)
  const TreeEditForTesting edit = replace_nodes_for_testing(
      "<w:body><w:p><w:r><w:txbx><w:p>in</w:p></w:txbx></w:r></w:p><w:p>out</w:p></w:body>",
      "//w:p", "<w:p>new</w:p>", false, "//w:p");
  // Both the outer and the inner paragraph are replaced, but the inner one lies in the outer
  // subtree already removed, so only two new paragraphs show: one for the outer and one for "out".
  EXPECT_EQ(edit.text, "<w:body><w:p>new</w:p><w:p>new</w:p></w:body>");
  EXPECT_EQ(edit.selected, (Strings{"<w:p>new</w:p>", "<w:p>new</w:p>"}));

  // Removing a top-level node leaves its sibling b as the whole text and the only match of *.
  const TreeEditForTesting top = replace_nodes_for_testing("<a/><b/>", "a", "", false, "*");
  EXPECT_EQ(top.text, "<b/>");
  EXPECT_EQ(top.selected, Strings{"<b/>"});
  // Removing the only element leaves empty text and an empty selection, not nullopt.
  const TreeEditForTesting all = replace_nodes_for_testing("<a/>", "a", "", false, "//*");
  EXPECT_EQ(all.text, "");
  EXPECT_EQ(all.selected, Strings{});
}

// ---- Attribute queries and rewriting ------------------------------------------------------------

TEST(AttributeValuesByQuery, FiltersAndKeepsDocumentOrder) {
  // Shared start of the content types, so each override differs only in its last part.
  const std::string main = "application/vnd.openxmlformats-officedocument.wordprocessingml.";
  const auto override_of = [&](std::string_view part, std::string_view type) {
    return "<Override PartName=\"" + std::string(part) + "\" ContentType=\"" + main +
           std::string(type) + "\"/>";
  };
  // The overrides mix two headers, a document, a header type with a trailing space and one with no
  // ContentType, to check exact comparison and a missing filter attribute.
  const std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
      override_of("/word/header2.xml", "header+xml") +
      override_of("/word/document.xml", "document.main+xml") +
      override_of("/word/header1.xml", "header+xml") + override_of("/word/x.xml", "header+xml ") +
      "<Override PartName=\"/word/y.xml\"/></Types>";
  // Only overrides whose ContentType equals the filter exactly give their PartName, in document
  // order; x.xml is left out by its trailing space and y.xml by its missing ContentType.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override", "PartName", "ContentType",
                                          main + "header+xml"),
            (Strings{"/word/header2.xml", "/word/header1.xml"}));
  // No matching node gives nullopt, unlike select_to_strings, which gives an empty list.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override", "PartName", "ContentType",
                                          main + "footer+xml"),
            std::nullopt);
  // A bad expression also gives nullopt.
  EXPECT_EQ(get_attribute_values_by_query(types, "//Override[", "PartName", "ContentType",
                                          main + "header+xml"),
            std::nullopt);

  // The last style has w:styleid and a bare styleId, neither of which is w:styleId, since names
  // compare case-sensitively with their prefix.
  const std::string styles =
      "<w:styles><w:style w:type=\"paragraph\" w:styleId=\"Normal\"/>"
      "<w:style w:type=\"table\" w:styleId=\"Grid\"/><w:style w:type=\"paragraph\" "
      "w:styleId=\"Title\"/><w:style w:type=\"paragraph\" w:styleid=\"x\" styleId=\"y\"/>"
      "</w:styles>";
  EXPECT_EQ(get_attribute_values_by_query(styles, "//w:style", "w:styleId", "w:type", "table"),
            Strings{"Grid"});
  // A matching node without the value attribute stops the run.
  EXPECT_EQ(stop_message([&] {
              // Filtering on "paragraph" reaches that last style, which lacks w:styleId, so the
              // call stops the run with this message.
              get_attribute_values_by_query(styles, "//w:style", "w:styleId", "w:type",
                                            "paragraph");
            }),
            "A value that had to be present was missing");
}

TEST(ReplaceAttribute, SetsInPlaceOrAppends) {
  // Each row gives the input, the XPath of the element, the attribute, the value and the expected
  // output. An existing attribute keeps its place and a missing one is appended after the others.
  const struct {
    std::string_view text, tag, attribute, value, out;
  } cases[] = {
      {"<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\" w:x=\"y\"/><w:numId w:val=\"1\"/></w:numPr>"
       "</w:pPr></w:p>",
       "//w:ilvl", "w:val", "2",
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\" w:x=\"y\"/><w:numId w:val=\"1\"/></w:numPr>"
       "</w:pPr></w:p>"},
      {"<w:ilvl w:x=\"y\"/>", "//w:ilvl", "w:val", "1", "<w:ilvl w:x=\"y\" w:val=\"1\"/>"},
      {"<w:p><w:r></w:r><w:t a='1'>x</w:t></w:p>", "//w:ilvl", "w:val", "1",
       "<w:p><w:r/><w:t a=\"1\">x</w:t></w:p>"},
      {"<w:p><w:ilvl/><w:x><w:ilvl w:val=\"0\"/></w:x></w:p>", "//w:ilvl", "w:val", "-1",
       "<w:p><w:ilvl w:val=\"-1\"/><w:x><w:ilvl w:val=\"-1\"/></w:x></w:p>"},
      {"<x:ilvl x:val=\"0\" val=\"0\" w14:val=\"0\"/>", "//w:ilvl", "w:val", "3",
       "<x:ilvl x:val=\"0\" val=\"0\" w14:val=\"0\"/>"},
      {"<w:ilvl val=\"0\" w14:val=\"0\"/>", "//w:ilvl", "w:val", "3",
       "<w:ilvl val=\"0\" w14:val=\"0\" w:val=\"3\"/>"},
      {"<w:tag w:alias=\"x\" w:val=\"a\"/>", "//w:tag", "w:val", "",
       "<w:tag w:alias=\"x\" w:val=\"\"/>"},
      {"<w:tag w:val=\"a\"/>", "//w:tag", "w:val", "a\"<&'\n",
       "<w:tag w:val=\"a&quot;&lt;&amp;&apos;\n\"/>"},
      {"<w:tag></w:tag>", "//w:[", "w:val", "1", "<w:tag/>"},
  };
  // Level 0 keeps the debug line that level 3 prints out of these calls.
  set_log_level_for_testing(0);
  // No match and a bad XPath both leave the text as a plain compact rewrite; every match is
  // changed, nested ones included, and the value is escaped like any attribute value.
  for (const auto& c : cases) {
    EXPECT_EQ(replace_attribute_in_tag(c.text, c.tag, c.attribute, c.value), c.out) << c.text;
  }
}

TEST(ReplaceAttribute, LogsAtDebugLevel) {
  // stdout is captured around a single call, and the level is reset before checking so the raised
  // level does not outlast this test.
  set_log_level_for_testing(3);
  ::testing::internal::CaptureStdout();
  replace_attribute_in_tag("<w:ilvl/>", "//w:ilvl", "w:val", "1");
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_log_level_for_testing(0);
  // The line names the module, the function and all three arguments, and ends with a newline.
  EXPECT_NE(out.find("morvane::xml (replace_attribute_in_tag) tag: //w:ilvl attribute: w:val "
                     "value: 1\n"),
            std::string::npos)
      << out;
}

// ---- Placeholders -------------------------------------------------------------------------------

TEST(Normalize, JoinsPlaceholdersSplitOverRuns) {
  // The joined run keeps the first run's properties. proofErr and bookmarkStart between the parts
  // go with the markup, while end markers after the closing brace stay.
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
      {"<w:r><w:t>${na</w:t></w:r><w:bookmarkStart w:id=\"0\" w:name=\"b\"/><w:r>"
       "<w:t xml:space=\"preserve\">me} x</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>",
       "<w:r><w:t>${name} x</w:t></w:r><w:bookmarkEnd w:id=\"0\"/>"},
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
  // The output must also parse, since joining deletes the markup between "$" and "}" and must
  // leave the tags balanced.
  for (const auto& c : cases) {
    const std::string out = normalize_placeholder_text(std::string(c.in));
    EXPECT_EQ(out, c.out) << c.in;
    EXPECT_EQ(xml_parse_error(out), std::nullopt) << c.in;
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
  // Each input parses first. In each, the span between "$" and the following "{...}" holds a
  // comment or processing instruction, and such a span must come back whole.
  for (const std::string_view in : cases) {
    ASSERT_EQ(xml_parse_error(in), std::nullopt) << in;
    EXPECT_EQ(normalize_placeholder_text(std::string(in)), in);
  }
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
    // 64 spaces push the string past any small-string buffer, so its heap pointer can be compared
    // after the call.
    std::string input = original + std::string(64, ' ');  // long enough to live on the heap
    const char* const buffer = input.data();
    const std::string out = normalize_placeholder_text(std::move(input));
    EXPECT_EQ(out, original + std::string(64, ' '));
    // With nothing to join, the function must hand back the very buffer it was given rather than a
    // copy.
    EXPECT_EQ(out.data(), buffer) << "not moved: " << text;
  }
}

TEST(PlaceholderNames, ListsEachMatch) {
  // Every match is listed in order, duplicates included. The name may be empty or hold "{", but a
  // "$" inside restarts the match, so "${outer ${inner} }" gives only "inner" and "${a$b}" gives
  // nothing.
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
  // A fixed seed keeps the 20000 random texts the same on every run, so a failure reproduces.
  std::mt19937 random(7);
  // The alphabet holds the characters the pattern depends on plus one letter and a newline, so
  // short texts often hit both matches and near misses.
  constexpr std::string_view ALPHABET = "${}><a\n";
  for (int round = 0; round < 20000; ++round) {
    // Lengths run from 0 to 23.
    std::string text(random() % 24, ' ');
    for (char& c : text) c = ALPHABET[random() % ALPHABET.size()];
    Strings expected;
    re2::StringPiece input(text), match;
    // Reference search: take the leftmost match, record it, then continue after its end, so
    // matches never overlap.
    while (pattern.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) {
      std::string name(match);
      // The expected name is the match with every "${" and every "}" removed, which is why
      // "$<w:t>{n}" gives "$<w:t>{n".
      for (const std::string_view drop : {"${", "}"}) {
        for (std::size_t at; (at = name.find(drop)) != std::string::npos;)
          name.erase(at, drop.size());
      }
      expected.push_back(name);
      // Drops the match and everything before it: for remaining input "ab${x}c", the match starts
      // at offset 2 with size 4, so 6 characters go and "c" is left.
      input.remove_prefix(static_cast<std::size_t>(match.data() - input.data()) + match.size());
    }
    // ASSERT ends the test at the first differing text instead of reporting many failures.
    ASSERT_EQ(find_placeholder_names(text), expected) << text;
  }
}

}  // namespace
}  // namespace morvane
