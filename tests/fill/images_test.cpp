/*
 * Tests image placement end to end. replace_images finds ${name} placeholders in run text or in a
 * picture's alternative text across the package's parts and reads each value as a path or as
 * base64 data. It then sizes the picture and writes the drawing, its relationship, the media part
 * and the content type. Small packages are built from XML strings, filled from the shared Images
 * folder, and read back through pictures_of and body_of. Later tests cover replace_tables with
 * image cells, place_image_in_text on loose fragments, and ImageTree's single walk against the
 * plain one.
 */
#include "fill/images.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/bytes.hpp"
#include "fill/tables.hpp"
#include "support/fixtures.hpp"
#include "support/images.hpp"
#include "support/test_helpers.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

using testing::capture;
using testing::contains;
using testing::count_of;
using testing::document_xml;
using testing::gif_bytes;
using testing::jpeg_bytes;
using testing::json;
using testing::package_of;
using testing::part;
using testing::png_bytes;

// A folder holding the images the values name: red.png (200x100 px, 96 dpi), dense.png (300x150
// px at 300 dpi), photo.jpeg (64x32 px, 72 dpi), anim.gif (10x10 px).
struct Images {
  // A fresh temporary folder. Tests below also add wide.png, tall.png, wide-photo.png and the
  // copies png.bin, jpeg.bin and gif.bin to it.
  std::string dir = testing::make_temp_dir();
  Images() {
    testing::write_file(dir + "/red.png", png_bytes(200, 100));
    testing::write_file(dir + "/dense.png", png_bytes(300, 150, {11811}));
    testing::write_file(dir + "/photo.jpeg", jpeg_bytes(64, 32, {1, 72}));
    testing::write_file(dir + "/anim.gif", gif_bytes(10, 10));
    testing::write_file(dir + "/notes.txt", "not a picture");
    // Holds only the first 40 bytes of a valid PNG, so reading it stops with "PNG file cut short".
    testing::write_file(dir + "/cut.png", png_bytes(4, 4).substr(0, 40));
  }
  DataSource source() const { return {dir}; }
};

// Built once on first use and shared by every test, so files written into its folder later stay
// there for the rest of the run.
const Images& images() {
  static const Images folder;
  return folder;
}

// Runs replace_images with the instructions parsed as JSON. Short names in the values are resolved
// against the shared folder, as the error sources below show.
void fill(DocxPackage& package, std::string_view instructions) {
  replace_images(package, json(instructions), images().source());
}

// One placed picture: the size from wp:extent, the id and descr from wp:docPr, and embed from the
// blip's r:embed relationship id.
struct Picture {
  std::int64_t cx = 0, cy = 0;
  std::string id, embed, descr;
};

// Returns the pictures of a part, in document order.
std::vector<Picture> pictures_of(std::string_view text) {
  pugi::xml_document document;
  parse_document(document, text);
  std::vector<Picture> pictures;
  // wp:docPr sits directly in the wp:inline or wp:anchor frame, so its parent is the frame. .at(0)
  // throws if a frame lacks a blip or a shape size, which fails the test.
  for (const pugi::xml_node properties : select_nodes(document, "//wp:docPr").nodes) {
    const pugi::xml_node frame = properties.parent();
    const pugi::xml_node extent = frame.child("wp:extent");
    const pugi::xml_node blip = select_nodes(frame, ".//a:blip").nodes.at(0);
    const pugi::xml_node ext = select_nodes(frame, ".//pic:spPr/a:xfrm/a:ext").nodes.at(0);
    // Every picture must carry the same size twice, in the frame and in the shape, so a mismatch
    // fails here for every caller.
    EXPECT_EQ(std::string(ext.attribute("cx").value()), extent.attribute("cx").value());
    EXPECT_EQ(std::string(ext.attribute("cy").value()), extent.attribute("cy").value());
    pictures.push_back({extent.attribute("cx").as_llong(), extent.attribute("cy").as_llong(),
                        properties.attribute("id").value(), blip.attribute("r:embed").value(),
                        properties.attribute("descr").value()});
  }
  return pictures;
}

// Returns the body of a document part with each drawing written as <picture/>.
std::string body_of(std::string_view text) {
  // 8 is the length of "<w:body>", so the body's inner text starts there.
  const std::size_t start = text.find("<w:body>") + 8;
  const std::string body(text.substr(start, text.find("</w:body>") - start));
  // The lazy match replaces each drawing on its own. Since '.' stops at line breaks, this relies
  // on a written drawing staying on one line.
  return std::regex_replace(body, std::regex("<w:drawing>.*?</w:drawing>"), "<picture/>");
}

std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }

// The placeholder splits its w:t within the same run, so the run's w:rPr still covers every piece.
// A cut that leaves a space at either end of a text adds xml:space="preserve", and a text that
// already had it keeps it. Empty pieces are dropped, escaped characters stay escaped, and only w:t
// text is searched, not w:instrText.
TEST(ReplaceImages, PlacesAPictureWhereTheTextPlaceholderStands) {
  const struct {
    std::string name, run, expected;
  } cases[] = {
      {"alone", "<w:r><w:t>${logo}</w:t></w:r>", "<w:r><picture/></w:r>"},
      {"text around, formatting kept",
       "<w:r><w:rPr><w:b/></w:rPr><w:t>Logo: ${logo} end</w:t></w:r>",
       "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Logo: </w:t><picture/>"
       "<w:t xml:space=\"preserve\"> end</w:t></w:r>"},
      {"no white space at the cut", "<w:r><w:t xml:space=\"preserve\">(${logo})</w:t></w:r>",
       "<w:r><w:t xml:space=\"preserve\">(</w:t><picture/><w:t xml:space=\"preserve\">)</w:t>"
       "</w:r>"},
      {"twice in one text", "<w:r><w:t>${logo}and${logo}</w:t><w:tab/></w:r>",
       "<w:r><picture/><w:t>and</w:t><picture/><w:tab/></w:r>"},
      {"escaped text stays escaped", "<w:r><w:t>a&amp;b${logo}&lt;</w:t></w:r>",
       "<w:r><w:t>a&amp;b</w:t><picture/><w:t>&lt;</w:t></w:r>"},
      {"not in a run's text", "<w:r><w:instrText>${logo}</w:instrText></w:r>",
       "<w:r><w:instrText>${logo}</w:instrText></w:r>"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", document_xml(paragraph(c.run))}});
    fill(package, R"([{"placeholders": ["logo"], "values": ["red.png"]}])");
    EXPECT_EQ(body_of(part(package, "word/document.xml")), paragraph(c.expected)) << c.name;
  }
}

// A new picture gets docPr id 1 and the name "Picture 1", with its description XML-escaped. The
// inner pic:cNvPr gets id 0 and the file name. The r prefix is declared only once. The blip's
// r:embed names an image relationship whose target lies under media/. At 96 dpi, 200 × 100 px is
// 200 × 9525 by 100 × 9525 EMU.
TEST(ReplaceImages, WritesAnInlinePictureReadersShow) {
  DocxPackage package =
      package_of({{"word/document.xml", document_xml(paragraph("<w:r><w:t>${logo}</w:t></w:r>"))}});
  fill(package, R"([{"placeholders": ["logo"],
                     "values": [{"path": "red.png", "description": "Logo of A & B"}]}])");
  const std::string document = part(package, "word/document.xml");
  EXPECT_TRUE(contains(document,
                       "<wp:docPr id=\"1\" name=\"Picture 1\" descr=\"Logo of A &amp; "
                       "B\"/>"))
      << document;
  EXPECT_TRUE(contains(document, "<pic:cNvPr id=\"0\" name=\"red.png\"/>")) << document;
  // The test document declares no wp prefix: it is declared on the root, with r.
  EXPECT_TRUE(contains(document,
                       "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/"
                       "wordprocessingDrawing\">"))
      << document;
  EXPECT_EQ(count_of(document, "xmlns:r="), 1u);
  const auto pictures = pictures_of(document);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].cx, 200 * 9525);
  EXPECT_EQ(pictures[0].cy, 100 * 9525);
  const std::string rels = part(package, "word/_rels/document.xml.rels");
  EXPECT_TRUE(contains(rels, "<Relationship Id=\"" + pictures[0].embed + "\" Type=\"" +
                                 std::string(IMAGE_RELATIONSHIP_TYPE) + "\" Target=\"media/"))
      << rels;
}

// Natural sizes: 200 px × 9525 = 1905000. 300 px at 300 dpi is 914400. 64 px at 72 dpi is 64 ×
// 914400 / 72 = 812800. A width of 4cm makes the 2:1 image 720000 high, and a height of 1in makes
// it 1828800 wide. When both sides are given, they are taken as they are. A width of 20in is kept
// even though it passes the 6.5in of text, since only a natural size is shrunk.
TEST(ReplaceImages, SizesByTheRules) {
  // The test document has no section properties: a letter page, 6.5 by 9 inches of text.
  const struct {
    std::string value;
    std::int64_t cx, cy;
  } cases[] = {
      {R"("red.png")", 1905000, 952500},                             // natural, 96 dpi
      {R"("dense.png")", 914400, 457200},                            // natural, 300 dpi
      {R"("photo.jpeg")", 812800, 406400},                           // natural, 72 dpi
      {R"({"path": "red.png", "width": "4cm"})", 1440000, 720000},   // height follows
      {R"({"path": "red.png", "height": "1in"})", 1828800, 914400},  // width follows
      {R"({"path": "red.png", "width": "1in", "height": "3in"})", 914400, 2743200},
      {R"({"path": "dense.png", "width": "20in"})", 18288000, 9144000},  // no room asked
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of(
        {{"word/document.xml", document_xml(paragraph("<w:r><w:t>${logo}</w:t></w:r>"))}});
    fill(package, R"([{"placeholders": ["logo"], "values": [)" + c.value + "]}]");
    const auto pictures = pictures_of(part(package, "word/document.xml"));
    ASSERT_EQ(pictures.size(), 1u) << c.value;
    EXPECT_EQ(pictures[0].cx, c.cx) << c.value;
    EXPECT_EQ(pictures[0].cy, c.cy) << c.value;
  }
}

// wide.png is 2000 × 100 px, 19050000 EMU wide at 96 dpi, which is wider than either section. The
// first text lies in the section the next paragraph closes, with 6000 − 500 − 500 = 5000 twips of
// text. The second lies in the body's section, with 11000 − 2000 = 9000. Each picture shrinks to
// its own section's width at 635 EMU per twip and keeps the 20:1 ratio.
TEST(ReplaceImages, ShrinksANaturalSizeToItsSectionsTextWidth) {
  testing::write_file(images().dir + "/wide.png", png_bytes(2000, 100));
  const std::string body =
      paragraph("<w:r><w:t>${a}</w:t></w:r>") +
      "<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"6000\" w:h=\"8000\"/><w:pgMar w:left=\"500\" "
      "w:right=\"500\" w:top=\"0\" w:bottom=\"0\"/></w:sectPr></w:pPr></w:p>" +
      paragraph("<w:r><w:t>${a}</w:t></w:r>") +
      "<w:sectPr><w:pgSz w:w=\"11000\"/><w:pgMar w:left=\"1000\" w:right=\"1000\"/></w:sectPr>";
  DocxPackage package = package_of({{"word/document.xml", document_xml(body)}});
  fill(package, R"([{"placeholders": ["a"], "values": ["wide.png"]}])");
  const auto pictures = pictures_of(part(package, "word/document.xml"));
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].cx, 5000 * 635);
  EXPECT_EQ(pictures[0].cy, 5000 * 635 / 20);
  EXPECT_EQ(pictures[1].cx, 9000 * 635);
  EXPECT_EQ(pictures[1].cy, 9000 * 635 / 20);
}

// A dummy picture as a word processor writes one, with the alternative text `alt`.
std::string dummy_picture(std::string_view frame, std::string_view alt, std::string_view extras) {
  const std::string name(frame);
  return "<w:r><w:drawing><wp:" + name +
         " distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\">" + std::string(extras) +
         "<wp:extent cx=\"2000000\" cy=\"1000000\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" "
         "b=\"0\"/><wp:docPr id=\"1\" name=\"Picture 1\" " +
         std::string(alt) +
         "/><a:graphic xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
         "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:pic xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:nvPicPr><pic:cNvPr id=\"0\" name=\"dummy.png\" " +
         std::string(alt) +
         "/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"rId9\" r:link=\"rId8\">"
         "<a:extLst><a:ext uri=\"{28A0092B-C50C-407E-A947-70E740481C1C}\"><a14:useLocalDpi "
         "val=\"0\"/></a:ext><a:ext uri=\"{96DAC541-7B7A-43D3-8B79-37D633B846F1}\"><asvg:svgBlip "
         "r:embed=\"rId10\"/></a:ext></a:extLst></a:blip><a:srcRect l=\"50000\"/><a:stretch>"
         "<a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
         "<a:ext cx=\"2000000\" cy=\"1000000\"/></a:xfrm><a:prstGeom prst=\"rect\"/></pic:spPr>"
         "</pic:pic></a:graphicData></a:graphic></wp:" +
         name + "></w:drawing></w:r>";
}

// The placeholder may stand in the descr or title of an inline or anchored picture. The picture
// keeps its frame, spacing, position, crop and useLocalDpi, gets a new embed and id 2, and loses
// the placeholder, r:link and svgBlip. With no size given, it fits the template's box at the
// cropped ratio. A given width (1cm, 360000) wins, and the height follows that ratio.
TEST(ReplaceImages, GivesAPictureWhoseAlternativeTextIsThePlaceholderTheImage) {
  const std::string position =
      "<wp:simplePos x=\"0\" y=\"0\"/><wp:positionH relativeFrom=\"column\"><wp:posOffset>"
      "12700</wp:posOffset></wp:positionH><wp:positionV relativeFrom=\"paragraph\">"
      "<wp:posOffset>25400</wp:posOffset></wp:positionV>";
  const struct {
    std::string name, frame, alt, extras, value;
    std::int64_t cx, cy;
  } cases[] = {
      // red.png cropped by half its width shows 100x100 px: a square in the 2000000x1000000 box.
      {"inline by description", "inline", "descr=\"${logo}\"", "", R"("red.png")", 1000000,
       1000000},
      {"floating by title", "anchor", "title=\"${logo}\"", position, R"("red.png")", 1000000,
       1000000},
      {"a size given wins", "inline", "descr=\"${logo}\"", "",
       R"({"path": "red.png", "width": "1cm"})", 360000, 360000},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of(
        {{"word/document.xml", document_xml(paragraph(dummy_picture(c.frame, c.alt, c.extras)))}});
    fill(package, R"([{"placeholders": ["logo"], "values": [)" + c.value + "]}]");
    const std::string document = part(package, "word/document.xml");
    const auto pictures = pictures_of(document);
    ASSERT_EQ(pictures.size(), 1u) << c.name;
    EXPECT_EQ(pictures[0].cx, c.cx) << c.name;
    EXPECT_EQ(pictures[0].cy, c.cy) << c.name;
    EXPECT_NE(pictures[0].embed, "rId9") << c.name;
    EXPECT_EQ(pictures[0].id, "2") << c.name;  // the template's drawing had id 1
    EXPECT_FALSE(contains(document, "${logo}")) << document;
    EXPECT_FALSE(contains(document, "r:link")) << document;
    EXPECT_FALSE(contains(document, "svgBlip")) << document;
    EXPECT_TRUE(contains(document, "useLocalDpi")) << document;
    EXPECT_TRUE(contains(document, "<a:srcRect l=\"50000\"/>")) << document;
    EXPECT_TRUE(contains(document, "distL=\"114300\"")) << document;
    // Only the anchored case brings position elements, and these must come through exactly as
    // written.
    if (!c.extras.empty()) {
      EXPECT_TRUE(contains(document, c.extras)) << document;
    }
  }
}

// The dummy picture names its image (rId9), a linked file (rId8) and an SVG version (rId10); a new
// image leaves them unused unless another picture or part still names them.
TEST(ReplaceImages, TakesTheImagesAFilledFrameNoLongerShowsOutOfThePackage) {
  constexpr std::string_view IMAGE_TYPE =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";
  // Builds one image relationship; mode is optional attribute text such as a TargetMode.
  const auto relationship = [&](std::string_view id, std::string_view target,
                                std::string_view mode = "") {
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(IMAGE_TYPE) +
           "\" Target=\"" + std::string(target) + "\"" + std::string(mode) + "/>";
  };
  const std::string rels_head =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // rId8 is an external link, rId9 a target relative to word/, and rId10 an absolute package path,
  // so the cleanup is checked against each way of writing a target.
  const std::string document_rels =
      rels_head + relationship("rId8", "file:///logo.png", " TargetMode=\"External\"") +
      relationship("rId9", "media/dummy.png") + relationship("rId10", "/word/media/dummy.svg") +
      "</Relationships>";
  const std::string filled = paragraph(dummy_picture("inline", "descr=\"${logo}\"", ""));
  const std::string kept = paragraph(dummy_picture("inline", "descr=\"Logo\"", ""));
  const struct {
    std::string name, body;
    bool header_shows_the_image;
    std::set<std::string> media, ids;  // what is left
  } cases[] = {
      {"nothing else names them", filled, false, {}, {}},
      {"another picture names them",
       filled + kept,
       false,
       {"word/media/dummy.png", "word/media/dummy.svg"},
       {"rId8", "rId9", "rId10"}},
      {"another part shows the image", filled, true, {"word/media/dummy.png"}, {}},
  };
  // Only the third case's header relationships name dummy.png. An Override gives the SVG a content
  // type, so its removal can be checked too.
  for (const auto& c : cases) {
    DocxPackage package =
        package_of({{"word/document.xml", document_xml(c.body)}, {"word/header1.xml", "<w:hdr/>"}});
    add_content(package, "word/_rels/document.xml.rels", document_rels);
    add_content(package, "word/_rels/header1.xml.rels",
                rels_head +
                    (c.header_shows_the_image ? relationship("rId1", "media/dummy.png") : "") +
                    "</Relationships>");
    add_content(package, "word/media/dummy.png", png_bytes(4, 4));
    add_content(package, "word/media/dummy.svg", "<svg/>");
    std::string types = part(package, "[Content_Types].xml");
    types.insert(types.find("</Types>"),
                 "<Override PartName=\"/word/media/dummy.svg\" ContentType=\"image/svg+xml\"/>");
    add_content(package, "[Content_Types].xml", types);
    fill(package, R"([{"placeholders": ["logo"], "values": ["red.png"]}])");

    std::set<std::string> media;
    package.parts.for_each([&](const PartMap::Entry& entry) {
      if (entry.name.starts_with("word/media/dummy")) media.insert(entry.name);
    });
    EXPECT_EQ(media, c.media) << c.name;
    const std::string rels = part(package, "word/_rels/document.xml.rels");
    // An id stays only while another picture in the same part uses it. A header showing the image
    // keeps the media part alive, but not the document's relationships.
    for (const std::string id : {"rId8", "rId9", "rId10"}) {
      EXPECT_EQ(contains(rels, "Id=\"" + id + "\""), c.ids.contains(id)) << c.name << " " << id;
    }
    // The SVG's Override goes when its part goes.
    EXPECT_EQ(contains(part(package, "[Content_Types].xml"), "dummy.svg"),
              c.media.contains("word/media/dummy.svg"))
        << c.name;
    // The new image and its relationship are there whatever happened to the old ones.
    const auto pictures = pictures_of(part(package, "word/document.xml"));
    ASSERT_FALSE(pictures.empty()) << c.name;
    EXPECT_TRUE(contains(rels, "Id=\"" + pictures[0].embed + "\"")) << c.name;
  }
}

TEST(ReplaceImages, DescribesAFilledFrameAsTold) {
  DocxPackage package = package_of(
      {{"word/document.xml",
        document_xml(paragraph(dummy_picture("inline", "descr=\"${logo}\" title=\"Logo\"", "")))}});
  fill(package,
       R"([{"placeholders": ["logo"], "values": [{"path": "red.png", "description": "New"}]}])");
  const std::string document = part(package, "word/document.xml");
  EXPECT_TRUE(contains(document,
                       "<wp:docPr id=\"2\" name=\"Picture 1\" title=\"Logo\" "
                       "descr=\"New\"/>"))
      << document;
}

// The header binds w and wp to its own URIs, which must stay, and the footer holds a dummy
// anchored picture. Each part's picture must be listed in that part's own relationships. Ids must
// be unique across all five parts, and the single JPEG must be stored once, with one Default
// content type.
TEST(ReplaceImages, FillsEveryKindOfPartAndGivesEachItsRelationships) {
  const std::string run = paragraph("<w:r><w:t>${logo}</w:t></w:r>");
  DocxPackage package =
      package_of({{"word/document.xml", document_xml(run)},
                  {"word/header1.xml", "<w:hdr xmlns:w=\"w\" xmlns:wp=\"wp\">" + run + "</w:hdr>"},
                  {"word/footer1.xml",
                   "<w:ftr>" + dummy_picture("anchor", "descr=\"${logo}\"", "") + "</w:ftr>"},
                  {"word/footnotes.xml",
                   "<w:footnotes><w:footnote w:id=\"1\">" + run + "</w:footnote></w:footnotes>"},
                  {"word/comments.xml",
                   "<w:comments><w:comment w:id=\"0\">" + run + "</w:comment></w:comments>"}});
  fill(package, R"([{"placeholders": ["logo"], "values": ["photo.jpeg"]}])");
  std::set<std::string> ids;
  std::set<std::string> media;
  for (const std::string name : {"word/document.xml", "word/header1.xml", "word/footer1.xml",
                                 "word/footnotes.xml", "word/comments.xml"}) {
    const std::string text = part(package, name);
    const auto pictures = pictures_of(text);
    ASSERT_EQ(pictures.size(), 1u) << name << "\n" << text;
    ids.insert(pictures[0].id);
    const std::string rels = part(package, relationships_part_of(name));
    // Reads the target up to its closing quote; +8 skips the 8 characters of Target=" so the
    // search starts inside the value.
    const std::size_t target = rels.find("Target=\"media/image-");
    ASSERT_NE(target, std::string::npos) << name << "\n" << rels;
    media.insert(rels.substr(target, rels.find('"', target + 8) - target));
    EXPECT_TRUE(contains(rels, "Id=\"" + pictures[0].embed + "\"")) << rels;
  }
  EXPECT_EQ(ids.size(), 5u);  // unique across the document
  EXPECT_EQ(media.size(), 1u);
  const std::string types = part(package, "[Content_Types].xml");
  EXPECT_EQ(count_of(types, "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"), 1u);
  // A root that binds wp already keeps its binding.
  EXPECT_TRUE(contains(part(package, "word/header1.xml"), "xmlns:wp=\"wp\" xmlns:r="));
}

// The same PNG bytes, given once as a path and once as base64 data, count as one image. The 40
// placements make one media part and one relationship, but 40 distinct docPr ids.
TEST(ReplaceImages, StoresEachImageOnceHoweverOftenItIsPlaced) {
  const std::string png = png_bytes(200, 100);
  const std::string data = R"({"data": ")" + [&] {
    // base64 of the same bytes as red.png
    static constexpr char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Encodes three bytes at a time into four characters. When fewer than three bytes remain, it
    // keeps size − i + 1 characters and pads the rest with '=', so 2 remaining bytes give 3
    // characters and one '='.
    std::string text;
    for (std::size_t i = 0; i < png.size(); i += 3) {
      // Each byte goes through unsigned char so that values above 127 do not sign-extend into the
      // group.
      std::uint32_t group = static_cast<unsigned char>(png[i]) << 16;
      if (i + 1 < png.size()) group |= static_cast<unsigned char>(png[i + 1]) << 8;
      if (i + 2 < png.size()) group |= static_cast<unsigned char>(png[i + 2]);
      for (std::size_t k = 0; k < 4; ++k) {
        text += k <= png.size() - i ? ALPHABET[group >> (18 - 6 * k) & 0x3F] : '=';
      }
    }
    return text;
  }() + "\"}";
  // The encoder is checked against decode_base64 first, so a failure further down cannot come from
  // the encoder.
  EXPECT_EQ(decode_base64(json(data)["data"].text()).bytes, png);
  std::string runs;
  for (int i = 0; i < 20; ++i) runs += "<w:r><w:t>${a}${b}</w:t></w:r>";
  DocxPackage package = package_of({{"word/document.xml", document_xml(paragraph(runs))}});
  fill(package, R"([{"placeholders": ["a", "b"], "values": ["red.png", )" + data + "]}]");
  std::size_t media_parts = 0;
  for (const auto& entry : package.parts.entries()) {
    if (entry.name.starts_with("word/media/")) ++media_parts;
  }
  EXPECT_EQ(media_parts, 1u);
  const auto pictures = pictures_of(part(package, "word/document.xml"));
  EXPECT_EQ(pictures.size(), 40u);
  std::set<std::string> ids, embeds;
  for (const auto& picture : pictures) {
    ids.insert(picture.id);
    embeds.insert(picture.embed);
  }
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(embeds.size(), 1u);
}

TEST(ReplaceImages, PlacesEachFormat) {
  const struct {
    std::string file, extension, type;
  } cases[] = {
      {"red.png", "png", "image/png"},
      {"photo.jpeg", "jpeg", "image/jpeg"},
      {"anim.gif", "gif", "image/gif"},
  };
  // Each case copies its file to png.bin, jpeg.bin or gif.bin, so the extension and content type
  // written must come from the format found in the bytes.
  for (const auto& c : cases) {
    // A name that lies about the format changes nothing: bytes decide.
    const std::string misnamed = images().dir + "/" + c.extension + ".bin";
    testing::write_file(misnamed, testing::read_file(images().dir + "/" + c.file));
    DocxPackage package =
        package_of({{"word/document.xml", document_xml(paragraph("<w:r><w:t>${a}</w:t></w:r>"))}});
    fill(package, R"([{"placeholders": ["a"], "values": [")" + misnamed + "\"]}]");
    EXPECT_EQ(pictures_of(part(package, "word/document.xml")).size(), 1u) << c.file;
    EXPECT_TRUE(
        contains(part(package, "[Content_Types].xml"),
                 "<Default Extension=\"" + c.extension + "\" ContentType=\"" + c.type + "\"/>"))
        << c.file;
  }
}

// max_replacements 2 leaves the document's third ${a} as text, and content_type "document" leaves
// all three in the header untouched.
TEST(ReplaceImages, HonoursMaxReplacementsAndContentType) {
  const std::string run = paragraph("<w:r><w:t>${a} ${a} ${a}</w:t></w:r>");
  DocxPackage package = package_of({{"word/document.xml", document_xml(run)},
                                    {"word/header1.xml", "<w:hdr>" + run + "</w:hdr>"}});
  fill(package, R"([{"placeholders": ["a"], "values": ["red.png"],
                     "options": {"max_replacements": 2, "content_type": "document"}}])");
  EXPECT_EQ(pictures_of(part(package, "word/document.xml")).size(), 2u);
  EXPECT_EQ(count_of(part(package, "word/document.xml"), "${a}"), 1u);
  EXPECT_EQ(count_of(part(package, "word/header1.xml"), "${a}"), 3u);
}

// A placeholder with no occurrence warns once and the fill goes on. A placeholder whose value is
// null asks for no placement and gives no warning.
TEST(ReplaceImages, WarnsAboutAPlaceholderWithNoOccurrence) {
  DocxPackage package =
      package_of({{"word/document.xml", document_xml(paragraph("<w:r><w:t>${a}</w:t></w:r>"))}});
  const auto captured = capture([&] {
    fill(package, R"([{"placeholders": ["a", "missing", "nothing"],
                       "values": ["red.png", "red.png", null]}])");
  });
  EXPECT_FALSE(captured.stopped);
  const auto lines = testing::log_lines(captured.out);
  ASSERT_EQ(lines.size(), 1u) << captured.out;
  EXPECT_EQ(lines[0], "WARN morvane::docx Image placeholder not found: ${missing}");
}

// Every failure stops the run, captured as the panic, after exactly two error lines: first the
// placeholder and the source being placed, then the reason. The source is the path joined to the
// folder, "base64 data" for inline data, or the value written back as compact JSON when it is
// neither. A size must be text with a known unit, so the number 0 and "1m" are refused like "4".
TEST(ReplaceImages, StopsOnBadInputNamingPlaceholderAndSource) {
  const std::string dir = images().dir;
  const struct {
    std::string value, source, reason;
  } cases[] = {
      {R"("missing.png")", dir + "/missing.png", "No such file or directory (os error 2)"},
      {R"("notes.txt")", dir + "/notes.txt", "not a PNG, JPEG or GIF image"},
      {R"("cut.png")", dir + "/cut.png", "PNG file cut short"},
      {R"(".")", dir + "/.", "not a regular file"},
      {R"({"data": "iVBOR#w0"})", "base64 data", "invalid base64 at character 6"},
      {R"({"data": "aGVsbG8="})", "base64 data", "not a PNG, JPEG or GIF image"},
      {R"({"path": "red.png", "width": "4"})", dir + "/red.png",
       "width \"4\" does not parse: write a number and a unit (cm, mm, in, pt, px or emu), such "
       "as \"4cm\""},
      {R"({"path": "red.png", "height": 0})", dir + "/red.png",
       "height \"0\" does not parse: write a number and a unit (cm, mm, in, pt, px or emu), such "
       "as \"4cm\""},
      {R"({"path": "red.png", "width": "-2cm"})", dir + "/red.png",
       "width \"-2cm\" is not positive"},
      {R"({"path": "red.png", "height": "1m"})", dir + "/red.png",
       "height \"1m\" does not parse: write a number and a unit (cm, mm, in, pt, px or emu), such "
       "as \"4cm\""},
      {R"({"path": "red.png", "width": "60cm"})", dir + "/red.png",
       "width \"60cm\" is larger than a page can hold (22in)"},
      {R"({"path": "red.png", "data": "AAAA"})", dir + "/red.png",
       "an image has either \"path\" or \"data\""},
      {R"({"path": "red.png", "description": "a\u0001b"})", dir + "/red.png",
       "the description holds a character that XML does not allow"},
      {R"({"file": "red.png"})", R"({"file":"red.png"})",
       "a picture is a path, or an object with \"path\" or \"data\""},
      {"42", "42", "a picture is a path, or an object with \"path\" or \"data\""},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_of(
        {{"word/document.xml", document_xml(paragraph("<w:r><w:t>${logo}</w:t></w:r>"))}});
    const auto captured = capture(
        [&] { fill(package, R"([{"placeholders": ["logo"], "values": [)" + c.value + "]}]"); });
    EXPECT_TRUE(captured.stopped) << c.value;
    EXPECT_EQ(captured.stop_message, "explicit panic");
    const auto lines = testing::log_lines(captured.out);
    ASSERT_EQ(lines.size(), 2u) << c.value << "\n" << captured.out;
    EXPECT_EQ(lines[0], "ERROR morvane::docx Placing image ${logo} from " + c.source) << c.value;
    EXPECT_EQ(lines[1], "ERROR morvane::docx " + c.reason) << c.value;
  }
}

// tall.png is 10 × 1000 px, so 1in wide makes it 100in high, past 22in. This stops the run instead
// of shrinking the picture.
TEST(ReplaceImages, StopsWhenASizeThatFollowsIsLargerThanAPage) {
  testing::write_file(images().dir + "/tall.png", png_bytes(10, 1000));
  DocxPackage package =
      package_of({{"word/document.xml", document_xml(paragraph("<w:r><w:t>${a}</w:t></w:r>"))}});
  const auto captured = capture([&] {
    fill(package, R"([{"placeholders": ["a"], "values": [{"path": "tall.png", "width": "1in"}]}])");
  });
  EXPECT_TRUE(captured.stopped);
  EXPECT_TRUE(contains(captured.out,
                       "the size that follows from the image's aspect ratio is "
                       "larger than a page can hold (22in)"))
      << captured.out;
}

// A table cell with one paragraph whose single run holds content as text.
std::string cell(std::string_view content) {
  return "<w:tc><w:p><w:r><w:t>" + std::string(content) + "</w:t></w:r></w:p></w:tc>";
}

// Values are given per column, so row k takes the k-th entry of each column. The photo column's
// objects become pictures, while its text "no photo" stays text. The first picture is 2cm (720000
// EMU) wide, the second has photo.jpeg's natural 812800, and their ids differ.
TEST(ReplaceTables, PlacesThePicturesOfImageCells) {
  const std::string table =
      "<w:tbl><w:tr>" + cell("${name}") + cell("${photo}") + "</w:tr></w:tbl><w:sectPr/>";
  DocxPackage package = package_of({{"word/document.xml", document_xml(table)}});
  replace_tables(package, json(R"([{"placeholders": [["name", "photo"]], "values": [[
      ["Desk", "Lamp", "Chair"],
      [{"path": "red.png", "width": "2cm"}, "no photo", {"path": "photo.jpeg"}]]]}])"),
                 images().source());
  const std::string document = part(package, "word/document.xml");
  EXPECT_EQ(body_of(document), "<w:tbl><w:tr>" + cell("Desk") +
                                   "<w:tc><w:p><w:r><picture/></w:r></w:p></w:tc></w:tr><w:tr>" +
                                   cell("Lamp") + cell("no photo") + "</w:tr><w:tr>" +
                                   cell("Chair") +
                                   "<w:tc><w:p><w:r><picture/></w:r></w:p></w:tc></w:tr></w:tbl>"
                                   "<w:sectPr/>");
  const auto pictures = pictures_of(document);
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].cx, 720000);
  EXPECT_EQ(pictures[1].cx, 812800);
  EXPECT_NE(pictures[0].id, pictures[1].id);
}

// The table lies in the section the next paragraph closes, with 4000 − 500 − 500 = 3000 twips of
// text. The 2000 px photo therefore shrinks to that width rather than the body's 9000.
TEST(ReplaceTables, ShrinksAPhotoToTheSectionOfItsTable) {
  testing::write_file(images().dir + "/wide-photo.png", png_bytes(2000, 100));
  const std::string body =
      "<w:tbl><w:tr>" + cell("${photo}") +
      "</w:tr></w:tbl><w:p><w:pPr><w:sectPr><w:pgSz "
      "w:w=\"4000\"/><w:pgMar w:left=\"500\" w:right=\"500\"/></w:sectPr></w:pPr></w:p>"
      "<w:sectPr><w:pgSz w:w=\"11000\"/><w:pgMar w:left=\"1000\" w:right=\"1000\"/></w:sectPr>";
  DocxPackage package = package_of({{"word/document.xml", document_xml(body)}});
  replace_tables(
      package,
      json(R"([{"placeholders": [["photo"]], "values": [[[{"path": "wide-photo.png"}]]]}])"),
      images().source());
  const auto pictures = pictures_of(part(package, "word/document.xml"));
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].cx, 3000 * 635);
}

// The row holding the dummy picture is copied once per value. Both red.png copies share one
// relationship, the GIF gets another, and each copy gets its own id.
TEST(ReplaceTables, FillsADummyPictureInEveryCopyOfTheRow) {
  const std::string table = "<w:tbl><w:tr><w:tc>" +
                            paragraph(dummy_picture("inline", "descr=\"${photo}\"", "")) +
                            "</w:tc></w:tr></w:tbl>";
  DocxPackage package = package_of({{"word/document.xml", document_xml(table)}});
  replace_tables(package, json(R"([{"placeholders": [["photo"]], "values": [[
      [{"path": "red.png"}, {"path": "anim.gif"}, {"path": "red.png"}]]]}])"),
                 images().source());
  const auto pictures = pictures_of(part(package, "word/document.xml"));
  ASSERT_EQ(pictures.size(), 3u);
  EXPECT_EQ(pictures[0].embed, pictures[2].embed);
  EXPECT_NE(pictures[0].embed, pictures[1].embed);
  EXPECT_EQ(std::set<std::string>({pictures[0].id, pictures[1].id, pictures[2].id}).size(), 3u);
}

// With no image placer, the cell's placeholder becomes the text null instead of a picture.
TEST(ReplaceTables, KeepsImageObjectsAsTextWithoutAPlacer) {
  const auto result = replace_content_by_query_table(
      "<w:tbl><w:tr>" + cell("${p}") + "</w:tr></w:tbl>", "//w:tbl/w:tr", {"${p}"},
      json(R"([[{"path": "red.png"}]])"), 0);
  EXPECT_EQ(*result, "<w:tbl><w:tr>" + cell("null") + "</w:tr></w:tbl>");
}

TEST(PlaceImageInText, PlacesInTextThatAnotherInstructionBuilds) {
  DocxPackage package = package_of({{"word/document.xml", document_xml("")}});
  ImagePlacer placer(package, images().source());
  const std::string fragment = paragraph("<w:r><w:t>Signed: ${signature}</w:t></w:r>");
  // The fragment is placed as if in word/document.xml. A height of 1cm on the 2:1 image gives a
  // width of 720000, and a placeholder the fragment lacks returns the fragment unchanged.
  const std::string placed =
      place_image_in_text(fragment, placer, "word/document.xml", "${signature}",
                          json(R"({"path": "red.png", "height": "1cm"})"));
  // The drawing here carries attributes on w:drawing, hence the space after w:drawing in the
  // pattern.
  EXPECT_EQ(std::regex_replace(placed, std::regex("<w:drawing .*?</w:drawing>"), "<picture/>"),
            paragraph("<w:r><w:t xml:space=\"preserve\">Signed: </w:t><picture/></w:r>"));
  // Held alone, the fragment declares the drawing's prefixes itself.
  EXPECT_TRUE(contains(placed, "<w:drawing xmlns:wp=")) << placed;
  EXPECT_EQ(pictures_of(placed).at(0).cx, 720000);
  EXPECT_EQ(
      place_image_in_text(fragment, placer, "word/document.xml", "${other}", json(R"("red.png")")),
      fragment);
}

// Places `asked` (placeholder, value, limit) in `part` with place_each, in one walk or `plainly`;
// gives the part written back, how many each placed, and the package's other parts.
std::string place_all(const std::string& part,
                      const std::vector<std::tuple<std::string, std::string, int>>& asked,
                      bool plainly) {
  DocxPackage package = package_of({{"word/document.xml", part}});
  ImagePlacer placer(package, images().source());
  // A deque, because each Placement holds a pointer to its request, and push_back on a deque
  // leaves earlier elements where they are.
  std::deque<ImageRequest> requests;
  std::vector<ImageTree::Placement> placements;
  for (const auto& [placeholder, value, limit] : asked) {
    requests.push_back(placer.read(json(value), placeholder));
    // A limit below zero means no limit.
    placements.push_back({placeholder, &requests.back(),
                          limit < 0 ? std::nullopt : std::optional<std::uint64_t>(limit)});
  }
  pugi::xml_document document;
  parse_document(document, part);
  ImageTree tree(placer, "word/document.xml", part);
  std::string result;
  // place_each gives how many it placed for each placement, in order. The result then adds the
  // written tree and every other part, so relationships, media and content types are compared too.
  for (const std::size_t count : tree.place_each(document, {}, placements, plainly)) {
    result += std::to_string(count) + " ";
  }
  result += "\n" + node_to_string(document) + "\n";
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if (entry.name != "word/document.xml") result += entry.name + ": " + entry.content + "\n";
  });
  return result;
}

// The fast path against the plain way: one walk that finds where every placeholder may stand
// places what a walk for each, one after the other, placed.
TEST(ReplaceImages, OneWalkPlacesWhatAWalkForEachPlaced) {
  const std::string section = "<w:sectPr><w:pgSz w:w=\"6000\" w:h=\"8000\"/></w:sectPr>";
  const std::string parts[] = {
      document_xml(paragraph("<w:r><w:t>${a} and ${b}, ${a}</w:t></w:r>") +
                   paragraph("<w:r><w:t>${b}${a}${b}</w:t></w:r>")),
      // a picture whose new description is a later placeholder, inline and in a frame
      document_xml(paragraph("<w:r><w:t>${a}</w:t></w:r>") +
                   paragraph(dummy_picture("inline", "descr=\"${b}\"", "")) +
                   paragraph("<w:r><w:t>x${c}y</w:t></w:r>")),
      // names the token index cannot read: a "}" inside, a "${" inside, and overlaps
      document_xml(paragraph("<w:r><w:t>${a}b} ${a${b} ${${a}}</w:t></w:r>")),
      // sections: the first paragraph's own, then the body's
      document_xml(paragraph("<w:r><w:t>${a}</w:t></w:r>") + "<w:p><w:pPr>" + section +
                   "</w:pPr><w:r><w:t>${b}</w:t></w:r></w:p>" +
                   paragraph("<w:r><w:t>${a}${c}</w:t></w:r>")),
      // text outside a run, and text boxes
      document_xml("<w:p><w:t>${a}</w:t></w:p>" +
                   paragraph("<w:r><w:pict><w:txbxContent>" +
                             paragraph("<w:r><w:t>${b} ${a}</w:t></w:r>") +
                             "</w:txbxContent></w:pict><w:t>${c}</w:t></w:r>")),
  };
  // Each ask is a placeholder, a value and a limit, with −1 for none. The asks cover limits
  // including 0, descriptions that name later placeholders, names that overlap or hold braces, and
  // the same placeholder asked twice.
  const std::vector<std::vector<std::tuple<std::string, std::string, int>>> asks = {
      {{"${a}", R"("red.png")", -1}, {"${b}", R"("anim.gif")", -1}, {"${c}", R"("dense.png")", -1}},
      {{"${b}", R"("anim.gif")", 1}, {"${a}", R"("red.png")", 2}, {"${c}", R"("red.png")", 0}},
      {{"${a}", R"({"path": "red.png", "description": "${b}"})", -1},
       {"${b}", R"({"path": "anim.gif", "description": "${c}"})", -1},
       {"${c}", R"("photo.jpeg")", -1}},
      {{"${a}b}", R"("red.png")", -1},
       {"${a${b}", R"("anim.gif")", -1},
       {"${${a}}", R"("photo.jpeg")", -1},
       {"${a}", R"("dense.png")", -1}},
      {{"${a}", R"("red.png")", -1}, {"${a}", R"("anim.gif")", -1}, {"${b}", R"("red.png")", 1}},
  };
  for (const std::string& part : parts) {
    for (const auto& asked : asks) {
      // place_all with false takes the single walk and with true a plain walk per placement. The
      // two outputs must match for every part and ask.
      EXPECT_EQ(place_all(part, asked, false), place_all(part, asked, true))
          << part << " " << std::get<0>(asked[0]) << std::get<1>(asked[0]);
    }
  }
}

}  // namespace
}  // namespace morvane
