#include "xml/tree.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_helpers.hpp"
#include "xml/parse.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

using Strings = std::vector<std::string>;

// Parse, then write back.
std::string round_trip(std::string_view text) { return rewrite_xml(text); }

constexpr std::string_view GETA = "\xE3\x80\x93";  // U+3013

using testing::stop_message;

// ---- Parsing and writing back -------------------------------------------------------------------

TEST(NodeToString, WritesCompactForm) {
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
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(NodeToString, ReplacesReferencesToNoCharacter) {
  // pugixml alone writes "&#xD800;" as invalid UTF-8, cuts the text at "&#0;" and keeps
  // "&#xZZ;" as literal text. Fault: references to characters XML does not allow ("&#1;",
  // "&#xFFFE;") were decoded and written back raw, so a part that a structure instruction wrote
  // back was unreadable; the strict check and the escaping of values already refused them.
  for (const std::string_view reference :
       {"&#xD800;", "&#xDFFF;", "&#55296;", "&#x110000;", "&#1114112;", "&#0;", "&#x0;", "&#xZZ;",
        "&#;", "&#x;", "&#X41;", "&#12 x;", "&#4294967361;", "&#x100000041;", "&#1;", "&#x1F;",
        "&#xFFFE;", "&#65535;"}) {
    const std::string text =
        "<w:t a=\"" + std::string(reference) + "\">a" + std::string(reference) + "b</w:t>";
    const std::string expected =
        "<w:t a=\"" + std::string(GETA) + "\">a" + std::string(GETA) + "b</w:t>";
    EXPECT_EQ(round_trip(text), expected) << reference;
  }
  EXPECT_EQ(round_trip("<w:t>&#x10FFFF;&#xE000;&#x0041;&#65;&#9;&#xA;&#13;</w:t>"),
            "<w:t>\U0010FFFF\uE000AA\t\n\r</w:t>");
}

TEST(NodeToString, LeavesReferencesOutsideTextAndValues) {
  EXPECT_EQ(round_trip("<a>&#xD800;<!-- &#xD800; --><![CDATA[&#0;]]><?pi &#xZZ;?></a>"),
            "<a>" + std::string(GETA) + "<!-- &#xD800; -->&amp;#0;<?pi &#xZZ;?></a>");
}

TEST(NodeToString, ReplacesNulBytes) {
  // pugixml reads a NUL byte as the end of the text and would drop the rest silently.
  EXPECT_EQ(round_trip(std::string_view("<a>x\0y</a>", 10)), "<a>x" + std::string(GETA) + "y</a>");
}

TEST(NodeToString, KeepsAnAmpersandBeforeADroppedDeclarationAsText) {
  // Fault: dropping the unknown "<!x>" brought the ";" next to "&#0", which was then read as a
  // reference to NUL that ended the text: the element came back empty as <a></a>, and as <a/>
  // on the next round (found by fuzzing the rewrite).
  EXPECT_EQ(round_trip("<a>&#0<!x>;b</a>"), "<a>&amp;#0;b</a>");
  EXPECT_EQ(round_trip("<a>&lt<!x>;&amp<!y>;</a>"), "<a>&amp;lt;&amp;amp;</a>");
  EXPECT_EQ(round_trip(round_trip("<a><b>&#0<!>;</b></a>")), round_trip("<a><b>&#0<!>;</b></a>"));
}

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
  for (const std::string_view text :
       {"<w:p  a='1'><w:t></w:t><![CDATA[<&>\"']]></w:p>", "<a>&#xD800;&#65;&nbsp;</a>",
        "<!DOCTYPE a><?xml version='1.0'?><a>\r\n</a>", "<w:p><w:r>"}) {
    const std::string once = round_trip(text);
    EXPECT_EQ(round_trip(once), once) << text;
  }
}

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
  for (const std::string_view text : {"", "text only", "<a>", "<a b='<'/>", "<a></a >"}) {
    EXPECT_EQ(xml_parse_error(text), std::nullopt) << text;
  }
}

TEST(Xml, StopsWhereTreeIsNeeded) {
  const std::string expected = "Syntax Error in XML: Element name mismatch: a and b";
  for (const auto& message : {
           stop_message([] { rewrite_xml("<a></b>"); }),
           stop_message([] { select_to_strings("<a></b>", "//a"); }),
           stop_message([] { replace_attribute_in_tag("<a></b>", "//a", "x", "1"); }),
           stop_message([] { get_attribute_values_by_query("<a></b>", "//a", "x", "y", "z"); }),
       }) {
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(expected), std::string::npos) << *message;
  }
}

// ---- XPath --------------------------------------------------------------------------------------

TEST(XPath, SelectsTheFormsInUse) {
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
  for (const auto& c : cases) EXPECT_EQ(select_to_strings(body, c.xpath), c.selected) << c.xpath;
  EXPECT_EQ(select_to_strings(body, "w:body/*")->size(), 4u);
  EXPECT_EQ(select_to_strings(body, "w:body/w:*")->size(), 3u);
}

TEST(XPath, MatchesNamesLiterally) {
  // A default namespace changes nothing; another prefix for the same namespace does not match.
  const std::string types =
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Override PartName=\"/a\"/><Default Extension=\"xml\"/><Override PartName=\"/b\"/></Types>";
  EXPECT_EQ(select_to_strings(types, "//Override"),
            (Strings{"<Override PartName=\"/a\"/>", "<Override PartName=\"/b\"/>"}));
  const std::string other_prefix =
      "<ns0:document xmlns:ns0=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<ns0:p/></ns0:document>";
  EXPECT_EQ(select_to_strings(other_prefix, "//w:p"), Strings{});
}

TEST(XPath, FailingExpressionGivesNoResult) {
  for (const std::string_view xpath : {"//w:[", "count(//w:p)", "", "//w:p[", "bogus("}) {
    EXPECT_EQ(select_to_strings("<w:p/>", xpath), std::nullopt) << xpath;
  }
  // An attribute selected on its own writes as nothing.
  EXPECT_EQ(select_to_strings("<a b=\"1\"/>", "//@b"), Strings{""});
}

TEST(XPath, KeepsDocumentOrderAfterEdits) {
  const std::string text = "<r><p>1</p><s>a</s><p>2</p><s>b</s></r>";
  const TreeEditForTesting before =
      replace_nodes_for_testing(text, "//p", "<s>n</s><s>m</s>", false, "//s");
  EXPECT_EQ(before.text, "<r><s>n</s><s>m</s><s>a</s><s>n</s><s>m</s><s>b</s></r>");
  EXPECT_EQ(before.selected,
            (Strings{"<s>n</s>", "<s>m</s>", "<s>a</s>", "<s>n</s>", "<s>m</s>", "<s>b</s>"}));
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
  EXPECT_EQ(edit.text, "<w:body><w:p>new</w:p><w:p>new</w:p></w:body>");
  EXPECT_EQ(edit.selected, (Strings{"<w:p>new</w:p>", "<w:p>new</w:p>"}));

  const TreeEditForTesting top = replace_nodes_for_testing("<a/><b/>", "a", "", false, "*");
  EXPECT_EQ(top.text, "<b/>");
  EXPECT_EQ(top.selected, Strings{"<b/>"});
  const TreeEditForTesting all = replace_nodes_for_testing("<a/>", "a", "", false, "//*");
  EXPECT_EQ(all.text, "");
  EXPECT_EQ(all.selected, Strings{});
}

TEST(MarkedSubtrees, TellsWhatLiesInsideAMarkedNode) {
  pugi::xml_document document;
  parse_document(document,
                 "<r><p id='1'><x><p id='2'><p id='3'/></p></x></p><p id='4'><p id='5'/></p>"
                 "<q><p id='6'/></q></r>");
  const NodeSelection paragraphs = select_nodes(document, "//p");
  ASSERT_EQ(paragraphs.nodes.size(), 6u);
  MarkedSubtrees marked;
  std::string inside;
  for (const pugi::xml_node paragraph : paragraphs.nodes) {
    const bool is_inside = marked.inside_marked(paragraph);
    inside += is_inside ? "y" : "n";
    const std::string id = paragraph.attribute("id").value();
    if (id == "1" || id == "5") marked.mark(paragraph);
  }
  EXPECT_EQ(inside, "nyynnn");
}

TEST(CompactTextHoldsElement, ReadsTheWritersOwnOutput) {
  const struct {
    std::string_view text, name, parent;
    std::optional<bool> holds;
  } cases[] = {
      {"<w:body><w:p/></w:body>", "w:p", "", true},
      {"<w:body><w:p a=\"1\">x</w:p></w:body>", "w:p", "", true},
      {"<w:body><w:pPr/><w:p2 a=\"&lt;w:p&gt;\">&lt;w:p/&gt;</w:p2></w:body>", "w:p", "", false},
      {"<?xml version=\"1.0\"?>\r\n<w:body/>", "w:p", "", false},
      {"<w:body><!--<w:p/>--></w:body>", "w:p", "", std::nullopt},
      {"<w:body><?pi x?></w:body>", "w:p", "", std::nullopt},
      {"<w:tbl><w:tblPr/><w:tr/></w:tbl>", "w:tr", "w:tbl", true},
      {"<w:tbl><w:tblPr><w:x/></w:tblPr><w:tr><w:tc/></w:tr></w:tbl>", "w:tr", "w:tbl", true},
      {"<w:tbl/><w:x><w:tr/></w:x><w:tr/>", "w:tr", "w:tbl", false},
      {"<w:tbl><w:trPr/><w:tr2/></w:tbl>", "w:tr", "w:tbl", false},
      {"<w:tbl><w:tc><w:tr/></w:tc></w:tbl>", "w:tr", "w:tbl", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_text_holds_element(c.text, c.name, c.parent), c.holds) << c.text;
  }
}

}  // namespace
}  // namespace morvane
