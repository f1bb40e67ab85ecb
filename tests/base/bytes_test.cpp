/*
 * Checks the byte helpers: strict UTF-8 checking, with as_utf8_text throwing FatalStop on bytes
 * that fail it; base64 decoding that accepts left-out padding and white space and reports the
 * offset where decoding fails; and resize_for_overwrite keeping the old prefix and the terminator.
 */
#include "base/bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/stop.hpp"
#include "package/parts.hpp"

namespace morvane {
namespace {

// Each case gives bytes and whether is_valid_utf8 must accept them; the first string is plain
// ASCII but long enough to take the fast path its text names.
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
  // Unlike is_valid_utf8, which returns false, as_utf8_text ends the run by throwing FatalStop.
  EXPECT_THROW(as_utf8_text("caf\xE9"), FatalStop);
}

TEST(Base64, DecodesTheStandardAlphabet) {
  const struct {
    std::string_view text, bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TWE", "Ma"},  // padding left out
      {"TQ==", "M"},
      {"TQ", "M"},
      {"T W\r\nF u", "Man"},  // white space anywhere
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAEC\nAwQF", std::string_view("\0\1\2\3\4\5", 6)},
  };
  // Every case must decode; "TWE" and "TWE=" both give "Ma", and "T W\r\nF u" gives "Man", so
  // padding is optional and white space is skipped wherever it stands.
  for (const auto& c : cases) {
    const Base64Result result = decode_base64(c.text);
    EXPECT_TRUE(result.ok()) << c.text;
    EXPECT_EQ(result.bytes, c.bytes) << c.text;
  }
}

// bad_at is the byte offset of the first character that cannot be accepted; for "TWFuT" the whole
// group "TWFu" decodes, and the lone "T" left after it is reported at 5, the end of the text.
TEST(Base64, NamesWhereTheTextStopsBeingBase64) {
  const struct {
    std::string_view text;
    std::size_t bad_at;
  } cases[] = {
      {"TWF-", 3},         // URL-safe alphabet
      {"TW\xC3\xA9u", 2},  // not ASCII
      {"TWFuT", 5},        // a group of one character
      {"=TWF", 0},         // padding first
      {"TWE=TWFu", 4},     // data after padding
      {"TWFu=", 4},        // padding after a whole group
      {"T===", 1},
  };
  for (const auto& c : cases) {
    const Base64Result result = decode_base64(c.text);
    // ASSERT_FALSE ends the test if decoding succeeded, so bad_at is dereferenced only after a
    // failure.
    ASSERT_FALSE(result.ok()) << c.text;
    EXPECT_EQ(*result.bad_at, c.bad_at) << c.text;
  }
}

TEST(ResizeForOverwrite, KeepsWhatStandsBeforeTheOldEnd) {
  // The sizes run from shorter than the six-byte text to far longer.
  for (const std::size_t size : {3, 10, 100, 100000}) {
    std::string text = "abcdef";
    resize_for_overwrite(text, size);
    ASSERT_EQ(text.size(), size);
    // Only the first min(size, 6) bytes are compared, because bytes past the old end are not set;
    // for size 3 both sides are "abc".
    EXPECT_EQ(text.substr(0, std::min<std::size_t>(size, 6)), std::string("abcdef").substr(0, size))
        << size;
    EXPECT_EQ(text.c_str()[size], '\0') << size;  // still a terminated string
  }
}

}  // namespace
}  // namespace morvane
