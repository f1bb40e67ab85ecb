// The example templates are what a new user fills first: the Open XML SDK's validator finds no
// error in them, so any error in a filled example is the fill's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

// Fault the judge could hide: a validator whose report the helper misread would find nothing in
// any file, and every output would pass.
TEST(Examples, TheValidatorNamesAnErrorItIsShown) {
  if (testing::missing_shared(testing::ooxml_validator_tool().empty(),
                              "the OOXML validator (make test-validator)")) {
    GTEST_SKIP() << "the OOXML validator is not installed";
  }
  const std::string dir = testing::make_temp_dir();
  // w:color stands before w:sz in run properties.
  const std::string broken = testing::document_xml(
      "<w:p><w:r><w:rPr><w:sz w:val=\"20\"/><w:color w:val=\"FF0000\"/></w:rPr><w:t>x</w:t></w:r>"
      "</w:p><w:sectPr/>");
  testing::write_file(dir + "/broken.docx", testing::make_docx({{"word/document.xml", broken}}));
  const std::vector<std::string> errors = testing::ooxml_validator_errors(dir + "/broken.docx");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0].starts_with("/word/document.xml Sch_UnexpectedElementContentExpectingComplex"))
      << errors[0];
}

TEST(Examples, TemplatesHoldNoSchemaError) {
  if (testing::missing_shared(testing::ooxml_validator_tool().empty(),
                              "the OOXML validator (make test-validator)")) {
    GTEST_SKIP() << "the OOXML validator is not installed";
  }
  const std::string examples = testing::source_dir() + "/examples/";
  for (const std::string name : {"letter.docx", "offer.docx", "batch/invoice.docx"}) {
    EXPECT_EQ(testing::ooxml_validator_errors(examples + name), std::vector<std::string>{}) << name;
  }
}

}  // namespace
}  // namespace morvane
