#include "fill/rich.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "fill/text.hpp"
#include "package/parts.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::capture;
using testing::json;
using testing::package_of;
using testing::part;

constexpr std::string_view LINK_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

// Returns the body of the main document of `package`.
std::string body_of(const DocxPackage& package) {
  const std::string document = part(package, "word/document.xml");
  const std::size_t start = document.find("<w:body>") + 8;
  return document.substr(start, document.rfind("</w:body>") - start);
}

// Fills placeholder `name` of a document whose body is `body` (beside `parts`) with `value` by
// replace_texts, with `options` if given.
DocxPackage filled(std::string_view body, std::string_view name, std::string_view value,
                   std::map<std::string, std::string> parts = {}, std::string_view options = "{}") {
  parts["word/document.xml"] = testing::document_xml(body);
  DocxPackage package = package_of(parts);
  replace_texts(package,
                json("[{\"placeholders\": [\"" + std::string(name) + "\"], \"values\": [" +
                     std::string(value) + "], \"options\": " + std::string(options) + "}]"));
  return package;
}

TEST(RichText, InlineContentStandsInsideTheSentenceInThePlaceholdersFormatting) {
  const std::string bold = "<w:rPr><w:b/><w:sz w:val=\"28\"/></w:rPr>";
  const struct {
    std::string body, value, out;
  } cases[] = {
      {"<w:p><w:r>" + bold + "<w:t xml:space=\"preserve\">Read ${x} now.</w:t></w:r></w:p>",
       R"({"text": "our terms", "link": "https://example.com/terms"})",
       "<w:p><w:r>" + bold +
           "<w:t xml:space=\"preserve\">Read </w:t></w:r><w:hyperlink r:id=\"rIdLink1\" "
           "w:history=\"1\"><w:r><w:rPr><w:b/><w:color w:val=\"0563C1\"/><w:sz w:val=\"28\"/>"
           "<w:u w:val=\"single\"/></w:rPr><w:t>our terms</w:t></w:r></w:hyperlink><w:r>" +
           bold + "<w:t xml:space=\"preserve\"> now.</w:t></w:r></w:p>"},
      // What a run sets replaces the placeholder's; a font and a colour replace theme ones.
      {"<w:p><w:r><w:rPr><w:rFonts w:asciiTheme=\"minorHAnsi\"/><w:b/><w:color "
       "w:val=\"FF0000\" w:themeColor=\"accent1\"/><w:lang w:val=\"de-DE\"/></w:rPr>"
       "<w:t>${x}</w:t></w:r></w:p>",
       R"({"runs": [{"text": "A", "bold": false, "color": "00B050", "font": "Arial",
                     "highlight": "yellow", "subscript": true, "strike": true}, "B"]})",
       "<w:p><w:r><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"Arial\" "
       "w:cs=\"Arial\"/><w:b w:val=\"0\"/><w:bCs w:val=\"0\"/><w:strike/><w:color "
       "w:val=\"00B050\"/><w:highlight w:val=\"yellow\"/><w:vertAlign w:val=\"subscript\"/>"
       "<w:lang w:val=\"de-DE\"/></w:rPr><w:t>A</w:t></w:r><w:r><w:rPr><w:rFonts "
       "w:asciiTheme=\"minorHAnsi\"/><w:b/><w:color w:val=\"FF0000\" w:themeColor=\"accent1\"/>"
       "<w:lang w:val=\"de-DE\"/></w:rPr><w:t>B</w:t></w:r></w:p>"},
      // What the run holds around the placeholder stays there, in runs of its own.
      {"<w:p><w:r><w:tab/><w:t>a${x}b</w:t><w:br/></w:r></w:p>", R"({"runs": ["line\nnext\tcol"]})",
       "<w:p><w:r><w:tab/><w:t>a</w:t></w:r><w:r><w:t>line</w:t><w:br/><w:t>next</w:t>"
       "<w:tab/><w:t>col</w:t></w:r><w:r><w:t>b</w:t><w:br/></w:r></w:p>"},
      {"<w:p><w:r><w:t>${x}${x}</w:t></w:r></w:p>", R"({"text": "top", "anchor": "intro"})",
       "<w:p><w:hyperlink w:anchor=\"intro\" w:history=\"1\"><w:r><w:rPr><w:color "
       "w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr><w:t>top</w:t></w:r></w:hyperlink>"
       "<w:hyperlink w:anchor=\"intro\" w:history=\"1\"><w:r><w:rPr><w:color "
       "w:val=\"0563C1\"/><w:u w:val=\"single\"/></w:rPr><w:t>top</w:t></w:r></w:hyperlink>"
       "</w:p>"},
      // A hyperlink cannot stand in another: inside one, a link is text.
      {"<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:t>${x}</w:t></w:r></w:hyperlink></w:p>",
       R"({"text": "t", "link": "https://x.org"})",
       "<w:p><w:hyperlink w:anchor=\"a\"><w:r><w:t>t</w:t></w:r></w:hyperlink></w:p>"},
      // One paragraph of HTML is inline; an empty fragment takes the placeholder away.
      {"<w:p><w:r><w:t xml:space=\"preserve\">Dear ${x}!</w:t></w:r></w:p>",
       R"({"html": "<p><b>Ada</b> &amp; Co</p>"})",
       "<w:p><w:r><w:t xml:space=\"preserve\">Dear </w:t></w:r><w:r><w:rPr><w:b/><w:bCs/>"
       "</w:rPr><w:t>Ada</w:t></w:r><w:r><w:t xml:space=\"preserve\"> &amp; Co</w:t></w:r><w:r>"
       "<w:t xml:space=\"preserve\">!</w:t></w:r></w:p>"},
      {"<w:p><w:r><w:t>a${x}</w:t></w:r></w:p>", R"({"html": "<script>x</script>"})",
       "<w:p><w:r><w:t>a</w:t></w:r></w:p>"},
      // Text that looks like markup is text.
      {"<w:p><w:r><w:t>${x}</w:t></w:r></w:p>", R"({"runs": ["<w:b/> & \"q\""]})",
       "<w:p><w:r><w:t>&lt;w:b/&gt; &amp; &quot;q&quot;</w:t></w:r></w:p>"},
      // A placeholder elsewhere than in run text is left as it is.
      {"<w:p><w:r><w:instrText>${x}</w:instrText></w:r></w:p>", R"({"runs": ["a"]})",
       "<w:p><w:r><w:instrText>${x}</w:instrText></w:r></w:p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_of(filled(c.body, "x", c.value)), c.out) << c.value;
  }
}

TEST(RichText, LinksAreRelationshipsOfTheirPart) {
  const std::string header =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:hdr "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:p><w:r>"
      "<w:t>${x}</w:t></w:r></w:p></w:hdr>";
  const DocxPackage package =
      filled("<w:p><w:r><w:t>${x} ${x}</w:t></w:r></w:p>", "x",
             R"({"runs": [{"text": "a", "link": "https://x.org/?a=1&b=2"}, {"text": "b",
          "link": "https://y.org"}]})",
             {{"word/header1.xml", header}});
  // One relationship per part and target, each part's in its own relationships part; a part
  // root that lacks the prefix gets it declared.
  const std::string link = "\" Type=\"" + std::string(LINK_TYPE);
  const std::string document_rels = part(package, "word/_rels/document.xml.rels");
  EXPECT_EQ(testing::count_of(document_rels, "TargetMode=\"External\""), 2u) << document_rels;
  EXPECT_TRUE(testing::contains(document_rels, "<Relationship Id=\"rIdLink1" + link +
                                                   "\" Target=\"https://x.org/?a=1&amp;b=2\" "
                                                   "TargetMode=\"External\"/>"));
  EXPECT_EQ(part(package, "word/_rels/header1.xml.rels"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rIdLink1" +
                link +
                "\" Target=\"https://x.org/?a=1&amp;b=2\" TargetMode=\"External\"/>"
                "<Relationship Id=\"rIdLink2" +
                link + "\" Target=\"https://y.org\" TargetMode=\"External\"/></Relationships>");
  const std::string filled_header = part(package, "word/header1.xml");
  EXPECT_TRUE(testing::contains(
      filled_header,
      "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"))
      << filled_header;
  EXPECT_EQ(testing::count_of(body_of(package), "r:id=\"rIdLink1\""), 2u);
}

// A link already in the part's relationships is used again; a new one takes an id no other has.
TEST(RichText, LinksKeepTheRelationshipsThereAre) {
  const std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<Relationships "
      "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
      "Id=\"rIdLink1\" Type=\"" +
      std::string(LINK_TYPE) +
      "\" Target=\"https://old.org\" TargetMode=\"External\"/>"
      "</Relationships>";
  DocxPackage package = testing::package_from(
      {{"[Content_Types].xml", testing::TYPES_HEAD +
                                   "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                                   testing::MAIN_TYPE + "\"/></Types>"},
       {"word/document.xml", testing::document_xml("<w:p><w:r><w:t>${x}</w:t></w:r></w:p>")},
       {"word/_rels/document.xml.rels", rels}});
  replace_texts(package, json(R"([{"placeholders": ["x"], "values": [{"runs": [
      {"text": "a", "link": "https://old.org"}, {"text": "b", "link": "https://new.org"}]}]}])"));
  const std::string body = body_of(package);
  EXPECT_TRUE(testing::contains(body, "r:id=\"rIdLink1\"")) << body;
  EXPECT_TRUE(testing::contains(body, "r:id=\"rIdLink2\"")) << body;
  EXPECT_EQ(part(package, "word/_rels/document.xml.rels"),
            rels.substr(0, rels.size() - 16) + "<Relationship Id=\"rIdLink2\" Type=\"" +
                std::string(LINK_TYPE) +
                "\" Target=\"https://new.org\" TargetMode=\"External\"/></Relationships>");
}

TEST(RichText, BlocksReplaceTheParagraphTheirPlaceholderStandsAloneIn) {
  const std::string properties =
      "<w:pPr><w:jc w:val=\"center\"/><w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:pPr>";
  const DocxPackage package =
      filled("<w:p w14:paraId=\"1A2B3C4D\">" + properties +
                 "<w:bookmarkStart w:id=\"0\" w:name=\"notes\"/><w:proofErr w:type=\"spellStart\"/>"
                 "<w:r><w:rPr><w:i/></w:rPr><w:t xml:space=\"preserve\"> ${x} </w:t></w:r>"
                 "<w:bookmarkEnd w:id=\"0\"/></w:p><w:p><w:r><w:t>after</w:t></w:r></w:p>",
             "x", R"({"html": "<p>one</p><p>two <b>2</b></p>"})");
  // Each paragraph keeps the placeholder's paragraph and run formatting; only the last keeps the
  // section break; the bookmark still spans the content; no paragraph repeats the id.
  EXPECT_EQ(body_of(package),
            "<w:bookmarkStart w:id=\"0\" w:name=\"notes\"/><w:p><w:pPr><w:jc w:val=\"center\"/>"
            "</w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t>one</w:t></w:r></w:p><w:p><w:pPr><w:jc "
            "w:val=\"center\"/><w:sectPr><w:pgSz w:w=\"11906\"/></w:sectPr></w:pPr><w:r><w:rPr>"
            "<w:i/></w:rPr><w:t xml:space=\"preserve\">two </w:t></w:r><w:r><w:rPr><w:b/><w:bCs/>"
            "<w:i/></w:rPr><w:t>2</w:t></w:r></w:p><w:bookmarkEnd w:id=\"0\"/><w:p><w:r>"
            "<w:t>after</w:t></w:r></w:p>");
}

TEST(RichText, ATableNeverEndsWhatMustEndWithAParagraph) {
  const std::string table = R"({"html": "<p>x</p><table><tr><td>a</td></tr></table>"})";
  const std::string cell =
      body_of(filled("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>${x}</w:t></w:r></w:p></w:tc></w:tr>"
                     "</w:tbl>",
                     "x", table));
  EXPECT_TRUE(testing::contains(cell, "</w:tbl><w:p><w:pPr/></w:p></w:tc>")) << cell;
  // A section break of the placeholder's paragraph goes to a paragraph after the table.
  const std::string section = body_of(
      filled("<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>${x}</w:t></w:r></w:p><w:p/>", "x", table));
  EXPECT_TRUE(testing::contains(section, "</w:tbl><w:p><w:pPr><w:sectPr/></w:pPr></w:p><w:p/>"))
      << section;
  // Before another paragraph, the table stands as it is.
  const std::string followed =
      body_of(filled("<w:p><w:r><w:t>${x}</w:t></w:r></w:p><w:p/>", "x", table));
  EXPECT_TRUE(testing::contains(followed, "</w:tbl><w:p/>")) << followed;
}

TEST(RichText, BlocksNeedTheirPlaceholderAloneInAParagraph) {
  for (const std::string body :
       {"<w:p><w:r><w:t>Notes: ${x}</w:t></w:r></w:p>",
        "<w:p><w:r><w:t>${x}</w:t></w:r><w:r><w:drawing/></w:r></w:p>",
        "<w:p><w:hyperlink><w:r><w:t>${x}</w:t></w:r></w:hyperlink></w:p>"}) {
    const auto captured = capture([&] { filled(body, "x", R"({"html": "<h1>T</h1>"})"); });
    EXPECT_TRUE(captured.stopped) << body;
    const auto lines = testing::log_lines(captured.out);
    ASSERT_EQ(lines.size(), 2u) << captured.out;
    EXPECT_EQ(lines[0], "ERROR morvane::docx Placing rich text ${x} in word/document.xml");
    EXPECT_EQ(lines[1],
              "ERROR morvane::docx Content with paragraphs, headings, lists or tables needs its "
              "placeholder alone in a paragraph");
  }
}

TEST(RichText, AValueThatCannotBeMeantStopsTheRun) {
  // Even where the placeholder is nowhere, as for pictures.
  const auto captured =
      capture([] { filled("<w:p/>", "x", R"~({"text": "x", "link": "javascript:alert(1)"})~"); });
  EXPECT_TRUE(captured.stopped);
  EXPECT_EQ(testing::log_lines(captured.out),
            (std::vector<std::string>{
                "ERROR morvane::docx Reading the value of ${x}",
                "ERROR morvane::docx link: \"javascript:alert(1)\" is no link: only http, https "
                "and mailto links are taken"}));
}

TEST(RichText, UsesTheTemplatesStyles) {
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:styles "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:style w:type=\"character\" w:styleId=\"Link\"><w:name w:val=\"Hyperlink\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"Title\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"berschrift2\"><w:name w:val=\"heading 2\"/>"
      "</w:style><w:style w:type=\"table\" w:styleId=\"TableGrid\"/></w:styles>";
  const DocxPackage package = filled(
      "<w:p><w:r><w:rPr><w:color w:val=\"FF0000\"/><w:u w:val=\"double\"/></w:rPr><w:t>${x}"
      "</w:t></w:r></w:p>",
      "x",
      R"({"html": "<h2><a href='https://x.org'>T</a></h2><h3>three</h3><table><tr><td>c</td></tr></table>"})",
      {{"word/styles.xml", styles}});
  const std::string body = body_of(package);
  // The link style replaces the placeholder's colour and underline; a heading with a style
  // takes it (found by name), one without is bold and larger, and outlined for a table of
  // contents; a table takes the grid style, found by id.
  EXPECT_TRUE(testing::contains(
      body,
      "<w:p><w:pPr><w:pStyle w:val=\"berschrift2\"/></w:pPr><w:hyperlink r:id=\"rIdLink1\" "
      "w:history=\"1\"><w:r><w:rPr><w:rStyle w:val=\"Link\"/></w:rPr><w:t>T</w:t></w:r>"
      "</w:hyperlink></w:p>"))
      << body;
  EXPECT_TRUE(testing::contains(
      body,
      "<w:p><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr><w:r><w:rPr><w:b/><w:bCs/><w:color "
      "w:val=\"FF0000\"/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:u w:val=\"double\"/>"
      "</w:rPr><w:t>three</w:t></w:r></w:p>"))
      << body;
  EXPECT_TRUE(testing::contains(body,
                                "<w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW "
                                "w:w=\"5000\" w:type=\"pct\"/></w:tblPr>"))
      << body;
}

TEST(RichText, ListsGetNumberingDefinitionsOfTheirOwn) {
  const std::string numbering =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:numbering "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:abstractNum "
      "w:abstractNumId=\"3\"/><w:num w:numId=\"5\"><w:abstractNumId w:val=\"3\"/></w:num>"
      "<w:numIdMacAtCleanup w:val=\"5\"/></w:numbering>";
  const std::string list = R"({"html": "<ol start='4'><li>a</li></ol><ul><li>b</li></ul>"})";
  const DocxPackage package =
      filled("<w:p><w:r><w:t>${x}</w:t></w:r></w:p><w:p><w:r><w:t>${x}</w:t></w:r></w:p>", "x",
             list, {{"word/numbering.xml", numbering}});
  // New definitions follow the part's own, in the order the format wants, with ids none has:
  // one for numbered lists at their level, one for every bulleted list. Each numbered list is an
  // instance of its own that starts again at its first number; bulleted ones share one.
  const std::string filled_numbering = part(package, "word/numbering.xml");
  EXPECT_EQ(testing::count_of(filled_numbering, "<w:abstractNum "), 3u);
  EXPECT_TRUE(
      testing::contains(filled_numbering,
                        "<w:abstractNum w:abstractNumId=\"3\"/><w:abstractNum "
                        "w:abstractNumId=\"4\"><w:multiLevelType w:val=\"hybridMultilevel\"/>"
                        "<w:lvl w:ilvl=\"0\"><w:start w:val=\"1\"/><w:numFmt "
                        "w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/><w:lvlJc "
                        "w:val=\"left\"/><w:pPr><w:ind w:left=\"720\" w:hanging=\"360\"/>"
                        "</w:pPr></w:lvl>"))
      << filled_numbering;
  EXPECT_TRUE(testing::contains(filled_numbering,
                                "<w:num w:numId=\"5\"><w:abstractNumId w:val=\"3\"/></w:num>"
                                "<w:num w:numId=\"6\"><w:abstractNumId w:val=\"4\"/><w:lvlOverride "
                                "w:ilvl=\"0\"><w:startOverride w:val=\"4\"/></w:lvlOverride>"
                                "</w:num><w:num w:numId=\"7\"><w:abstractNumId w:val=\"5\"/>"
                                "</w:num><w:num w:numId=\"8\"><w:abstractNumId w:val=\"4\"/>"
                                "<w:lvlOverride w:ilvl=\"0\"><w:startOverride w:val=\"4\"/>"
                                "</w:lvlOverride></w:num><w:numIdMacAtCleanup w:val=\"5\"/>"))
      << filled_numbering;
  const std::string body = body_of(package);
  EXPECT_EQ(testing::count_of(body, "<w:numId w:val=\"6\"/>"), 1u);
  EXPECT_EQ(testing::count_of(body, "<w:numId w:val=\"7\"/>"), 2u);
  EXPECT_EQ(testing::count_of(body, "<w:numId w:val=\"8\"/>"), 1u);
  // A document without numbering gets a numbering part, with its relationship and content type.
  const DocxPackage plain = filled("<w:p><w:r><w:t>${x}</w:t></w:r></w:p>", "x", list);
  EXPECT_TRUE(testing::contains(part(plain, "word/numbering.xml"), "<w:abstractNum "));
  EXPECT_TRUE(testing::contains(part(plain, "word/_rels/document.xml.rels"),
                                "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                "relationships/numbering\" Target=\"numbering.xml\""));
  EXPECT_TRUE(testing::contains(part(plain, "[Content_Types].xml"),
                                "<Override PartName=\"/word/numbering.xml\""));
}

// Rich values take their place among the text values of an instruction, which apply one after
// the other as before; every other object is still the text null.
TEST(RichText, StandsAmongTheTextValuesOfTheInstruction) {
  DocxPackage package =
      package_of({{"word/document.xml",
                   testing::document_xml("<w:p><w:r><w:t>${a}|${b}|${c}|${d}</w:t></w:r></w:p>")}});
  replace_texts(package, json(R"([{"placeholders": ["a", "b", "c", "d"],
      "values": ["${b}", {"runs": [{"text": "B${c}", "bold": true}]}, "C", {"text": "x"}]}])"));
  EXPECT_EQ(body_of(package),
            "<w:p><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>BC</w:t></w:r><w:r><w:t>|</w:t></w:r>"
            "<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>BC</w:t></w:r><w:r><w:t>|C|null</w:t></w:r>"
            "</w:p>");
}

// Neighbouring rich values go into one tree; one whose placeholder the content before it shows is
// placed after that content is in, as if each had its own pass.
TEST(RichText, ARichValueMayHoldTheNextOnesPlaceholder) {
  DocxPackage package = package_of(
      {{"word/document.xml", testing::document_xml("<w:p><w:r><w:t>${a}</w:t></w:r></w:p>"
                                                   "<w:p><w:r><w:t>${b}</w:t></w:r></w:p>")}});
  replace_texts(package, json(R"([{"placeholders": ["a", "b"],
      "values": [{"runs": [{"text": "see ${b}", "italic": true}]}, {"runs": ["B"]}]}])"));
  EXPECT_EQ(body_of(package),
            "<w:p><w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t xml:space=\"preserve\">see </w:t></w:r>"
            "<w:r><w:rPr><w:i/><w:iCs/></w:rPr><w:t>B</w:t></w:r></w:p><w:p><w:r><w:t>B</w:t>"
            "</w:r></w:p>");
}

TEST(RichText, CountsMaxReplacementsPerPart) {
  EXPECT_EQ(body_of(filled("<w:p><w:r><w:t>${x} ${x}</w:t></w:r></w:p>", "x", R"({"runs": ["R"]})",
                           {}, R"({"max_replacements": 1})")),
            "<w:p><w:r><w:t>R</w:t></w:r><w:r><w:t xml:space=\"preserve\"> ${x}</w:t></w:r>"
            "</w:p>");
}

}  // namespace
}  // namespace morvane
