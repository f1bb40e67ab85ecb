/*
 * Tests the package media helpers: path arithmetic between a relationship's source part and its
 * target, MediaBook's storing of image bytes with a content-type entry per extension, its image
 * relationships per source part, and reading picture files under a size limit and an optional root
 * folder. Each MediaBook test builds a package with the fixtures, drives a book, then reads parts
 * back with part() to check both the stored bytes and the text of [Content_Types].xml and the
 * .rels parts. A second MediaBook over the same package shows that what a book finds again is kept
 * in the package itself.
 */
#include "package/media.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/fixtures.hpp"
#include "support/images.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::contains;
using testing::count_of;
using testing::document_xml;
using testing::package_from;
using testing::package_of;
using testing::part;
using testing::png_bytes;

// The exact prefix expected of a relationships part the book writes from nothing, with CRLF after
// the declaration; one test compares a whole new .rels part against it.
constexpr std::string_view RELS_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";

TEST(MediaPaths, RelationshipPartsAndTargets) {
  // The relationships part sits in a _rels folder beside its source with ".rels" appended, so a
  // source at the package root gets a root _rels folder.
  EXPECT_EQ(relationships_part_of("word/header1.xml"), "word/_rels/header1.xml.rels");
  EXPECT_EQ(relationships_part_of("document.xml"), "_rels/document.xml.rels");
  const struct {
    std::string_view source, target, relative;
  } cases[] = {
      {"word/document.xml", "word/media/a.png", "media/a.png"},
      {"word/glossary/document.xml", "word/media/a.png", "../media/a.png"},
      {"document.xml", "word/media/a.png", "word/media/a.png"},
      {"other/part.xml", "word/media/a.png", "../word/media/a.png"},
  };
  // Each case is checked both ways: relative_target must give the relative form and resolve_target
  // must turn it back into the package path. From word/glossary/document.xml the source folder is
  // word/glossary, so reaching word/media/a.png takes one "..".
  for (const auto& c : cases) {
    EXPECT_EQ(relative_target(c.source, c.target), c.relative) << c.source;
    EXPECT_EQ(resolve_target(c.source, c.relative), c.target) << c.source;
  }
  // A leading slash makes a target package-absolute and ignores the source folder, "." and ".."
  // segments are folded, and a target climbing above the package root resolves to the empty
  // string: from word/ two ".." go one level too high.
  EXPECT_EQ(resolve_target("word/document.xml", "/word/media/a.png"), "word/media/a.png");
  EXPECT_EQ(resolve_target("word/document.xml", "./media/../media/a.png"), "word/media/a.png");
  EXPECT_EQ(resolve_target("word/document.xml", "../../a.png"), "");
}

TEST(MediaBook, StoresEachDistinctImageOnceWithItsContentType) {
  DocxPackage package = package_of({{"word/document.xml", document_xml("")}});
  MediaBook book(package);
  const std::string red = png_bytes(2, 2), blue = png_bytes(2, 2, {0, 0, 0, 255});
  // The first image stored gets a new part under word/media/ whose name starts with image- and
  // ends with the format's extension.
  const std::string first = book.store_image(red, ImageFormat::png);
  EXPECT_TRUE(first.starts_with("word/media/image-")) << first;
  EXPECT_TRUE(first.ends_with(".png")) << first;
  // Storing identical bytes again gives back the same name instead of writing a second part.
  EXPECT_EQ(book.store_image(red, ImageFormat::png), first);
  const std::string second = book.store_image(blue, ImageFormat::png);
  EXPECT_NE(second, first);
  EXPECT_EQ(part(package, first), red);
  const std::string types = part(package, "[Content_Types].xml");
  // Two png images leave exactly one Default entry for the png extension.
  EXPECT_EQ(count_of(types, "<Default Extension=\"png\" ContentType=\"image/png\"/>"), 1u) << types;
  // A new book (the next instruction) finds the stored bytes again.
  MediaBook next(package);
  // The second book adds no further Default for png either, since it reads the content types
  // already in the package.
  EXPECT_EQ(next.store_image(red, ImageFormat::png), first);
  EXPECT_EQ(count_of(part(package, "[Content_Types].xml"), "Extension=\"png\""), 1u);
}

TEST(MediaBook, TakesANameThatOtherBytesHoldOnce) {
  DocxPackage package = package_of({{"word/document.xml", document_xml("")}});
  const std::string red = png_bytes(2, 2);
  // A book made and dropped at once stores the image; the part under that name is then overwritten
  // with other bytes, so the name is taken by other content.
  const std::string name = MediaBook(package).store_image(red, ImageFormat::png);
  add_content(package, name, "other bytes");
  MediaBook book(package);
  const std::string moved = book.store_image(red, ImageFormat::png);
  // The book does not overwrite the taken name but puts "-2" before the extension: substr drops
  // the four characters of ".png" from the first name before appending "-2.png".
  EXPECT_EQ(moved, name.substr(0, name.size() - 4) + "-2.png");
  EXPECT_EQ(part(package, moved), red);
  // The part that held the name keeps its other bytes.
  EXPECT_EQ(part(package, name), "other bytes");
}

TEST(MediaBook, KeepsTheTemplatesContentTypes) {
  const std::string types_head = testing::TYPES_HEAD +
                                 "<Override PartName=\"/word/document.xml\" "
                                 "ContentType=\"" +
                                 testing::MAIN_TYPE + "\"/>";
  // Each case puts a Default the template already had into [Content_Types].xml. With "PNG" in
  // capitals the extension still counts as present, so the Default is left as written and directly
  // followed by </Types>; with png mapped to image/x-png that Default is kept and an Override for
  // the stored part follows it instead.
  const struct {
    std::string name, defaults, expected;
  } cases[] = {
      {"same extension in capitals", "<Default Extension=\"PNG\" ContentType=\"image/png\"/>",
       "<Default Extension=\"PNG\" ContentType=\"image/png\"/></Types>"},
      {"extension mapped elsewhere", "<Default Extension=\"png\" ContentType=\"image/x-png\"/>",
       "<Default Extension=\"png\" ContentType=\"image/x-png\"/><Override "
       "PartName=\"/word/media/image-"},
  };
  for (const auto& c : cases) {
    DocxPackage package =
        package_from({{"[Content_Types].xml", types_head + c.defaults + "</Types>"},
                      {"word/document.xml", document_xml("")}});
    // One 1x1 png is enough to make the book touch the content types.
    MediaBook(package).store_image(png_bytes(1, 1), ImageFormat::png);
    EXPECT_TRUE(contains(part(package, "[Content_Types].xml"), c.expected))
        << c.name << "\n"
        << part(package, "[Content_Types].xml");
  }
}

TEST(MediaBook, GivesOneRelationshipPerPartAndImage) {
  DocxPackage package =
      package_of({{"word/document.xml", document_xml("")}, {"word/header1.xml", "<w:hdr/>"}});
  MediaBook book(package);
  const std::string media = book.store_image(png_bytes(1, 1), ImageFormat::png);
  // The test archive's document relationships hold rId1 (the header).
  const std::string id = book.image_relationship("word/document.xml", media);
  // The new relationship takes the next id after the rId1 the document's relationships already
  // hold.
  EXPECT_EQ(id, "rId2");
  // Asking again for the same source and image returns the same id, and the .rels part then holds
  // the image target once.
  EXPECT_EQ(book.image_relationship("word/document.xml", media), id);
  const std::string rels = part(package, "word/_rels/document.xml.rels");
  EXPECT_EQ(count_of(rels, "Target=\"media/image-"), 1u) << rels;
  // A header without relationships gets a part of its own.
  EXPECT_EQ(book.image_relationship("word/header1.xml", media), "rId1");
  // The Target is relative to the header's folder: media.substr(5) drops "word/" from the package
  // path, leaving "media/image-...".
  EXPECT_EQ(part(package, "word/_rels/header1.xml.rels"),
            std::string(RELS_HEAD) + "<Relationship Id=\"rId1\" Type=\"" +
                std::string(IMAGE_RELATIONSHIP_TYPE) + "\" Target=\"" + media.substr(5) +
                "\"/></Relationships>");
}

TEST(MediaBook, ReusesARelationshipTheTemplateHasAndSkipsTakenIds) {
  DocxPackage package = package_of({{"word/document.xml", document_xml("")}});
  MediaBook first(package);
  const std::string media = first.store_image(png_bytes(1, 1), ImageFormat::png);
  // The document's relationships are replaced by two: rId2 of another type, and an image
  // relationship with the id "pic" whose target is the stored image given package-absolute with a
  // leading slash.
  add_content(package, "word/_rels/document.xml.rels",
              std::string(RELS_HEAD) + "<Relationship Id=\"rId2\" Type=\"x\" Target=\"a.xml\"/>" +
                  "<Relationship Id=\"pic\" Type=\"" + std::string(IMAGE_RELATIONSHIP_TYPE) +
                  "\" Target=\"/" + media + "\"/></Relationships>");
  MediaBook book(package);
  // The existing image relationship is found by resolving its absolute target, and its id is
  // reused whatever its form.
  EXPECT_EQ(book.image_relationship("word/document.xml", media), "pic");
  // A new image gets rId3, neither the free rId1 nor the taken rId2.
  EXPECT_EQ(book.image_relationship("word/document.xml", "word/media/other.png"), "rId3");
}

TEST(ReadPictureFile, ReadsAPictureAndRefusesWhatIsNone) {
  const std::string dir = testing::make_temp_dir();
  const std::string gif = "GIF89a and the rest";
  testing::write_file(dir + "/a.gif", gif);
  testing::write_file(dir + "/note.txt", "not a picture at all");
  // The GIF text is 19 bytes, so the second case sets the limit exactly at the file size and still
  // passes. A missing file gives the system error text, a folder and /dev/zero are refused as not
  // regular files, text without a picture signature is refused, and a limit of 5 bytes reports the
  // size and the limit.
  const struct {
    std::string path;
    std::uint64_t limit;
    std::string error;
  } cases[] = {
      {dir + "/a.gif", 1000, ""},
      {dir + "/a.gif", gif.size(), ""},
      {dir + "/missing.png", 1000, "No such file or directory (os error 2)"},
      {dir, 1000, "not a regular file"},
      {"/dev/zero", 1000, "not a regular file"},
      {dir + "/note.txt", 1000, "not a PNG, JPEG or GIF image"},
      // Fault: the whole file was read before its size or its first bytes were looked at.
      {dir + "/a.gif", 5, "the file takes 19 bytes, past the limit of 5 bytes (--max-part-size)"},
  };
  // No limit argument beyond the size is given, so no root folder confines these paths.
  for (const auto& c : cases) {
    const FileReadResult read = read_picture_file(c.path, c.limit);
    EXPECT_EQ(read.error, c.error) << c.path << " " << c.limit;
    // On any error the bytes are empty; on success they are the whole file.
    EXPECT_EQ(read.bytes, c.error.empty() ? gif : "") << c.path;
  }
}

TEST(ReadPictureFile, StaysInsideItsFolder) {
  // Fault: a record could name any picture on the machine (an absolute path, "..", a symbolic
  // link that leads out), and the error texts told which files exist outside.
  const std::string dir = testing::make_temp_dir();
  // The root is a subfolder of the temporary folder, so a file can lie just outside it in dir.
  const std::string root = dir + "/records";
  std::filesystem::create_directories(root + "/sub");
  const std::string gif = "GIF89a inside";
  testing::write_file(root + "/a.gif", gif);
  testing::write_file(root + "/sub/b.gif", gif);
  testing::write_file(dir + "/secret.gif", "GIF89a outside");
  // Four links: "in" stays inside the root, "out" and "absolute" reach the outside file by a
  // relative and an absolute path, and "up" points at the folder above the root.
  std::filesystem::create_symlink("sub/b.gif", root + "/in");
  std::filesystem::create_symlink("../secret.gif", root + "/out");
  std::filesystem::create_symlink(dir + "/secret.gif", root + "/absolute");
  std::filesystem::create_symlink("..", root + "/up");
  // Outside paths that exist and outside paths that are missing get this same text naming the
  // root, so the answer does not show which outside files exist; only a missing file inside the
  // root gets the system error.
  const std::string refused = "the path leads outside " + root;
  const struct {
    std::string path, error;
  } cases[] = {
      {"a.gif", ""},
      {"sub/b.gif", ""},
      {"sub/../a.gif", ""},
      {"./in", ""},
      {"missing.gif", "No such file or directory (os error 2)"},
      {"../secret.gif", refused},
      {"../missing.gif", refused},
      {"sub/../../secret.gif", refused},
      {dir + "/secret.gif", refused},
      {root + "/a.gif", refused},
      {"out", refused},
      {"absolute", refused},
      {"up/secret.gif", refused},
      {"up/missing.gif", refused},
  };
  for (const auto& c : cases) {
    // The third argument passes the root, so relative paths are taken from it and an absolute path
    // is refused even when it names a file inside the root.
    const FileReadResult read = read_picture_file(c.path, 1000, &root);
    EXPECT_EQ(read.error, c.error) << c.path;
    EXPECT_EQ(read.bytes, c.error.empty() ? gif : "") << c.path;
  }
}

}  // namespace
}  // namespace morvane
