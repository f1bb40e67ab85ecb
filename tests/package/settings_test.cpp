/*
 * Tests set_update_fields, which puts w:updateFields w:val="true" into the settings part the main
 * document's relationships name, or adds a settings part when there is none. package_with_settings
 * links a settings part under an unusual name by an absolute target, so the tests show the part is
 * found through the relationship. Whole parts are compared, so the rest of the settings must come
 * back byte for byte.
 */
#include "package/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fixtures.hpp"
#include "support/test_helpers.hpp"

namespace morvane {
namespace {

using testing::part;

constexpr std::string_view SETTINGS_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
// Declaration with CRLF, put before both the input and the expected settings.
const std::string HEAD = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string W = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

DocxPackage package_with_settings(std::string_view settings) {
  return testing::package_from(
      {{"[Content_Types].xml", testing::TYPES_HEAD +
                                   "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                                   testing::MAIN_TYPE + "\"/></Types>"},
       {"word/document.xml", testing::document_xml("<w:p/>")},
       {"word/_rels/document.xml.rels",
        HEAD +
            "<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId1\" Type=\"" +
            std::string(SETTINGS_TYPE) + "\" Target=\"/word/my-settings.xml\"/></Relationships>"},
       {"word/my-settings.xml", std::string(settings)}});
}

// The flag goes where the order of settings wants it: before the settings that follow it, and
// before what a later version of the format adds.
TEST(UpdateFields, SetsTheFlagInTheDocumentsSettings) {
  // The flag goes after defaultTabStop and before compat, after zoom and before a w15 element,
  // into a self-closing settings element that is opened for it, and an existing updateFields set
  // to false is rewritten in place rather than added twice.
  const struct {
    std::string settings, out;
  } cases[] = {
      {"<w:settings " + W +
           "><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/>"
           "<w:compat/><w:rsids/><m:mathPr/><w14:docId w14:val=\"1\"/></w:settings>",
       "<w:settings " + W +
           "><w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"720\"/>"
           "<w:updateFields w:val=\"true\"/><w:compat/><w:rsids/><m:mathPr/><w14:docId "
           "w14:val=\"1\"/></w:settings>"},
      {"<w:settings " + W + "><w:zoom/><w15:chartTrackingRefBased/></w:settings>",
       "<w:settings " + W +
           "><w:zoom/><w:updateFields w:val=\"true\"/>"
           "<w15:chartTrackingRefBased/></w:settings>"},
      {"<w:settings " + W + "/>", "<w:settings " + W +
                                      "><w:updateFields w:val=\"true\"/>"
                                      "</w:settings>"},
      {"<w:settings " + W + "><w:updateFields w:val=\"false\"/><w:compat/></w:settings>",
       "<w:settings " + W + "><w:updateFields w:val=\"true\"/><w:compat/></w:settings>"},
  };
  for (const auto& c : cases) {
    DocxPackage package = package_with_settings(HEAD + c.settings);
    set_update_fields(package);
    EXPECT_EQ(part(package, "word/my-settings.xml"), HEAD + c.out) << c.settings;
  }
}

TEST(UpdateFields, GivesADocumentWithoutSettingsASettingsPart) {
  DocxPackage package =
      testing::package_of({{"word/document.xml", testing::document_xml("<w:p/>")}});
  // With no settings relationship a new word/settings.xml is written.
  set_update_fields(package);
  EXPECT_EQ(part(package, "word/settings.xml"),
            HEAD + "<w:settings " + W + "><w:updateFields w:val=\"true\"/></w:settings>");
  EXPECT_TRUE(testing::contains(part(package, "[Content_Types].xml"),
                                "<Override PartName=\"/word/settings.xml\" "
                                "ContentType=\"application/vnd.openxmlformats-officedocument."
                                "wordprocessingml.settings+xml\"/>"));
  // The new part is registered twice: an Override with the settings content type, and a
  // relationship with the id rIdPart1 whose target is relative to word/.
  EXPECT_TRUE(testing::contains(part(package, "word/_rels/document.xml.rels"),
                                "<Relationship Id=\"rIdPart1\" Type=\"" +
                                    std::string(SETTINGS_TYPE) + "\" Target=\"settings.xml\"/>"));
}

}  // namespace
}  // namespace morvane
