/*
 * Checks how a package's parts are kept, how strictly UTF-8 is validated, and how a part kind maps
 * to a content type. Names are matched exactly, with case. Storing a name again replaces its
 * content in place. Removing a name that is not there does nothing. Storing new content without a
 * checksum clears the old one.
 */
#include <gtest/gtest.h>

#include "lib.hpp"
#include "structures.hpp"

namespace morvane {
namespace {

TEST(PartMap, StoresByExactNameInFirstStoredOrder) {
  set_log_level_for_testing(0);
  DocxPackage package;
  add_content(package, "word/document.xml", "<a/>");
  add_content(package, "word/media/image1.png", std::string("\x89PNG\0\x01", 6));
  add_content(package, "[Content_Types].xml", "<Types/>");
  // The lookup is case-sensitive, so a name that differs only in case finds nothing.
  EXPECT_FALSE(get_content(package, "Word/Document.xml"));
  // Storing an existing name replaces its content and adds no part, so the count stays at 3 and
  // the part keeps its first position.
  add_content(package, "word/document.xml", "<b/>");
  EXPECT_EQ(package.parts.size(), 3u);
  EXPECT_EQ(*get_content(package, "word/document.xml"), "<b/>");
  EXPECT_EQ(get_content(package, "word/media/image1.png")->size(), 6u);
  remove_content(package, "missing.xml");
  remove_content(package, "word/media/image1.png");
  EXPECT_FALSE(get_content(package, "word/media/image1.png"));
  ASSERT_EQ(package.parts.size(), 2u);
  EXPECT_EQ(package.parts.entries()[0].name, "word/document.xml");
  // Once the middle part is removed, the other two keep the order they were first stored in.
  EXPECT_EQ(package.parts.entries()[1].name, "[Content_Types].xml");
  EXPECT_EQ(*get_content(package, "[Content_Types].xml"), "<Types/>");
}

TEST(PartMap, ForgetsAKnownChecksumWhenTheContentChanges) {
  PartMap parts;
  parts.store("a", "x", 0x8CDC1683u);
  EXPECT_EQ(parts.find("a")->crc32, 0x8CDC1683u);
  // A store without a checksum drops the old one, since it no longer matches the content.
  parts.store("a", "y");
  EXPECT_EQ(parts.find("a")->crc32, std::nullopt);
}

TEST(Utf8, IsCheckedStrictly) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"plain ascii text long enough for the fast path", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"caf\xE9", false},                    // Latin-1
      {"\xC0\xAF", false},                   // overlong
      {"\xED\xA0\x80", false},               // surrogate
      {"\xF4\x90\x80\x80", false},           // past U+10FFFF
      {"\xE2\x82", false},                   // cut short
      {"\xFF", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  // Invalid bytes make as_utf8_text throw FatalStop rather than return text.
  EXPECT_THROW(as_utf8_text("caf\xE9"), FatalStop);
}

TEST(ContentTypeForKind, AnswersToSingularAndPlural) {
  EXPECT_EQ(content_type_for_kind("footer"), content_type_for_kind("footers"));
  EXPECT_EQ(content_type_for_kind("comment"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml");
  // A capitalized kind is not matched and falls back to the main document type.
  EXPECT_EQ(content_type_for_kind("Footers"), MAIN_DOCUMENT_CONTENT_TYPE);
  EXPECT_EQ(content_type_for_kind("document"), MAIN_DOCUMENT_CONTENT_TYPE);
}

}  // namespace
}  // namespace morvane
