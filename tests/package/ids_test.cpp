#include "package/ids.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::package_of;

const std::string HEADER_DRAWING =
    "<w:hdr><w:p><w:r><w:drawing><wp:anchor><wp:docPr name=\"b\" id='12'/></wp:anchor>"
    "</w:drawing></w:r></w:p></w:hdr>";

TEST(IdBook, GivesIdsThatNoPartHolds) {
  DocxPackage package = package_of(
      {{"word/document.xml",
        document_xml("<w:p><w:r><w:drawing><wp:inline><wp:docPr id=\"7\" name=\"a\"/>"
                     "</wp:inline></w:drawing></w:r></w:p><w:p><w:r><w:t>docPr id=\"99\"</w:t>"
                     "</w:r></w:p><w:sdt><w:sdtPr><w:id w:val=\"1\"/></w:sdtPr></w:sdt>"
                     "<w:sdt><w:sdtPr><w:id w:val=\"-5\"/></w:sdtPr></w:sdt>")},
       {"word/header1.xml", HEADER_DRAWING},
       {"word/footnotes.xml",
        "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"/><w:footnote w:id=\"4\"/>"
        "</w:footnotes>"}});
  EXPECT_EQ(next_drawing_id(package), 13u);
  EXPECT_EQ(next_drawing_id(package), 14u);
  EXPECT_EQ(next_control_id(package), 2);
  EXPECT_EQ(next_control_id(package), 3);
  EXPECT_EQ(next_note_id(package, "word/footnotes.xml"), 5);
  EXPECT_EQ(next_note_id(package, "word/footnotes.xml"), 6);
  EXPECT_EQ(next_note_id(package, "word/endnotes.xml"), 1);  // no such part: nothing to avoid
  DocxPackage empty = package_of({{"word/document.xml", document_xml("")}});
  EXPECT_EQ(next_drawing_id(empty), 1u);
}

// Fault: a batch record's picture got wp:docPr id 1 beside the template's picture with id 1: the
// id search looked at the record's own parts only, not at the shared template's parts below them.
TEST(IdBook, APackageOverASharedOneSeesItsPartsAndItsOwn) {
  const DocxPackage base =
      package_of({{"word/document.xml", document_xml("")}, {"word/header1.xml", HEADER_DRAWING}});
  const SharedPartIds shared(base);
  DocxPackage record;
  record.parts = PartMap::over(base.parts);
  record.ids.shared = &shared;
  EXPECT_EQ(next_drawing_id(record), 13u);

  // A part the record changed counts as it stands now, whatever the base holds.
  DocxPackage changed;
  changed.parts = PartMap::over(base.parts);
  changed.ids.shared = &shared;
  changed.parts.store("word/header1.xml", "<w:hdr><wp:docPr id=\"3\"/></w:hdr>");
  EXPECT_EQ(next_drawing_id(changed), 4u);
}

}  // namespace
}  // namespace morvane
