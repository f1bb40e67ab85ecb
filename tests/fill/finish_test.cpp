#include "fill/finish.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::package_of;
using testing::part;

TEST(FinishDocument, RemovesBreaksAndEmptyParagraphsButKeepsCellsValid) {
  const struct {
    std::string_view body, expected;
  } cases[] = {
      {"<w:p/><w:p>a\r\nb\nc\r\r\n</w:p>", "<w:p>abc\r</w:p>"},
      {"<w:p\n/>", ""},
      {"<w:p w:rsidR=\"1\"/><w:p></w:p>", "<w:p w:rsidR=\"1\"/><w:p></w:p>"},
      {"<w:tbl><w:tr><w:tc><w:tbl></w:tbl></w:tc></w:tr></w:tbl>",
       "<w:tbl><w:tr><w:tc><w:tbl></w:tbl><w:p></w:p></w:tc></w:tr></w:tbl>"},
      // A cell whose only paragraph is empty keeps it: a cell without one is unreadable.
      {"<w:tc><w:tcPr/><w:p/></w:tc>", "<w:tc><w:tcPr/><w:p/></w:tc>"},
      {"<w:tc><w:p/><w:p/></w:tc>", "<w:tc><w:p/></w:tc>"},
      {"<w:tc><w:p><w:r/></w:p><w:p/></w:tc>", "<w:tc><w:p><w:r/></w:p></w:tc>"},
      {"<w:tc><w:tbl></w:tbl><w:p/></w:tc>", "<w:tc><w:tbl></w:tbl><w:p></w:p></w:tc>"},
  };
  set_log_level_for_testing(0);
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    finish_document(package);
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.body;
  }
}

TEST(FinishDocument, KeepsNamesThatOnlyALineBreakParts) {
  // Fault: deleting every line break joined names that only a line break parted inside a tag
  // ("<w:p\nw:rsidR=" became "<w:pw:rsidR="), and the part was saved unreadable (found by fuzzing
  // the fill with fuzzed templates), and "?\n>" in an instruction ended it early. There the breaks
  // become one space; everywhere else they go.
  const struct {
    std::string_view body, expected;
  } cases[] = {
      {"<w:p\nw:rsidR=\"1\"><w:r/></w:p>", "<w:p w:rsidR=\"1\"><w:r/></w:p>"},
      {"<w:p w:a=\"1\"\r\n\n\r\nw:b='2'><w:r/></w:p>", "<w:p w:a=\"1\" w:b='2'><w:r/></w:p>"},
      {"<?pi\ndata\nmore?><w:p w:a=\"x\ny\"\n/>", "<?pi datamore?><w:p w:a=\"xy\"/>"},
      {"<w:p w:a\n=\n\"1\"\n>a\nb</w:p\n><!-- a\nb --><![CDATA[a\nb]]>",
       "<w:p w:a=\"1\">ab</w:p><!-- ab --><![CDATA[ab]]>"},
      {"<w:t>\"x\"\ny</w:t>", "<w:t>\"x\"y</w:t>"},  // text, not a tag
      {"<w:p>a\r\r\nb</w:p>", "<w:p>a\rb</w:p>"},
      // Where a terminator would form, inside a comment, CDATA section or instruction, too.
      {"<?pi a?\n>b?><!-- c -\n> --><![CDATA[]]\n>]]><w:p>\n>x</w:p>",
       "<?pi a? >b?><!-- c - > --><![CDATA[]] >]]><w:p>>x</w:p>"},
  };
  set_log_level_for_testing(0);
  for (const auto& c : cases) {
    DocxPackage package = package_of({{"word/document.xml", std::string(c.body)}});
    finish_document(package);
    EXPECT_EQ(part(package, "word/document.xml"), c.expected) << c.body;
  }
  DocxPackage declared =
      package_of({{"word/document.xml", "<?xml\nversion=\"1.0\"?>\n<w:document/>"}});
  finish_document(declared);
  EXPECT_EQ(part(declared, "word/document.xml"), "<?xml version=\"1.0\"?><w:document/>");
}

TEST(FinishDocument, RemovesTheLineBreakAfterTheDeclaration) {
  DocxPackage package = package_of({{"word/document.xml", testing::document_xml("<w:p/>")}});
  finish_document(package);
  EXPECT_TRUE(
      part(package, "word/document.xml")
          .starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><w:document"));
  EXPECT_NE(part(package, "[Content_Types].xml").find("\r\n"), std::string::npos);  // not a target
}

}  // namespace
}  // namespace morvane
