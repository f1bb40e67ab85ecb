// The JSON Schema of the data file (share/data-file.schema.json), checked by a real validator:
// tests/share/check_data_files.py with Debian's python3-jsonschema.

#include <gtest/gtest.h>

#include <string>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

TEST(Schema, AcceptsEveryGoodDataFileAndRefusesEveryBadOne) {
  const bool missing = testing::run_shell("/usr/bin/python3 -c 'import jsonschema'").status != 0;
  if (testing::missing_shared(missing, "python3-jsonschema")) {
    GTEST_SKIP() << "python3-jsonschema not installed";
  }
  const std::string source = testing::source_dir();
  const auto checked = testing::run_shell("/usr/bin/python3 '" + source +
                                          "/tests/share/check_data_files.py' '" + source + "'");
  EXPECT_EQ(checked.status, 0) << checked.out;
  EXPECT_TRUE(testing::contains(checked.out, " passed, 0 failed")) << checked.out;
}

}  // namespace
}  // namespace morvane
