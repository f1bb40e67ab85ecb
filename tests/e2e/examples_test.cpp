// The example templates are what a new user fills first: the Open XML SDK's validator finds no
// error in them, so any error in a filled example is the fill's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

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
