/*
 * Checks that listing_to_json escapes quotes, backslashes and control characters, keeps non-ASCII
 * text as it is, and writes an empty listing as {}.
 */
#include "fill/listings.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

TEST(Listing, EscapesAsJson) {
  EXPECT_EQ(listing_to_json({{"k", {"a\"b\\c", "\t\n\x01", "Ωж"}}}),
            "{\"k\":[\"a\\\"b\\\\c\",\"\\t\\n\\u0001\",\"Ωж\"]}");
  EXPECT_EQ(listing_to_json({}), "{}");
}

}  // namespace
}  // namespace morvane
