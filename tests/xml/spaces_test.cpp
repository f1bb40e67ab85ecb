#include "xml/spaces.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {
namespace {

// The search that reads the markup before many positions once, against looking for each
// position's w:t anew: the same marks, whatever the markup.
TEST(PreserveSpaces, FindsTheTextsOfPositionsAsThePlainSearchDoes) {
  const std::vector<std::string_view> atoms = {"<w:t>",
                                               "</w:t>",
                                               "<w:t xml:space=\"default\">",
                                               " ",
                                               "x",
                                               "<w:t/>",
                                               "<w:tab/>",
                                               "<w:r>",
                                               "</w:r>",
                                               "<w:t a=\"<\">",
                                               "<w:instrText>",
                                               "<w:tx>",
                                               "\t",
                                               "<",
                                               ">",
                                               "<w:t ",
                                               "\"",
                                               "'"};
  std::mt19937 random(20261213);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (unsigned n = random() % 14; n > 0; --n) text += atoms[random() % atoms.size()];
    std::vector<std::size_t> positions;
    for (std::size_t at = 0; at <= text.size(); ++at) {
      if (random() % 3 == 0) positions.push_back(at);
    }
    std::string fast = text, plain = text;
    const bool fast_changed = preserve_spaces_at_for_testing(fast, positions, false);
    const bool plain_changed = preserve_spaces_at_for_testing(plain, positions, true);
    ASSERT_EQ(fast, plain) << text;
    ASSERT_EQ(fast_changed, plain_changed) << text;
  }
}

TEST(PreserveSpaces, ManyValuesInOneLongTextAreMarkedOnce) {
  // Fault: each position looked back for the tag before it, so a million values written into one
  // w:t cost a million walks back over that text.
  std::string text = "<w:r><w:t>";
  std::vector<std::size_t> positions;
  for (int i = 0; i < 100000; ++i) {
    positions.push_back(text.size());
    text += "value ";
  }
  text += "</w:t></w:r>";
  std::string expected = text;
  expected.insert(9, " xml:space=\"preserve\"");
  EXPECT_TRUE(preserve_spaces_at(text, positions));
  EXPECT_EQ(text, expected);
}

TEST(PreserveSpaces, StartTagsThatNeverCloseAreReadOnce) {
  // Fault: the end of each w:t start tag was looked for to the end of the text, so a text of many
  // start tags that never close cost the square of its size (a fuzzed input of 328 bytes whose
  // values doubled the text took 16 s).
  std::string text;
  std::vector<std::size_t> positions;
  for (int i = 0; i < 50000; ++i) {
    text += "<w:t x ";
    positions.push_back(text.size());
  }
  const std::string before = text;
  EXPECT_FALSE(preserve_spaces_at(text, positions));
  EXPECT_EQ(text, before);
}

}  // namespace
}  // namespace morvane
