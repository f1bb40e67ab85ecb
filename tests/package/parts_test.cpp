#include "package/parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/template.hpp"
#include "support/fixtures.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::MAIN_TYPE;
using testing::package_from;
using testing::TYPES_HEAD;

TEST(PartMap, StoresByExactNameInFirstStoredOrder) {
  set_log_level_for_testing(0);
  DocxPackage package;
  add_content(package, "word/document.xml", "<a/>");
  add_content(package, "word/media/image1.png", std::string("\x89PNG\0\x01", 6));
  add_content(package, "[Content_Types].xml", "<Types/>");
  EXPECT_FALSE(get_content(package, "Word/Document.xml"));
  add_content(package, "word/document.xml", "<b/>");
  EXPECT_EQ(package.parts.size(), 3u);
  EXPECT_EQ(*get_content(package, "word/document.xml"), "<b/>");
  EXPECT_EQ(get_content(package, "word/media/image1.png")->size(), 6u);
  remove_content(package, "missing.xml");
  remove_content(package, "word/media/image1.png");
  EXPECT_FALSE(get_content(package, "word/media/image1.png"));
  ASSERT_EQ(package.parts.size(), 2u);
  EXPECT_EQ(package.parts.entries()[0].name, "word/document.xml");
  EXPECT_EQ(package.parts.entries()[1].name, "[Content_Types].xml");
  EXPECT_EQ(*get_content(package, "[Content_Types].xml"), "<Types/>");
}

TEST(PartMap, ForgetsAKnownChecksumWhenTheContentChanges) {
  PartMap parts;
  parts.store("a", "x", 0x8CDC1683u);
  EXPECT_EQ(parts.find("a")->crc32, 0x8CDC1683u);
  parts.store("a", "y");
  EXPECT_EQ(parts.find("a")->crc32, std::nullopt);
}

TEST(PartText, GivesTheTextBackWhenTheLeaseEnds) {
  // Fault: a part taken out for editing and not stored back stayed empty with its old checksum,
  // and was saved so: a lease gives the text back whatever way its scope ends.
  set_log_level_for_testing(0);
  DocxPackage package;
  package.parts.store("a.xml", "<a/>", 0x11111111u);
  package.parts.store("b.xml", "<b/>", 0x22222222u);
  {
    auto a = PartText::take(package, "a.xml");
    ASSERT_TRUE(a);
    EXPECT_EQ(package.parts.find("a.xml")->crc32, std::nullopt) << "no checksum while lent";
    a->text() += "<c/>";
  }
  EXPECT_EQ(package.parts.find("a.xml")->content, "<a/><c/>");
  EXPECT_EQ(package.parts.find("a.xml")->crc32, std::nullopt);
  {
    auto b = PartText::take(package, "b.xml");
    b->mark_unchanged();
  }
  EXPECT_EQ(package.parts.find("b.xml")->content, "<b/>");
  EXPECT_EQ(package.parts.find("b.xml")->crc32, 0x22222222u);
  EXPECT_THROW(
      {
        auto b = PartText::take(package, "b.xml");
        b->mark_unchanged();
        b->mark_unchecked();
        stop_missing_value();
      },
      FatalStop);
  EXPECT_EQ(package.parts.find("b.xml")->content, "<b/>");
  EXPECT_EQ(package.parts.find("b.xml")->markup, Markup::suspect);
  EXPECT_FALSE(PartText::take(package, "missing.xml"));
  package.parts.store("bad.xml", "\xFF");
  EXPECT_THROW(static_cast<void>(PartText::take(package, "bad.xml")), FatalStop);
  EXPECT_EQ(package.parts.find("bad.xml")->content, "\xFF");
}

TEST(PartText, StoringLogsLikeAddContent) {
  DocxPackage package;
  package.parts.store("a.xml", "<a/>");
  set_log_level_for_testing(3);
  ::testing::internal::CaptureStdout();
  {
    auto a = PartText::take(package, "a.xml");
    a->log_store();
    a->store();
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_log_level_for_testing(0);
  const std::vector<std::string> lines = testing::log_lines(out);
  EXPECT_EQ(lines, (std::vector<std::string>{"DEBUG morvane::structures Get content: a.xml",
                                             "DEBUG morvane::structures Add content: a.xml",
                                             "DEBUG morvane::structures Add content: a.xml"}));
}

TEST(ContentTypeForKind, AnswersToSingularAndPlural) {
  EXPECT_EQ(content_type_for_kind("footer"), content_type_for_kind("footers"));
  EXPECT_EQ(content_type_for_kind("comment"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml");
  EXPECT_EQ(content_type_for_kind("Footers"), MAIN_DOCUMENT_CONTENT_TYPE);
  EXPECT_EQ(content_type_for_kind("document"), MAIN_DOCUMENT_CONTENT_TYPE);
}

TEST(ContentKinds, FindPartsThroughOverridesOnly) {
  set_log_level_for_testing(0);
  const DocxPackage package = package_from({
      {"[Content_Types].xml",
       TYPES_HEAD +
           "<Default Extension=\"xml\" ContentType=\"application/vnd.openxmlformats-"
           "officedocument.wordprocessingml.header+xml\"/>"
           "<Override PartName=\"/word/header2.xml\" ContentType=\"application/vnd."
           "openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
           "<Override PartName=\"/word/header1.xml\" ContentType=\"application/vnd."
           "openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
           "<Override PartName=\"/word/document.xml\" ContentType=\"" +
           MAIN_TYPE + "\"/></Types>"},
      {"word/document.xml", "<a/>"},
  });
  const std::vector<std::string> headers = {"word/header2.xml", "word/header1.xml"};
  EXPECT_EQ(get_content_by_content_type(package, "headers"), headers);
  EXPECT_EQ(get_content_by_content_type(package, "header"), headers);
  EXPECT_EQ(get_content_by_content_type(package, "Headers"),
            std::vector<std::string>{"word/document.xml"});
  EXPECT_TRUE(get_content_by_content_type(package, "comments").empty());
  EXPECT_TRUE(get_content_by_content_type(package_from({{"word/document.xml", "<a/>"}}), "document")
                  .empty());
}

}  // namespace
}  // namespace morvane
