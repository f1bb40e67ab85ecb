#include "package/template.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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
  const std::string document = "<!<a><w:t>$</w:t>><w:t>{x}</w:t>>";
  ASSERT_EQ(xml_parse_error(document), std::nullopt);
  DocxPackage package = package_of({{"word/document.xml", document}});
  EXPECT_NE(xml_parse_error(part(package, "word/document.xml")), std::nullopt);
  ::testing::internal::CaptureStdout();
  EXPECT_THROW(check_parts_well_formed(package), FatalStop);
  ::testing::internal::GetCapturedStdout();
  // Without a declaration nothing is marked: a comment or CDATA section is no declaration.
  DocxPackage plain = package_of(
      {{"word/document.xml", "<a><!-- c --><w:t>$</w:t><w:t>{x}</w:t><![CDATA[x]]></a>"}});
  EXPECT_EQ(part(plain, "word/document.xml"), "<a><!-- c --><w:t>${x}</w:t><![CDATA[x]]></a>");
  EXPECT_NE(plain.parts.find("word/document.xml")->markup, Markup::suspect);
}

}  // namespace
}  // namespace morvane
