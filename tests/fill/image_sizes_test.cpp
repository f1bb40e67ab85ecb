/*
 * Checks the sizing rules of placed pictures: length texts to EMU, pixels to EMU, the placed size
 * from the given sides and the room, and the text area a section leaves. Each test runs a table of
 * cases through one call and streams the case's name or text into any failure.
 */
#include "fill/image_sizes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fixtures.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

using testing::document_xml;
using testing::package_of;

// Per unit: cm is 360000 EMU, in 914400, pt 12700 and px 9525, so 4cm is 1440000. Surrounding
// spaces, the unit's case, a leading '+' and a bare '.' at either end are all accepted, and 22in
// (20116800) still is.
TEST(ParseLength, ReadsEachUnit) {
  const struct {
    std::string_view text;
    std::int64_t emu;
  } cases[] = {
      {"4cm", 1440000},    {"25mm", 900000}, {"1in", 914400},     {"72pt", 914400},
      {"96px", 914400},    {"1px", 9525},    {"12700emu", 12700}, {" 2.54 CM ", 914400},
      {"+1.5in", 1371600}, {".5in", 457200}, {"3.in", 2743200},   {"22in", 20116800},
  };
  for (const auto& c : cases) {
    const LengthResult result = parse_length(c.text);
    EXPECT_TRUE(result.ok()) << c.text << ": " << result.error;
    EXPECT_EQ(result.emu, c.emu) << c.text;
  }
}

// A comma, an exponent, or a missing or unknown unit all fail to parse. Less than one EMU counts
// as not positive. Anything past 22in is too large, even a number that no integer type can hold.
TEST(ParseLength, SaysWhyALengthIsRefused) {
  const std::string help =
      "does not parse: write a number and a unit (cm, mm, in, pt, px or emu), such as \"4cm\"";
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"4", help},
      {"4 furlongs", help},
      {"cm", help},
      {"4,5cm", help},
      {"1e3mm", help},
      {"", help},
      {"0cm", "is not positive"},
      {"-3mm", "is not positive"},
      {"0.1emu", "is not positive"},
      {"23in", "is larger than a page can hold (22in)"},
      {"100000000000000000000000cm", "is larger than a page can hold (22in)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_length(c.text).error, c.error) << c.text;
}

// With a 2000 × 1000 image, a missing side follows the ratio, so width 600 gives height 300. With
// no size given, the image shrinks to the room (1500 × 750), and grows only when fill is set. The
// result is empty only when the side that follows passes 22in: height 20000000 makes the width
// 40000000.
TEST(PictureSize, FollowsTheRules) {
  const Extent natural{2000, 1000};
  const Extent room{1500, 5000};
  const struct {
    std::string name;
    std::optional<std::int64_t> width, height;
    Extent room;
    bool fill;
    std::optional<Extent> size;
  } cases[] = {
      {"both given", 300, 700, room, false, Extent{300, 700}},
      {"width given", 600, {}, room, false, Extent{600, 300}},
      {"height given", {}, 600, room, false, Extent{1200, 600}},
      {"none, fits", {}, {}, Extent{4000, 4000}, false, natural},
      {"none, shrunk to the width", {}, {}, room, false, Extent{1500, 750}},
      {"none, shrunk to the height", {}, {}, Extent{4000, 500}, false, Extent{1000, 500}},
      {"none, filling a frame", {}, {}, Extent{8000, 8000}, true, Extent{8000, 4000}},
      {"following side too long", 20000000, {}, room, false, Extent{20000000, 10000000}},
      {"following side past a page", {}, 20000000, room, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picture_size(natural, c.width, c.height, c.room, c.fill), c.size) << c.name;
  }
}

// Resolutions of 0 and 0.5 fall back to 96 dpi. A 1 px image at 1e9 dpi still gets 1 EMU, not
// zero.
TEST(NaturalSize, UsesTheResolutionOr96Dpi) {
  EXPECT_EQ(natural_size({ImageFormat::png, 96, 48, 0, 0}), (Extent{914400, 457200}));
  EXPECT_EQ(natural_size({ImageFormat::png, 300, 150, 300, 150}), (Extent{914400, 914400}));
  EXPECT_EQ(natural_size({ImageFormat::jpeg, 96, 96, 0.5, 0.5}), (Extent{914400, 914400}));
  EXPECT_EQ(natural_size({ImageFormat::gif, 1, 1, 1e9, 1e9}), (Extent{1, 1}));
}

// Twips are 635 EMU each. For A4, 11906 − 906 − 1000 = 10000 wide and 16838 − 1440 − 1440 = 13958
// high, so a negative margin counts by its size. Unset values default to a letter page with
// one-inch margins, and a page too narrow for its margins gives 1440.
TEST(SectionTextArea, IsThePageLessItsMargins) {
  const struct {
    std::string name, section;
    Extent area;
  } cases[] = {
      {"a4",
       "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1440\" "
       "w:right=\"1000\" w:bottom=\"-1440\" w:left=\"906\" w:gutter=\"0\"/></w:sectPr>",
       {10000 * 635, 13958 * 635}},
      {"gutter and units",
       "<w:sectPr><w:pgSz w:w=\"8.5in\" w:h=\"11in\"/><w:pgMar "
       "w:left=\"1in\" w:right=\"1440\" w:gutter=\"720\"/></w:sectPr>",
       {8640 * 635, 12960 * 635}},
      {"nothing said: letter", "<w:sectPr/>", {9360 * 635, 12960 * 635}},
      {"margins past the page",
       "<w:sectPr><w:pgSz w:w=\"2000\"/></w:sectPr>",
       {1440 * 635, 12960 * 635}},
  };
  for (const auto& c : cases) {
    pugi::xml_document section;
    parse_document(section, c.section);
    EXPECT_EQ(section_text_area(root_element(section)), c.area) << c.name;
  }
}

// The first text sits in the section closed by the next paragraph's own properties. The second
// text comes after that paragraph, inside a table, so it takes the body's last section. The
// document element lies in no section.
TEST(SectionTextArea, TakesTheSectionThatHoldsANode) {
  pugi::xml_document document;
  parse_document(document,
                 "<w:document><w:body><w:p><w:r><w:t>first</w:t></w:r></w:p><w:p><w:pPr>"
                 "<w:sectPr><w:pgSz w:w=\"5000\"/><w:pgMar w:left=\"0\" w:right=\"0\"/>"
                 "</w:sectPr></w:pPr></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>second</w:t>"
                 "</w:r></w:p></w:tc></w:tr></w:tbl><w:sectPr><w:pgSz w:w=\"7000\"/><w:pgMar "
                 "w:left=\"0\" w:right=\"0\"/></w:sectPr></w:body></w:document>");
  const auto texts = select_nodes(document, "//w:t").nodes;
  EXPECT_EQ(text_area_at(texts[0])->cx, 5000 * 635);
  EXPECT_EQ(text_area_at(texts[1])->cx, 7000 * 635);
  EXPECT_FALSE(text_area_at(root_element(document)).has_value());
}

// A header or footer takes the first section that names it, ignoring the old properties kept in
// sectPrChange (9999). A part that no section names takes the last section.
TEST(SectionAreas, HeadersTakeTheFirstSectionThatNamesThem) {
  const std::string sections =
      "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/><w:pgSz "
      "w:w=\"5000\"/><w:pgMar w:left=\"0\" w:right=\"0\"/><w:sectPrChange><w:sectPr><w:pgSz "
      "w:w=\"9999\"/></w:sectPr></w:sectPrChange></w:sectPr></w:pPr></w:p>"
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId2\"/><w:headerReference "
      "w:type=\"first\" r:id=\"rId1\"/><w:pgSz w:w=\"7000\"/><w:pgMar w:left=\"0\" "
      "w:right=\"0\"/></w:sectPr>";
  const DocxPackage package = package_of({{"word/document.xml", document_xml(sections)},
                                          {"word/footer1.xml", "<w:ftr/>"},
                                          {"word/header1.xml", "<w:hdr/>"}});
  const SectionAreas areas = read_section_areas(package);
  // The test archive gives the footer rId1 and the header rId2 (parts in name order).
  EXPECT_EQ(areas.for_part("word/footer1.xml").cx, 5000 * 635);
  EXPECT_EQ(areas.for_part("word/header1.xml").cx, 7000 * 635);
  EXPECT_EQ(areas.for_part("word/footnotes.xml").cx, 7000 * 635);
  EXPECT_EQ(areas.last.cx, 7000 * 635);
}

}  // namespace
}  // namespace morvane
