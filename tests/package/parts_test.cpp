/*
 * Tests PartMap, the store of named parts in a DocxPackage, and PartText, a scoped lease that
 * takes a part's text out for editing and gives it back when the lease ends. A plain map keeps
 * each name once in first-stored order, matches names exactly, and forgets a known CRC-32 once
 * content changes. A map made with PartMap::over reads through to a base map, keeps its own
 * changes and erasures apart from that base, and can be rebased onto a changed copy of it. The
 * content-kind lookups turn kind words into content types and find parts only through Overrides in
 * [Content_Types].xml, or through an index built once from a base package.
 */
#include "package/parts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/template.hpp"
#include "package/zip_format.hpp"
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
  // The length constructor keeps all six bytes, the NUL included, so the stored size is 6.
  add_content(package, "word/media/image1.png", std::string("\x89PNG\0\x01", 6));
  add_content(package, "[Content_Types].xml", "<Types/>");
  // Names are matched exactly, so a lookup differing only in letter case finds nothing.
  EXPECT_FALSE(get_content(package, "Word/Document.xml"));
  // Storing under a name already held replaces the content in its first place; the count stays at
  // 3.
  add_content(package, "word/document.xml", "<b/>");
  EXPECT_EQ(package.parts.size(), 3u);
  EXPECT_EQ(*get_content(package, "word/document.xml"), "<b/>");
  EXPECT_EQ(get_content(package, "word/media/image1.png")->size(), 6u);
  // Removing a name the map does not hold changes nothing.
  remove_content(package, "missing.xml");
  remove_content(package, "word/media/image1.png");
  EXPECT_FALSE(get_content(package, "word/media/image1.png"));
  ASSERT_EQ(package.parts.size(), 2u);
  // After the middle entry goes, the others keep their first-stored order: document.xml stays
  // first although it was rewritten last.
  EXPECT_EQ(package.parts.entries()[0].name, "word/document.xml");
  EXPECT_EQ(package.parts.entries()[1].name, "[Content_Types].xml");
  EXPECT_EQ(*get_content(package, "[Content_Types].xml"), "<Types/>");
}

TEST(PartMap, ForgetsAKnownChecksumWhenTheContentChanges) {
  PartMap parts;
  // The third argument records a checksum already known for the content.
  parts.store("a", "x", 0x8CDC1683u);
  EXPECT_EQ(parts.find("a")->crc32, 0x8CDC1683u);
  // Storing without a checksum clears the old one, so a stale CRC cannot be saved with new
  // content.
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
    // take yields an empty handle for a missing part and otherwise a lease that stores the text
    // back when it goes out of scope.
    auto a = PartText::take(package, "a.xml");
    ASSERT_TRUE(a);
    // While the text is lent the entry has no checksum.
    EXPECT_EQ(package.parts.find("a.xml")->crc32, std::nullopt) << "no checksum while lent";
    // text() gives a reference, so the edit is what the lease stores back at the end of the block.
    a->text() += "<c/>";
  }
  EXPECT_EQ(package.parts.find("a.xml")->content, "<a/><c/>");
  // Edited text comes back without a checksum.
  EXPECT_EQ(package.parts.find("a.xml")->crc32, std::nullopt);
  {
    auto b = PartText::take(package, "b.xml");
    // mark_unchanged makes the lease restore the old checksum 0x22222222 along with the text.
    b->mark_unchanged();
  }
  EXPECT_EQ(package.parts.find("b.xml")->content, "<b/>");
  EXPECT_EQ(package.parts.find("b.xml")->crc32, 0x22222222u);
  // stop_missing_value throws FatalStop while the lease is live; the lease still gives the text
  // back during unwinding, and mark_unchecked leaves the part marked Markup::suspect, as the
  // checks after the block show.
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
  // A missing part gives an empty handle rather than a stop.
  EXPECT_FALSE(PartText::take(package, "missing.xml"));
  package.parts.store("bad.xml", "\xFF");
  // A lone 0xFF byte is not valid UTF-8, so taking the part stops, and its content is left in
  // place.
  EXPECT_THROW(static_cast<void>(PartText::take(package, "bad.xml")), FatalStop);
  EXPECT_EQ(package.parts.find("bad.xml")->content, "\xFF");
}

TEST(PartText, StoringLogsLikeAddContent) {
  DocxPackage package;
  package.parts.store("a.xml", "<a/>");
  // Level 3 lets the DEBUG lines through to the captured standard output.
  set_log_level_for_testing(3);
  ::testing::internal::CaptureStdout();
  {
    auto a = PartText::take(package, "a.xml");
    // log_store writes an "Add content" line without storing, store writes another, and the lease
    // ending after store() adds no third one; take itself logs "Get content".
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
  // Singular and plural kind words map to the same content type.
  EXPECT_EQ(content_type_for_kind("footer"), content_type_for_kind("footers"));
  EXPECT_EQ(content_type_for_kind("comment"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml");
  // A word the table does not know, here only differing in case, falls back to the main document
  // type, the same type "document" maps to.
  EXPECT_EQ(content_type_for_kind("Footers"), MAIN_DOCUMENT_CONTENT_TYPE);
  EXPECT_EQ(content_type_for_kind("document"), MAIN_DOCUMENT_CONTENT_TYPE);
}

TEST(ContentKinds, FindPartsThroughOverridesOnly) {
  set_log_level_for_testing(0);
  // The xml Default names the header type, yet only the two header Overrides count, and the result
  // keeps their order, header2 before header1.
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
  // "Headers" falls back to the main document type, so the main document part is found.
  EXPECT_EQ(get_content_by_content_type(package, "Headers"),
            std::vector<std::string>{"word/document.xml"});
  EXPECT_TRUE(get_content_by_content_type(package, "comments").empty());
  // A package built from only document.xml yields nothing, even for "document".
  EXPECT_TRUE(get_content_by_content_type(package_from({{"word/document.xml", "<a/>"}}), "document")
                  .empty());
}

}  // namespace
}  // namespace morvane

// ---- Maps over a base
// ----------------------------------------------------------------------------

namespace morvane {
namespace {

// Gathers names in for_each order, which for a map over a base is the merged order of base and own
// entries.
std::vector<std::string> names_of(const PartMap& parts) {
  std::vector<std::string> names;
  parts.for_each([&](const PartMap::Entry& entry) { names.push_back(entry.name); });
  return names;
}

// Three parts with known checksums serve as the base in the tests below.
PartMap three_parts() {
  PartMap base;
  base.store("a.xml", "<a/>", 0x11111111u);
  base.store("b.xml", "<b/>", 0x22222222u);
  base.store("c.png", "PNG", 0x33333333u);
  return base;
}

TEST(PartMapOverABase, ReadsThroughAndChangesOnlyItself) {
  const PartMap base = three_parts();
  PartMap over = PartMap::over(base);
  // Pointer equality shows find returns the base's entry itself.
  EXPECT_EQ(over.find("a.xml"), base.find("a.xml")) << "the base's own entry, not a copy";
  EXPECT_EQ(over.size(), 3u);
  // entries() lists only the map's own entries, empty before any change, while size() counts what
  // it reads through to.
  EXPECT_TRUE(over.entries().empty());
  over.store("b.xml", "<B/>");
  over.store("d.xml", "<d/>");
  // Erasing a base part hides it in this map only; erasing a missing name does nothing.
  over.erase("c.png");
  over.erase("missing");
  EXPECT_EQ(over.find("b.xml")->content, "<B/>");
  EXPECT_EQ(over.find("c.png"), nullptr);
  // holds_own is true only for parts this map stored: not for a part read through, nor for an
  // erased one.
  EXPECT_TRUE(over.holds_own("b.xml"));
  EXPECT_FALSE(over.holds_own("a.xml"));
  EXPECT_FALSE(over.holds_own("c.png"));
  // The base order holds with b.xml replaced in place, c.png hidden and d.xml added at the end, so
  // the size is 3 - 1 + 1 = 3.
  EXPECT_EQ(names_of(over), (std::vector<std::string>{"a.xml", "b.xml", "d.xml"}));
  EXPECT_EQ(over.size(), 3u);
  // The base is as it was.
  EXPECT_EQ(names_of(base), (std::vector<std::string>{"a.xml", "b.xml", "c.png"}));
  EXPECT_EQ(base.find("b.xml")->content, "<b/>");
  // A removed part stored again takes its old place.
  over.store("c.png", "GIF");
  EXPECT_EQ(names_of(over), (std::vector<std::string>{"a.xml", "b.xml", "c.png", "d.xml"}));
  // Erasing a part only this map holds removes it entirely.
  over.erase("d.xml");
  EXPECT_EQ(names_of(over), (std::vector<std::string>{"a.xml", "b.xml", "c.png"}));
}

TEST(PartMapOverABase, LendsACopyAndDropsItWhenGivenBackUnchanged) {
  set_log_level_for_testing(0);
  DocxPackage base;
  base.parts = three_parts();
  DocxPackage over;
  over.parts = PartMap::over(base.parts);
  {
    // On a map over a base the lease lends a copy of the base's text.
    auto a = PartText::take(over, "a.xml");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->text(), "<a/>");
    a->mark_unchanged();
  }
  EXPECT_FALSE(over.parts.holds_own("a.xml")) << "an unchanged part is read from the base again";
  {
    auto b = PartText::take(over, "b.xml");
    // The edited text is stored into the overlay only; the base keeps its content and checksum
    // 0x22222222.
    b->text() += "<x/>";
  }
  EXPECT_EQ(over.parts.find("b.xml")->content, "<b/><x/>");
  EXPECT_EQ(over.parts.find("b.xml")->crc32, std::nullopt);
  EXPECT_EQ(base.parts.find("b.xml")->content, "<b/>");
  EXPECT_EQ(base.parts.find("b.xml")->crc32, 0x22222222u);
  // A second lease of a part the map holds works on that copy.
  {
    auto b = PartText::take(over, "b.xml");
    b->text() += "<y/>";
  }
  EXPECT_EQ(over.parts.find("b.xml")->content, "<b/><x/><y/>");
  EXPECT_FALSE(PartText::take(over, "missing.xml"));
}

TEST(PartMapOverABase, CarriesMarkupStatesAndRecordsChecksums) {
  PartMap base = three_parts();
  base.store("e.xml", "<e/>");
  // The suspect state set here must survive record_checksums.
  base.set_markup("e.xml", Markup::suspect);
  // record_checksums computes a CRC-32 for entries without one and keeps those already known.
  base.record_checksums();
  EXPECT_EQ(base.find("e.xml")->crc32, crc32_of("<e/>"));
  EXPECT_EQ(base.find("a.xml")->crc32, 0x11111111u) << "known checksums stay";

  PartMap over = PartMap::over(base);
  // Storing new content resets the markup state to unknown.
  over.store("e.xml", "<E/>");
  EXPECT_EQ(over.find("e.xml")->markup, Markup::unknown) << "stored content is not known";
  PartMap other = PartMap::over(base);
  // Setting a state on a base part copies the entry into this map with the base's content; the
  // base keeps its own state.
  other.set_markup("e.xml", Markup::well_formed);
  EXPECT_EQ(other.find("e.xml")->markup, Markup::well_formed);
  EXPECT_EQ(other.find("e.xml")->content, "<e/>");
  EXPECT_EQ(base.find("e.xml")->markup, Markup::suspect) << "the base keeps its state";
  // The same holds for a.xml, whose base state was unknown.
  other.set_markup("a.xml", Markup::suspect);
  EXPECT_EQ(other.find("a.xml")->markup, Markup::suspect);
  EXPECT_EQ(other.find("a.xml")->content, "<a/>");
  EXPECT_EQ(base.find("a.xml")->markup, Markup::unknown);
}

TEST(PartMapOverABase, RebasesOntoAChangedCopyOfItsBase) {
  const PartMap base = three_parts();
  PartMap finished = PartMap::over(base);
  finished.store("a.xml", "<a-finished/>");
  PartMap record = PartMap::over(base);
  record.store("b.xml", "<b-record/>");
  // record keeps its own b.xml and now reads through finished, so a.xml comes from finished and
  // c.png still from the first base.
  record.rebase(finished);
  EXPECT_EQ(record.find("a.xml")->content, "<a-finished/>");
  EXPECT_EQ(record.find("b.xml")->content, "<b-record/>");
  // Pointer equality shows c.png is still the first base's entry, not a copy.
  EXPECT_EQ(record.find("c.png"), base.find("c.png"));
  EXPECT_EQ(names_of(record), (std::vector<std::string>{"a.xml", "b.xml", "c.png"}));
}

TEST(ContentKindIndex, AnswersForPackagesOverTheBaseItWasReadFrom) {
  set_log_level_for_testing(0);
  DocxPackage base =
      package_from({{"[Content_Types].xml",
                     TYPES_HEAD + "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                         MAIN_TYPE + "\"/><Override PartName=\"/word/header2.xml\" ContentType=\"" +
                         std::string(content_type_for_kind("headers")) + "\"/></Types>"},
                    {"word/document.xml", "<w:document/>"},
                    {"word/header2.xml", "<w:hdr/>"}});
  // The index lists part names per kind slot; slots 1 and 5 hold the document and the header here.
  const ContentKindIndex index = index_content_kinds(base);
  EXPECT_EQ(index.names[1], (std::vector<PartName>{"word/document.xml"}));
  EXPECT_EQ(index.names[5], (std::vector<PartName>{"word/header2.xml"}));
  DocxPackage over;
  over.parts = PartMap::over(base.parts);
  // With the index attached the overlay answers from it while its [Content_Types].xml is still
  // read through from the base.
  over.kinds = &index;
  EXPECT_EQ(get_content_by_content_type(over, "headers"),
            (std::vector<PartName>{"word/header2.xml"}));
  // New content types in the package are read, not the index.
  over.parts.store("[Content_Types].xml", TYPES_HEAD + "</Types>");
  // Once the overlay holds its own content types, lookups read them, and an empty Types finds no
  // headers.
  EXPECT_TRUE(get_content_by_content_type(over, "headers").empty());
}

}  // namespace
}  // namespace morvane
