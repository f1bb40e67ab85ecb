#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <string_view>

#include "base/stop.hpp"
#include "package/parts.hpp"

namespace morvane {
namespace {

TEST(Utf8, IsCheckedStrictly) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"plain ascii text long enough for the fast path", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"caf\xE9", false},           // Latin-1
      {"\xC0\xAF", false},          // overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  EXPECT_THROW(as_utf8_text("caf\xE9"), FatalStop);
}

}  // namespace
}  // namespace morvane
