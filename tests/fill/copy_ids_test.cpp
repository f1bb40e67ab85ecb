// Copies of rows, list paragraphs and blocks hold no id twice: each copy after the first gets
// fresh drawing, paragraph and content control ids and a note of its own, and leaves bookmarks and
// comment marks to the first.
#include "fill/copy_ids.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "fill/instructions.hpp"
#include "fill/values.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/word_rules.hpp"

namespace morvane {
namespace {

using testing::count_of;
using testing::document_xml;
using testing::json;
using testing::package_of;
using testing::part;
using testing::word_rule_findings;

constexpr std::string_view W_NAMESPACE =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A paragraph holding everything that a copy may not repeat: paragraph ids, a bookmark, a comment's
// range and reference, a footnote reference, a content control and a picture.
const std::string MARKED =
    "<w:p w14:paraId=\"0000000A\" w14:textId=\"77777777\"><w:bookmarkStart w:id=\"0\" "
    "w:name=\"mark\"/><w:commentRangeStart w:id=\"0\"/><w:r><w:t>${item}</w:t></w:r>"
    "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r>"
    "<w:bookmarkEnd w:id=\"0\"/><w:r><w:footnoteReference w:id=\"1\"/></w:r><w:sdt><w:sdtPr>"
    "<w:id w:val=\"7\"/></w:sdtPr><w:sdtContent><w:r><w:t>c</w:t></w:r></w:sdtContent></w:sdt>"
    "<w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
    "wordprocessingDrawing\"><wp:docPr id=\"1\" name=\"p\"/></wp:inline></w:drawing></w:r></w:p>";

const std::string FOOTNOTES = "<w:footnotes " + std::string(W_NAMESPACE) +
                              " xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\">"
                              "<w:footnote w:id=\"1\"><w:p w14:paraId=\"0000000C\"><w:r><w:t>Note"
                              "</w:t></w:r></w:p></w:footnote></w:footnotes>";

const std::string COMMENTS = "<w:comments " + std::string(W_NAMESPACE) +
                             "><w:comment w:id=\"0\"><w:p><w:r><w:t>Check</w:t></w:r></w:p>"
                             "</w:comment></w:comments>";

DocxPackage filled(const std::string& body, std::string_view instructions) {
  DocxPackage package = package_of({{"word/document.xml", document_xml(body + "<w:sectPr/>")},
                                    {"word/footnotes.xml", FOOTNOTES},
                                    {"word/comments.xml", COMMENTS}});
  dispatch_instructions(package, json(instructions));
  return package;
}

// Fault: every copy of a row, list paragraph or block repeated the drawing id, the paragraph ids,
// the content control id and the bookmark of its template, and referred to the same note and
// comment: Word repairs such a document, or drops what the ids name.
TEST(CopyIds, CopiesHoldNoIdTwiceAndEachNoteReferenceHasANoteOfItsOwn) {
  const struct {
    std::string name, body, instructions;
  } cases[] = {
      {"rows",
       "<w:tbl><w:tr w14:paraId=\"0000000B\"><w:tc>" + MARKED + "</w:tc></w:tr></w:tbl><w:p/>",
       R"({"replace_tables": [{"placeholders": [["item"]], "values": [[["a", "b", "c"]]]}]})"},
      {"list paragraphs", MARKED,
       R"({"replace_lists": [{"placeholders": ["item"], "values": [["a", "b", "c"]]}]})"},
      {"blocks",
       "<w:p><w:r><w:t>${rows}</w:t></w:r></w:p>" + MARKED +
           "<w:p><w:r><w:t>${/rows}</w:t></w:r></w:p>",
       R"({"replace_blocks": [{"placeholders": ["rows"],
           "values": [[{"item": "a"}, {"item": "b"}, {"item": "c"}]]}]})"},
  };
  for (const auto& c : cases) {
    // Plain values are copied verbatim; values with markup go through the parsed copies.
    for (const std::string_view last : {"c", "c &amp; d"}) {
      const std::size_t at = c.instructions.rfind("\"c\"");
      const std::string instructions =
          c.instructions.substr(0, at + 1) + std::string(last) + c.instructions.substr(at + 2);
      const DocxPackage package = filled(c.body, instructions);
      const std::string document = part(package, "word/document.xml");
      EXPECT_EQ(word_rule_findings(package), std::vector<std::string>{}) << c.name << document;
      // The first copy keeps the template's ids and marks; the others have fresh ones or none.
      EXPECT_EQ(count_of(document, "w14:paraId=\"0000000A\""), 1u) << c.name;
      EXPECT_EQ(count_of(document, "<w:bookmarkStart "), 1u) << c.name;
      EXPECT_EQ(count_of(document, "<w:commentReference "), 1u) << c.name;
      EXPECT_EQ(count_of(document, "<wp:docPr "), 3u) << c.name;
      const std::string notes = part(package, "word/footnotes.xml");
      EXPECT_EQ(count_of(notes, "<w:t>Note</w:t>"), 3u) << c.name << notes;
      for (const std::string_view id : {"1", "2", "3"}) {
        EXPECT_EQ(count_of(document, "<w:footnoteReference w:id=\"" + std::string(id) + "\"/>"), 1u)
            << c.name << " " << id;
        EXPECT_EQ(count_of(notes, "<w:footnote w:id=\"" + std::string(id) + "\">"), 1u)
            << c.name << " " << id;
      }
    }
  }
}

// Fault: the values fill repeats rows, paragraphs and blocks through the block templates, and
// wrote each copy with the template's ids; pictures placed in copies must take ids no part holds.
TEST(CopyIds, TheValuesFillGivesCopiesFreshIdsAndNotesOfTheirOwn) {
  const std::string three = R"(["a", "b", "c"])";
  const struct {
    std::string name, body, values;
  } cases[] = {
      {"rows",
       "<w:tbl><w:tr w14:paraId=\"0000000B\"><w:tc>" + MARKED + "</w:tc></w:tr></w:tbl><w:p/>",
       R"({"item": )" + three + "}"},
      {"paragraphs", MARKED, R"({"item": )" + three + "}"},
      {"blocks",
       "<w:p><w:r><w:t>${rows}</w:t></w:r></w:p>" + MARKED +
           "<w:p><w:r><w:t>${/rows}</w:t></w:r></w:p>",
       R"({"rows": [{"item": "a"}, {"item": "b"}, {"item": "c"}]})"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", document_xml(c.body + "<w:sectPr/>")},
                                      {"word/footnotes.xml", FOOTNOTES},
                                      {"word/comments.xml", COMMENTS}});
    const JsonValue values = json(c.values);
    ValuesLeft left;
    Problems problems;
    fill_values(package, {{&values, "values.json", {}}}, left, problems);
    const std::string document = part(package, "word/document.xml");
    EXPECT_EQ(word_rule_findings(package), std::vector<std::string>{}) << c.name << document;
    EXPECT_EQ(count_of(document, "w14:paraId=\"0000000A\""), 1u) << c.name;
    EXPECT_EQ(count_of(document, "<w:bookmarkStart "), 1u) << c.name;
    EXPECT_EQ(count_of(document, "<wp:docPr "), 3u) << c.name;
    EXPECT_EQ(count_of(part(package, "word/footnotes.xml"), "<w:t>Note</w:t>"), 3u) << c.name;
  }
}

TEST(CopyIds, PicturesThatValuesPlaceInCopiesTakeIdsNoPartHolds) {
  // A 1x1 GIF.
  const std::string gif = R"({"data": "R0lGODlhAQABAIAAAP///wAAACwAAAAAAQABAAACAkQBADs="})";
  const std::string picture =
      "<w:p><w:r><w:drawing><wp:inline xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/"
      "2006/wordprocessingDrawing\"><wp:docPr id=\"1\" name=\"logo\"/></wp:inline></w:drawing>"
      "</w:r></w:p>";
  const std::string header = "<w:hdr " + std::string(W_NAMESPACE) + ">" + picture + "</w:hdr>";
  DocxPackage package = package_of(
      {{"word/document.xml",
        document_xml("<w:tbl><w:tr><w:tc><w:p><w:r><w:t>${people.photo}</w:t></w:r></w:p></w:tc>"
                     "</w:tr></w:tbl><w:p/><w:sectPr/>")},
       {"word/header1.xml", header}});
  const JsonValue values =
      json(R"({"people": [{"photo": )" + gif + R"(}, {"photo": )" + gif + "}]}");
  ValuesLeft left;
  Problems problems;
  fill_values(package, {{&values, "values.json", {}}}, left, problems);
  const std::string document = part(package, "word/document.xml");
  EXPECT_EQ(word_rule_findings(package), std::vector<std::string>{}) << document;
  EXPECT_EQ(count_of(document, "<wp:docPr id=\"2\""), 1u) << document;
  EXPECT_EQ(count_of(document, "<wp:docPr id=\"3\""), 1u) << document;
}

TEST(CopyIds, AContentOnceKeepsItsIdsAsTheyAre) {
  const std::string body = "<w:p><w:r><w:t>${keep}</w:t></w:r></w:p>" + MARKED +
                           "<w:p><w:r><w:t>${/keep}</w:t></w:r></w:p>";
  const DocxPackage package = filled(
      body, R"({"replace_blocks": [{"placeholders": ["keep"], "values": [{"item": "x"}]}]})");
  const std::size_t at = MARKED.find("${item}");
  const std::string expected = MARKED.substr(0, at) + "x" + MARKED.substr(at + 7);
  EXPECT_EQ(part(package, "word/document.xml"), document_xml(expected + "<w:sectPr/>"));
  EXPECT_EQ(part(package, "word/footnotes.xml"), FOOTNOTES);
}

TEST(CopyIds, FreshParagraphIdsAvoidThoseThePartHolds) {
  DocxPackage package = package_of({{"word/document.xml", document_xml("")}});
  const std::string text = "<w:p w14:paraId=\"00000001\" w14:textId=\"00000002\"/>";
  CopyIds ids(package, "word/document.xml", text);
  std::string out;
  for (int i = 0; i < 3; ++i) {
    ids.write(out, IdMark::Kind::paragraph, "00000001");
    out += ' ';
  }
  EXPECT_EQ(out, "00000003 00000004 00000005 ");
  out.clear();
  ids.write(out, IdMark::Kind::single, "<w:bookmarkStart w:id=\"0\" w:name=\"a\"/>");
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace morvane
