#include "support/images.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::document_xml;
using testing::file_exists;
using testing::gif_bytes;
using testing::jpeg_bytes;
using testing::log_lines;
using testing::make_docx;
using testing::png_bytes;
using testing::read_file;
using testing::Workspace;
using testing::write_file;

std::string paragraph(std::string_view runs) { return "<w:p>" + std::string(runs) + "</w:p>"; }

std::string cell(std::string_view text) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"3000\" w:type=\"dxa\"/></w:tcPr><w:p><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p></w:tc>";
}

// A floating dummy picture whose description is `alt`, 2 by 1 inches, pointing at no image.
std::string floating_dummy(std::string_view alt) {
  return "<w:r><w:drawing><wp:anchor distT=\"0\" distB=\"0\" distL=\"114300\" distR=\"114300\" "
         "simplePos=\"0\" relativeHeight=\"2\" behindDoc=\"0\" locked=\"0\" layoutInCell=\"1\" "
         "allowOverlap=\"1\"><wp:simplePos x=\"0\" y=\"0\"/><wp:positionH "
         "relativeFrom=\"column\"><wp:posOffset>3000000</wp:posOffset></wp:positionH>"
         "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>0</wp:posOffset></wp:positionV>"
         "<wp:extent cx=\"1828800\" cy=\"914400\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" "
         "b=\"0\"/><wp:wrapSquare wrapText=\"bothSides\"/><wp:docPr id=\"1\" name=\"Dummy\" "
         "descr=\"" +
         std::string(alt) +
         "\"/><wp:cNvGraphicFramePr/><a:graphic "
         "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><a:graphicData "
         "uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:pic "
         "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><pic:nvPicPr>"
         "<pic:cNvPr id=\"0\" name=\"dummy.png\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill>"
         "<a:blip/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm>"
         "<a:off x=\"0\" y=\"0\"/><a:ext cx=\"1828800\" cy=\"914400\"/></a:xfrm><a:prstGeom "
         "prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic>"
         "</wp:anchor></w:drawing></w:r>";
}

// An invoice with a logo in the header and the body, a signature in a dummy picture, and a
// product table with a photo per row.
std::map<std::string, std::string> invoice_parts() {
  const std::string body =
      paragraph("<w:r><w:t xml:space=\"preserve\">From: ${logo} Ltd</w:t></w:r>") +
      "<w:tbl><w:tblPr><w:tblW w:w=\"6000\" w:type=\"dxa\"/></w:tblPr><w:tblGrid><w:gridCol "
      "w:w=\"3000\"/><w:gridCol w:w=\"3000\"/></w:tblGrid><w:tr>" +
      cell("${item}") + cell("${photo}") + "</w:tr></w:tbl>" +
      paragraph(floating_dummy("${signature}") + "<w:r><w:t>Signed</w:t></w:r>") +
      "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId1\"/><w:pgSz w:w=\"11906\" "
      "w:h=\"16838\"/><w:pgMar w:top=\"1440\" w:right=\"1440\" w:bottom=\"1440\" "
      "w:left=\"1440\" w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/></w:sectPr>";
  const std::string header =
      "<w:hdr xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">" +
      paragraph("<w:r><w:t>${logo}</w:t></w:r>") + "</w:hdr>";
  return {{"word/document.xml", document_xml(body)}, {"word/header1.xml", header}};
}

constexpr std::string_view INVOICE_DATA = R"({"template": {
  "replace_images": [{"placeholders": ["logo", "signature"],
                      "values": [{"path": "images/logo.png", "height": "1cm"},
                                 {"path": "images/signature.jpeg",
                                  "description": "Signature of A. Smith"}]}],
  "replace_tables": [{"placeholders": [["item", "photo"]],
                      "values": [[["Desk", "Lamp", "Chair"],
                                  [{"path": "images/photo.gif", "width": "2cm"},
                                   {"path": "images/photo.gif", "width": "2cm"},
                                   {"path": "images/logo.png", "width": "3cm"}]]]}]
}})";

// Writes the invoice's template, its images (in images/ beside the data file) and its data.
Workspace invoice_workspace() {
  const Workspace ws(make_docx(invoice_parts()), INVOICE_DATA);
  ::mkdir((ws.dir + "/images").c_str(), 0755);
  write_file(ws.dir + "/images/logo.png", png_bytes(300, 100, {11811, 20, 60, 160}));
  write_file(ws.dir + "/images/signature.jpeg", jpeg_bytes(240, 80, {1, 96}));
  write_file(ws.dir + "/images/photo.gif", gif_bytes(40, 40));
  return ws;
}

// Runs a python3 that has python-docx (Debian's, where the first on PATH lacks it) on `script`.
std::string run_python_docx(const std::string& script, const std::string& docx) {
  const std::string dir = testing::make_temp_dir();
  write_file(dir + "/script.py", script);
  const std::string python = std::system("python3 -c 'import docx' > /dev/null 2>&1") == 0
                                 ? "python3"
                                 : "/usr/bin/python3";
  const std::string command =
      python + " '" + dir + "/script.py' '" + docx + "' > '" + dir + "/out' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << read_file(dir + "/out");
  return read_file(dir + "/out");
}

TEST(ImagesEndToEnd, PlacesPicturesThatReadersSeeWithTheirSizes) {
  const Workspace ws = invoice_workspace();
  const auto result = ws.run();
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  testing::expect_word_opens(ws.output_path, ws.template_path);
  // python-docx lists the inline pictures of the body: the logo, then the table's photos.
  const std::string shapes = run_python_docx(
      "import sys, docx\n"
      "for shape in docx.Document(sys.argv[1]).inline_shapes:\n"
      "    print(shape.width, shape.height)\n",
      ws.output_path);
  EXPECT_EQ(shapes,
            "1080000 360000\n"  // logo: 1cm high, 3:1
            "720000 720000\n"   // the GIF photo, 2cm wide, twice
            "720000 720000\n"
            "1080000 360000\n")  // the logo again, 3cm wide
      << shapes;
  const auto parts = ws.output();
  std::size_t media = 0;
  for (const auto& [name, content] : parts) media += name.starts_with("word/media/") ? 1 : 0;
  EXPECT_EQ(media, 3u);
  const std::string header = parts.at("word/header1.xml");
  // The header's logo is the same value: 1cm high.
  EXPECT_TRUE(contains(header, "<wp:extent cx=\"1080000\" cy=\"360000\"/>")) << header;
  EXPECT_TRUE(contains(parts.at("word/_rels/header1.xml.rels"), "Target=\"media/image-"));
  // The signature fills its 2x1 inch frame, 3:1, where it floats.
  const std::string document = parts.at("word/document.xml");
  EXPECT_TRUE(contains(document, "<wp:extent cx=\"1828800\" cy=\"609600\"/>")) << document;
  EXPECT_TRUE(contains(document, "<wp:posOffset>3000000</wp:posOffset>"));
  EXPECT_TRUE(contains(document, "descr=\"Signature of A. Smith\""));
}

TEST(ImagesEndToEnd, BadImageStopsTheRunAndWritesNothing) {
  const Workspace ws = invoice_workspace();
  write_file(ws.dir + "/images/signature.jpeg", jpeg_bytes(240, 80).substr(0, 30));
  const auto result = ws.run();
  EXPECT_EQ(result.status, 101);
  EXPECT_FALSE(file_exists(ws.output_path));
  const auto lines = log_lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "ERROR morvane::docx Placing image ${signature} from " + ws.dir +
                          "/images/signature.jpeg");
  EXPECT_EQ(lines[1], "ERROR morvane::docx JPEG file cut short");
}

bool has_tool(const std::string& name) {
  return std::system(("command -v " + name + " > /dev/null 2>&1").c_str()) == 0;
}

// LibreOffice lays the pictures out: the PDF it makes holds each image at the size placed.
TEST(ImagesEndToEnd, LibreOfficeRendersThePictures) {
  if (!has_tool("soffice") || !has_tool("pdfimages"))
    GTEST_SKIP() << "soffice or pdfimages missing";
  const Workspace ws = invoice_workspace();
  ASSERT_EQ(ws.run().status, 0);
  // The PDF that LibreOffice makes shows that it reads the document: one run does both.
  const std::string pdf_dir = testing::make_temp_dir();
  // A profile of its own, so that runs beside other tests never wait for each other's lock.
  const std::string convert = "soffice -env:UserInstallation=file://" + pdf_dir +
                              "/profile --headless --convert-to pdf --outdir '" + pdf_dir + "' '" +
                              ws.output_path + "' > /dev/null 2>&1 && pdfimages -list '" + pdf_dir +
                              "/out.pdf' > '" + pdf_dir + "/list' 2>&1";
  ASSERT_EQ(std::system(convert.c_str()), 0) << read_file(pdf_dir + "/list");
  // page num type width height color comp bpc enc interp object id x-ppi y-ppi ...
  std::istringstream list(read_file(pdf_dir + "/list"));
  std::string line;
  std::map<std::string, int> placed;  // "width x height @ ppi" -> count
  while (std::getline(list, line)) {
    std::istringstream fields(line);
    std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id, ppi;
    if (!(fields >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >>
          interp >> object >> id >> ppi) ||
        type != "image") {
      continue;
    }
    ++placed[width + "x" + height + "@" + ppi];
  }
  // LibreOffice writes an image once per distinct picture and reports its first placement's
  // resolution; what must be there is each image, at a resolution its placed size gives.
  EXPECT_TRUE(placed.contains("300x100@254")) << read_file(pdf_dir + "/list");  // 3cm wide
  EXPECT_TRUE(placed.contains("40x40@51")) << read_file(pdf_dir + "/list");     // 2cm wide
  EXPECT_TRUE(placed.contains("240x80@120")) << read_file(pdf_dir + "/list");   // 2in wide
}

}  // namespace
}  // namespace morvane
