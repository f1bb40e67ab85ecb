/*
 * Tests two template checks. package_of returns parts with placeholders split over w:t elements
 * already joined, and a part changed inside a "<!" declaration no longer parses, so
 * check_parts_well_formed stops on it. holds_word_document tells a Word package by a part under
 * word/ or a Word main document type in an Override, and require_word_document stops with two
 * error lines otherwise.
 */
#include "package/template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/check.hpp"
#include "package/parts.hpp"
#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

using testing::package_of;
using testing::part;

TEST(NormalizePlaceholders, ChecksANormalisedPartThatHoldsADeclaration) {
  // Fault: inside a "<!" declaration, whose body nests "<" and ">", deleting the markup of a split
  // placeholder ended the declaration early, and the part was saved unreadable (found by fuzzing
  // the normalisation). Such a part is now checked before saving.
  set_log_level_for_testing(0);
  // The declaration body nests "<" and ">", and a placeholder is split over two w:t elements
  // inside it.
  const std::string document = "<!<a><w:t>$</w:t>><w:t>{x}</w:t>>";
  ASSERT_EQ(xml_parse_error(document), std::nullopt);
  DocxPackage package = package_of({{"word/document.xml", document}});
  // The fixture's normalised part no longer parses, though the raw text did.
  EXPECT_NE(xml_parse_error(part(package, "word/document.xml")), std::nullopt);
  ::testing::internal::CaptureStdout();
  // Stdout is captured only to swallow the error log; the check must throw FatalStop.
  EXPECT_THROW(check_parts_well_formed(package), FatalStop);
  ::testing::internal::GetCapturedStdout();
  // Without a declaration nothing is marked: a comment or CDATA section is no declaration.
  DocxPackage plain = package_of(
      {{"word/document.xml", "<a><!-- c --><w:t>$</w:t><w:t>{x}</w:t><![CDATA[x]]></a>"}});
  // The two w:t elements become one holding ${x}, while the comment and the CDATA section are left
  // as they were.
  EXPECT_EQ(part(plain, "word/document.xml"), "<a><!-- c --><w:t>${x}</w:t><![CDATA[x]]></a>");
  EXPECT_NE(plain.parts.find("word/document.xml")->markup, Markup::suspect);
}

TEST(HoldsWordDocument, TellsAWordPackageFromAnyOtherArchive) {
  const std::string types_head = testing::TYPES_HEAD;
  // A part under word/ suffices, whatever its name, as does a main document Override outside word/
  // or a macro-enabled template type; an OpenDocument archive, a spreadsheet, an empty map and a
  // folder merely beginning with "word" do not.
  const struct {
    std::string name;
    std::vector<std::pair<std::string, std::string>> parts;
    bool word;
  } cases[] = {
      {"a part under word/", {{"word/document.xml", "<w:document/>"}}, true},
      {"a renamed main part", {{"word/document2.xml", "<w:document/>"}}, true},
      {"a main part outside word/",
       {{"[Content_Types].xml", types_head + "<Override PartName=\"/doc/main.xml\" ContentType=\"" +
                                    testing::MAIN_TYPE + "\"/></Types>"},
        {"doc/main.xml", "<w:document/>"}},
       true},
      {"a macro-enabled template's type, in another case",
       {{"[Content_Types].xml",
         types_head + "<Override PartName=\"/x.xml\" ContentType=\"application/vnd.ms-word."
                      "template.macroEnabledTemplate.main+xml\"/></Types>"}},
       true},
      {"an OpenDocument text",
       {{"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", "<office:document-content/>"},
        {"META-INF/manifest.xml", "<manifest:manifest/>"}},
       false},
      {"a spreadsheet",
       {{"[Content_Types].xml",
         types_head + "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/></Types>"},
        {"xl/workbook.xml", "<workbook/>"}},
       false},
      {"nothing at all", {}, false},
      {"a folder named like word", {{"words/a.xml", "<a/>"}}, false},
  };
  for (const auto& c : cases) {
    PartMap parts;
    // A bare PartMap is enough; no package is needed.
    for (const auto& [name, content] : c.parts) parts.store(name, content);
    EXPECT_EQ(holds_word_document(parts), c.word) << c.name;
    // capture runs the check and records whether it stopped; it must stop exactly when the parts
    // are not Word.
    const testing::Captured captured =
        testing::capture([&] { require_word_document(parts, "t.odt"); });
    EXPECT_EQ(captured.stopped, !c.word) << c.name;
    if (!c.word) {
      // The first line names the file as given, the second the reason.
      EXPECT_EQ(testing::log_lines(captured.out),
                (std::vector<std::string>{
                    "ERROR morvane::parsers Opening t.odt as a Word document",
                    "ERROR morvane::parsers not a Word document: no part under word/ and no Word "
                    "main document content type"}))
          << c.name;
    }
  }
}

}  // namespace
}  // namespace morvane
