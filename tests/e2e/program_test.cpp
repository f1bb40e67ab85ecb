// The program as a file: one self-contained binary.

#include <gtest/gtest.h>

#include <string>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

// pugixml, RE2, libdeflate and the C++ runtime are linked in, so that the program runs where they
// are not installed; only the C library is shared.
TEST(Program, LinksNoSharedLibraryButTheCLibrary) {
  if (!MORVANE_STATIC_PROGRAM) GTEST_SKIP() << "a build that keeps the libraries shared";
  const auto ldd = testing::run_shell(std::string("ldd '") + MORVANE_BINARY + "'");
  ASSERT_EQ(ldd.status, 0) << ldd.out;
  for (const std::string library :
       {"libstdc++", "libgcc_s", "libpugixml", "libre2", "libdeflate"}) {
    EXPECT_FALSE(testing::contains(ldd.out, library)) << ldd.out;
  }
  EXPECT_TRUE(testing::contains(ldd.out, "libc.so")) << ldd.out;
}

}  // namespace
}  // namespace morvane
