/*
 * Tests the main-document step that package_from runs. When the content types name a main part
 * other than word/document.xml, that part and its relationships file are renamed and the
 * references to them are rewritten. The remaining cases check that packages needing no rename, or
 * offering nothing safe to rename to, come back unchanged, and that an empty part name stops the
 * run with FatalStop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/parts.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"

namespace morvane {
namespace {

using testing::MAIN_TYPE;
using testing::package_from;
using testing::part;
using testing::TYPES_HEAD;

// Sorted so comparisons ignore the order in which parts were stored.
std::vector<std::string> names_of(const DocxPackage& package) {
  std::vector<std::string> names;
  for (const auto& entry : package.parts.entries()) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(EnsureMainDocument, MovesARenamedMainPartWithItsRelationships) {
  // Fault: the old name was rewritten wherever it stood in the content types, so the Override of
  // word/document2.xml.bak came to name a part that does not exist.
  set_log_level_for_testing(0);
  DocxPackage package = package_from({
      {"[Content_Types].xml",
       TYPES_HEAD + "<Override PartName = '/word/document2.xml' ContentType=\"" + MAIN_TYPE +
           "\"/><Override PartName=\"/word/document2.xml.bak\" "
           "ContentType=\"x\"/></Types>"},
      {"_rels/.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"t\" "
       "Target=\"/word/document2.xml\"/><Relationship Id=\"rId2\" Type=\"u\" "
       "Target=\"docProps/core.xml\"/></Relationships>"},
      {"word/document2.xml", "<w:document>${a}</w:document>"},
      {"word/_rels/document2.xml.rels", "<Relationships/>"},
  });
  // The relationships file moves with its part, from document2.xml.rels to document.xml.rels.
  EXPECT_EQ(names_of(package),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels",
                                      "word/_rels/document.xml.rels", "word/document.xml"}));
  EXPECT_EQ(part(package, "word/document.xml"), "<w:document>${a}</w:document>");
  const std::string types = part(package, "[Content_Types].xml");
  // Only the exact part name is rewritten: the spaced, single-quoted attribute keeps its
  // formatting, and the .bak Override is left as it was.
  EXPECT_EQ(types, TYPES_HEAD + "<Override PartName = '/word/document.xml' ContentType=\"" +
                       MAIN_TYPE +
                       "\"/><Override PartName=\"/word/document2.xml.bak\" "
                       "ContentType=\"x\"/></Types>");
  // The root relationship that targeted the old name now targets the new one, and the other
  // relationship is unchanged.
  EXPECT_EQ(part(package, "_rels/.rels"),
            "<Relationships><Relationship Id=\"rId1\" Type=\"t\" Target=\"/word/document.xml\"/>"
            "<Relationship Id=\"rId2\" Type=\"u\" Target=\"docProps/core.xml\"/></Relationships>");
}

TEST(EnsureMainDocument, LeavesThePackageAloneWhenItCannotOrNeedNot) {
  set_log_level_for_testing(0);
  const std::string override_no_slash = TYPES_HEAD +
                                        "<Override PartName=\"word/document2.xml\" ContentType=\"" +
                                        MAIN_TYPE + "\"/></Types>";
  const std::string override_slash = TYPES_HEAD +
                                     "<Override PartName=\"/word/document2.xml\" ContentType=\"" +
                                     MAIN_TYPE + "\"/></Types>";
  // No change is expected when word/document.xml already exists, when the name lacks its leading
  // slash, when the named part is absent, or when there are no content types at all.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"[Content_Types].xml", override_slash},
       {"word/document.xml", "<a/>"},
       {"word/document2.xml", "<b/>"}},
      {{"[Content_Types].xml", override_no_slash}, {"word/document2.xml", "<b/>"}},
      {{"[Content_Types].xml", override_slash}, {"word/other.xml", "<b/>"}},
      {{"word/document2.xml", "<b/>"}},
  };
  for (const auto& parts : cases) {
    const DocxPackage package = package_from(parts);
    std::vector<std::string> expected;
    for (const auto& [name, content] : parts) expected.push_back(name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_of(package), expected);
    // Every part must keep its name and its exact content.
    for (const auto& [name, content] : parts) EXPECT_EQ(part(package, name), content) << name;
  }
}

TEST(EnsureMainDocument, StopsOnAnEmptyPartName) {
  set_log_level_for_testing(0);
  // An Override whose PartName is empty while naming the main content type stops the run instead
  // of being ignored.
  EXPECT_THROW(
      package_from({{"[Content_Types].xml", TYPES_HEAD + "<Override PartName=\"\" ContentType=\"" +
                                                MAIN_TYPE + "\"/></Types>"}}),
      FatalStop);
}

}  // namespace
}  // namespace morvane
