#include "package/archive_reader.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/stop.hpp"
#include "package/parts.hpp"
#include "package/zip_format.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using morvane::testing::deflate_bytes;
using morvane::testing::make_temp_dir;
using morvane::testing::make_zip;
using morvane::testing::write_file;
using morvane::testing::ZipEntrySpec;
using testing::capture;
using testing::Captured;
using testing::contains;
using Failure = ArchiveReadResult::Failure;

void set_u16(std::string& bytes, std::size_t position, std::uint16_t value) {
  std::string field;
  put_u16(field, value);
  bytes.replace(position, 2, field);
}

void set_u32(std::string& bytes, std::size_t position, std::uint32_t value) {
  std::string field;
  put_u32(field, value);
  bytes.replace(position, 4, field);
}

// Positions of the fields of an archive made by make_zip. Each entry's local header is followed by
// its data; the central directory sits between the last data and the 22-byte end record.
struct Layout {
  std::vector<std::size_t> local;    // local header of each entry
  std::vector<std::size_t> central;  // central header of each entry
  std::size_t end = 0;               // end of central directory record
};

Layout layout_of(std::string_view archive) {
  Layout layout;
  layout.end = archive.size() - zip::END_OF_CENTRAL_DIRECTORY_SIZE;
  ByteReader end(archive.substr(layout.end + 10));
  const std::uint16_t count = *end.u16();
  end.skip(4);
  std::size_t position = *end.u32();
  for (std::uint16_t i = 0; i < count; ++i) {
    layout.central.push_back(position);
    ByteReader header(archive.substr(position + 28));
    const std::size_t name = *header.u16(), extra = *header.u16(), comment = *header.u16();
    header.skip(8);
    layout.local.push_back(*header.u32());
    position += zip::CENTRAL_HEADER_SIZE + name + extra + comment;
  }
  return layout;
}

// Offsets of fields inside a central header.
constexpr std::size_t CENTRAL_FLAGS = 8, CENTRAL_METHOD = 10, CENTRAL_CRC = 16,
                      CENTRAL_COMPRESSED = 20, CENTRAL_UNCOMPRESSED = 24;

std::string one_entry_archive(std::string name, std::string content, bool deflate) {
  return make_zip({{std::move(name), std::move(content), deflate}});
}

// A document part long enough for deflate to compress it well.
std::string sample_xml() {
  std::string xml = "<w:document><w:body>";
  for (int i = 0; i < 200; ++i)
    xml += "<w:p><w:r><w:t>Paragraph " + std::to_string(i) + "</w:t></w:r></w:p>";
  return xml + "</w:body></w:document>";
}

// ---- read_archive: every failure, its kind and its exact text -----------------------------------

TEST(ParsersReadArchive, RefusesBadArchivesWithTheirText) {
  const std::string good =
      make_zip({{"word/document.xml", sample_xml(), true},
                {"media/image1.png", std::string("\x89PNG\r\n\x1a\n", 8), false}});
  const Layout at = layout_of(good);
  const auto mutated = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* label;
    std::string bytes;
    Failure failure;
    std::string error;
  } cases[] = {
      {"a JSON file", R"({"template": {"replace_texts": []}})", Failure::opening,
       "invalid Zip archive: Could not find central directory end"},
      {"shorter than an end record", "PK\x05\x06", Failure::opening,
       "invalid Zip archive: Invalid zip header"},
      {"truncated end record", good.substr(0, good.size() - 3), Failure::opening,
       "invalid Zip archive: Could not find central directory end"},
      {"wrong central header signature", mutated([&](auto& b) { b[at.central[1]] = 'X'; }),
       Failure::opening, "invalid Zip archive: Invalid Central Directory header"},
      {"central directory past the end",
       mutated([&](auto& b) { set_u32(b, at.end + 12, 0x10000); }), Failure::opening,
       "invalid Zip archive: Invalid central directory size or offset"},
      {"more entries than the directory holds", mutated([&](auto& b) {
         set_u16(b, at.end + 8, 500);
         set_u16(b, at.end + 10, 500);
       }),
       Failure::opening, "invalid Zip archive: Archive header is too large"},
      {"split archive", mutated([&](auto& b) { set_u16(b, at.end + 4, 1); }), Failure::opening,
       "unsupported Zip archive: Support for multi-disk files is not implemented"},
      {"wrong local header signature", mutated([&](auto& b) { b[at.local[1] + 3] = 0; }),
       Failure::getting_entry, "Invalid local file header"},
      {"local header offset past the end",
       mutated([&](auto& b) { set_u32(b, at.central[1] + 42, 0x7FFFFFFF); }),
       Failure::getting_entry, "Invalid local file header"},
      {"encrypted entry", mutated([&](auto& b) { set_u16(b, at.central[0] + CENTRAL_FLAGS, 1); }),
       Failure::getting_entry, "Password required to decrypt file"},
      {"method 12 (bzip2)",
       mutated([&](auto& b) { set_u16(b, at.central[1] + CENTRAL_METHOD, 12); }),
       Failure::getting_entry, "Compression method not supported"},
      {"CRC-32 mismatch", mutated([&](auto& b) { b[at.central[1] + CENTRAL_CRC] ^= 1; }),
       Failure::reading_entry, "Invalid checksum"},
      {"corrupt deflate stream",  // first block of reserved type 3
       mutated([&](auto& b) { b[at.local[0] + 30 + 17] = 0x07; }), Failure::reading_entry,
       "corrupt deflate stream"},
      {"stored data cut short",
       mutated([&](auto& b) { set_u32(b, at.central[1] + CENTRAL_COMPRESSED, 0x100000); }),
       Failure::reading_entry, "failed to fill whole buffer"},
      {"deflate stream shorter than its declared size", mutated([&](auto& b) {
         set_u32(b, at.central[0] + CENTRAL_UNCOMPRESSED,
                 static_cast<std::uint32_t>(sample_xml().size() + 1));
       }),
       Failure::reading_entry, "failed to fill whole buffer"},
      {"deflate stream longer than its declared size", mutated([&](auto& b) {
         set_u32(b, at.central[0] + CENTRAL_UNCOMPRESSED,
                 static_cast<std::uint32_t>(sample_xml().size() - 1));
       }),
       Failure::reading_entry, "corrupt deflate stream"},
  };
  for (const auto& c : cases) {
    const ArchiveReadResult result = read_archive(c.bytes);
    EXPECT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.failure, c.failure) << c.label;
    EXPECT_EQ(result.error, c.error) << c.label;
    if (c.failure != Failure::opening) {
      EXPECT_FALSE(result.entry_name.empty()) << c.label;
    }
  }
}

// Regression: a 1 GB size declared for a few hundred compressed bytes used to be trusted and
// allocated before the data was looked at.
TEST(ParsersReadArchive, RefusesASizeDeflateCannotProduceBeforeAllocating) {
  std::string bomb = one_entry_archive("word/document.xml", std::string(1000, 'a'), true);
  ASSERT_LT(bomb.size(), 1024u);
  const Layout at = layout_of(bomb);
  set_u32(bomb, at.central[0] + CENTRAL_UNCOMPRESSED, 1'000'000'000);
  const ArchiveReadResult result = read_archive(bomb);
  // An opening failure means no entry was read, so nothing was sized from the claim.
  EXPECT_EQ(result.failure, Failure::opening);
  EXPECT_EQ(
      result.error,
      "invalid Zip archive: Uncompressed size is larger than its compressed data can produce");
  EXPECT_EQ(result.parts.size(), 0u);
}

// Returns the address space the process has mapped, in bytes.
std::uint64_t mapped_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

struct Bomb {
  std::string archive;
  Failure failure;
  std::string error;
};

// Reads each archive with room for 256 MB more than the process has mapped, and exits: 0 when each
// failed as expected. An allocation sized from a claimed gigabyte ends the process instead.
[[noreturn]] void read_with_little_memory_left(const std::vector<Bomb>& bombs) {
  const rlim_t limit = mapped_bytes() + (rlim_t{256} << 20);
  const rlimit address_space{limit, limit};
  if (::setrlimit(RLIMIT_AS, &address_space) != 0) std::_Exit(2);
  for (const Bomb& bomb : bombs) {
    if (read_archive(bomb.archive).failure != bomb.failure) std::_Exit(3);
  }
  std::_Exit(0);
}

TEST(ParsersReadArchive, RefusesAGigabyteClaimInAKilobyteArchiveBeforeAllocating) {
  // Each archive below is under 1 KB and claims a 1 GB entry; they are read again in a child
  // process that cannot map 256 MB more than it has.
  std::vector<Bomb> bombs;
  const auto claim = [&](bool deflate, bool compressed, Failure failure, std::string error) {
    std::string archive = one_entry_archive("word/document.xml", std::string(500, 'a'), deflate);
    const std::size_t central = layout_of(archive).central[0];
    if (compressed) set_u32(archive, central + CENTRAL_COMPRESSED, 1'000'000'000);
    set_u32(archive, central + CENTRAL_UNCOMPRESSED, 1'000'000'000);
    bombs.push_back({std::move(archive), failure, std::move(error)});
  };
  claim(false, true, Failure::reading_entry, "failed to fill whole buffer");
  claim(true, true, Failure::reading_entry, "failed to fill whole buffer");
  claim(true, false, Failure::opening,
        "invalid Zip archive: Uncompressed size is larger than its compressed data can produce");
  for (const Bomb& bomb : bombs) {
    ASSERT_LT(bomb.archive.size(), 1024u);
    const ArchiveReadResult result = read_archive(bomb.archive);
    EXPECT_EQ(result.failure, bomb.failure);
    EXPECT_EQ(result.error, bomb.error);
  }
  EXPECT_EXIT(read_with_little_memory_left(bombs), ::testing::ExitedWithCode(0), "");
}

// Returns `size` bytes that deflate cannot shrink.
std::string noise(std::size_t size) {
  std::mt19937 random(20261213);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(random());
  return bytes;
}

TEST(ParsersReadArchive, InflatesALyingEntryIntoNoMoreThanItsDataGives) {
  // Fault: an entry may claim up to 1,032 times its compressed size, and that much was reserved,
  // touched and zero-filled before inflating found the stream short (a 300 KB archive took the
  // process to 297 MB). Here 300 KB that inflate to 300 KB claim 300 MB; read again in a child
  // process that cannot map 256 MB more than it has.
  std::string archive = one_entry_archive("word/document.xml", noise(300'000), true);
  const std::size_t central = layout_of(archive).central[0];
  ByteReader compressed(std::string_view(archive).substr(central + CENTRAL_COMPRESSED));
  set_u32(archive, central + CENTRAL_UNCOMPRESSED, *compressed.u32() * 1000);
  const ArchiveReadResult result = read_archive(archive);
  EXPECT_EQ(result.failure, Failure::reading_entry);
  EXPECT_EQ(result.error, "failed to fill whole buffer");
#if MORVANE_UNDER_ADDRESS_SANITIZER
  // AddressSanitizer's operator new aborts where the system refuses memory instead of throwing
  // std::bad_alloc, so the fallback to a growing buffer cannot be reached under it.
  GTEST_SKIP() << "needs operator new to throw std::bad_alloc";
#else
  EXPECT_EXIT(read_with_little_memory_left({{archive, Failure::reading_entry, {}}}),
              ::testing::ExitedWithCode(0), "");
#endif
}

TEST(ParsersReadArchive, GrowingTheBufferGivesWhatInflatingAtOnceGives) {
  const std::string zeros(10'000'000, '\0');  // 1000 times smaller deflated: many doublings
  const std::string text = sample_xml();
  std::string corrupt = deflate_bytes(text);
  corrupt[corrupt.size() / 2] = static_cast<char>(~corrupt[corrupt.size() / 2]);
  const struct {
    std::string label, data;
    std::uint64_t size;
  } cases[] = {
      {"zeros", deflate_bytes(zeros), zeros.size()},
      {"claim too large", deflate_bytes(zeros), zeros.size() * 3 / 2},
      {"claim too small", deflate_bytes(zeros), zeros.size() - 1},
      {"text", deflate_bytes(text), text.size()},
      {"corrupt", corrupt, text.size()},
      {"cut short", deflate_bytes(zeros).substr(0, 2000), zeros.size()},
      {"nothing", "", 5},
  };
  for (const auto& c : cases) {
    const InflateResult growing = inflate_for_testing(c.data, c.size, true);
    const InflateResult at_once = inflate_for_testing(c.data, c.size, false);
    EXPECT_EQ(growing.error, at_once.error) << c.label;
    EXPECT_TRUE(growing.content == at_once.content) << c.label;
  }
  EXPECT_TRUE(inflate_for_testing(deflate_bytes(zeros), zeros.size(), true).content == zeros);
}

TEST(ParsersReadArchive, StopsAtTheLimitOnWhatTheEntriesTakeTogether) {
  const std::string archive = make_zip({{"a.xml", std::string(1000, 'a'), true},
                                        {"b.bin", std::string(1000, 'b'), false},
                                        {"c.xml", std::string(1000, 'c'), true}});
  const ArchiveReadResult result = read_archive(archive, 2500);
  EXPECT_EQ(result.failure, Failure::reading_entry);
  EXPECT_EQ(result.entry_name, "c.xml");
  EXPECT_EQ(result.error,
            "The template's parts would take more than 2500 bytes, the limit (--max-part-size)");
  EXPECT_EQ(result.parts.size(), 2u);
  EXPECT_TRUE(read_archive(archive, 3000).ok());
  EXPECT_EQ(read_archive(archive, 1999).entry_name, "b.bin");  // stored entries count alike
}

TEST(ParsersReadArchive, RefusesALocalHeaderCutShortByTheEndOfTheFile) {
  // Fault: a local header with fewer than its 30 bytes left (here in the archive comment) had its
  // name and extra sizes read from beyond the bytes (found by fuzzing the reader).
  std::string bytes = one_entry_archive("a.xml", "hello", false);
  const Layout at = layout_of(bytes);
  const std::string comment = std::string("PK\x03\x04", 4) + std::string(24, '\0');
  set_u16(bytes, at.end + 20, static_cast<std::uint16_t>(comment.size()));
  set_u32(bytes, at.central[0] + 42, static_cast<std::uint32_t>(bytes.size()));
  bytes += comment;
  const ArchiveReadResult result = read_archive(bytes);
  EXPECT_EQ(result.failure, Failure::getting_entry);
  EXPECT_EQ(result.error, "Invalid local file header");
}

TEST(ParsersReadArchive, RefusesEntriesThatShareTheirData) {
  // Fault: central headers pointing at one local entry were each read in full, so an archive
  // grew with the square of its size (16 entries of 1 MB from 20 KB here; found while bounding
  // what the fuzzed reader produces).
  std::vector<ZipEntrySpec> entries;
  for (int i = 0; i < 16; ++i) {
    entries.push_back({"part" + std::to_string(i) + ".xml", std::string(1 << 20, 'a'), true});
  }
  std::string bytes = make_zip(entries);
  const Layout at = layout_of(bytes);
  for (const std::size_t central : at.central) set_u32(bytes, central + 42, at.local[0]);
  ArchiveReadResult result = read_archive(bytes);
  EXPECT_EQ(result.failure, Failure::opening);
  EXPECT_EQ(result.error, "invalid Zip archive: Overlapping entries");
  EXPECT_EQ(result.parts.size(), 0u);

  // Also when the data that an entry claims runs into the next entry.
  bytes = make_zip({{"a.bin", std::string(100, 'x'), false}, {"b.bin", "y", false}});
  set_u32(bytes, layout_of(bytes).central[0] + CENTRAL_COMPRESSED, 101);
  EXPECT_EQ(read_archive(bytes).error, "invalid Zip archive: Overlapping entries");
}

TEST(ParsersReadArchive, ChecksEveryEntryBeforeReadingAnyContent) {
  std::string bytes = make_zip({{"a.xml", "<a/>", true}, {"b.bin", "secret", false}});
  const Layout at = layout_of(bytes);
  bytes[at.central[0] + CENTRAL_CRC] ^= 1;                // the first entry would fail when read...
  set_u16(bytes, at.central[1] + CENTRAL_FLAGS, 0x0001);  // ...but the second is encrypted
  const ArchiveReadResult result = read_archive(bytes);
  EXPECT_EQ(result.failure, Failure::getting_entry);
  EXPECT_EQ(result.error, "Password required to decrypt file");
  EXPECT_EQ(result.parts.size(), 0u);
}

// ---- read_archive: what a good archive gives --------------------------------------------------

TEST(ParsersReadArchive, ReadsDeflatedAndStoredEntriesWithTheirCrc) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const std::string big(3 << 20, 'x');  // large enough for the pre-mapped buffer
  const ArchiveReadResult result = read_archive(make_zip({{"word/document.xml", sample_xml(), true},
                                                          {"word/media/image1.png", png, false},
                                                          {"big.txt", big, true},
                                                          {"empty.xml", "", true},
                                                          {"word/", "", false}}));
  ASSERT_TRUE(result.ok()) << result.error;
  const auto& entries = result.parts.entries();
  ASSERT_EQ(entries.size(), 5u);
  const std::string expected[][2] = {{"word/document.xml", sample_xml()},
                                     {"word/media/image1.png", png},
                                     {"big.txt", big},
                                     {"empty.xml", ""},
                                     {"word/", ""}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i][0]);
    EXPECT_TRUE(entries[i].content == expected[i][1]) << expected[i][0];
    EXPECT_EQ(entries[i].crc32, crc32_of(expected[i][1])) << expected[i][0];
  }
}

TEST(ParsersReadArchive, AcceptsAnEmptyDeflatedEntryWithoutStream) {
  // Some writers give an empty file method 8 and no deflate data at all.
  std::string bytes = one_entry_archive("empty.xml", "", false);
  const Layout at = layout_of(bytes);
  set_u16(bytes, at.central[0] + CENTRAL_METHOD, zip::METHOD_DEFLATED);
  const ArchiveReadResult result = read_archive(bytes);
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_NE(result.parts.find("empty.xml"), nullptr);
  EXPECT_EQ(result.parts.find("empty.xml")->content, "");
}

TEST(ParsersReadArchive, DecodesNames) {
  const struct {
    const char* label;
    std::string raw;
    std::uint16_t flags;
    std::string name;
  } cases[] = {
      {"backslashes become slashes", "word\\media\\image1.png", 0, "word/media/image1.png"},
      {"code page 437 without the UTF-8 flag", "caf\x82 \x9c\xE1\xFF.xml", 0,
       "caf\xC3\xA9 \xC2\xA3\xC3\x9F\xC2\xA0.xml"},
      {"UTF-8 with the flag", "caf\xC3\xA9\\\xE2\x82\xAC.xml", zip::FLAG_UTF8_NAME,
       "caf\xC3\xA9/\xE2\x82\xAC.xml"},
      {"bad UTF-8 becomes U+FFFD",
       "a\xFF"
       "b\xC3"
       "c\xE2\x82",
       zip::FLAG_UTF8_NAME,
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"},
      {"overlong and surrogate sequences", "\xC0\xAF\xED\xA0\x80", zip::FLAG_UTF8_NAME,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string bytes = one_entry_archive(c.raw, "content", false);
    set_u16(bytes, layout_of(bytes).central[0] + CENTRAL_FLAGS, c.flags);
    const ArchiveReadResult result = read_archive(bytes);
    ASSERT_TRUE(result.ok()) << c.label << ": " << result.error;
    ASSERT_EQ(result.parts.size(), 1u) << c.label;
    EXPECT_EQ(result.parts.entries()[0].name, c.name) << c.label;
    EXPECT_EQ(result.parts.entries()[0].content, "content") << c.label;
  }
}

// Regression: an entry stored as "word\document.xml" was looked up again under its "/" name and,
// not being found, silently left out of the package.
TEST(ParsersReadArchive, KeepsEntriesStoredWithBackslashes) {
  const ArchiveReadResult result = read_archive(make_zip(
      {{"[Content_Types].xml", "<Types/>", true}, {"word\\document.xml", sample_xml(), true}}));
  ASSERT_TRUE(result.ok()) << result.error;
  ASSERT_NE(result.parts.find("word/document.xml"), nullptr);
  EXPECT_EQ(result.parts.find("word/document.xml")->content, sample_xml());
}

// Fault: of two entries with one name the last was taken silently, while other readers take the
// first; names that differ only in case name one part of a package too.
TEST(ParsersReadArchive, RefusesTwoEntriesOfOneName) {
  const struct {
    std::vector<std::string> names;
    std::string error;
  } cases[] = {
      {{"a.xml", "b.xml", "a.xml"}, "invalid Zip archive: Two entries are named a.xml"},
      {{"word/document.xml", "word\\document.xml"},
       "invalid Zip archive: Two entries are named word/document.xml"},
      {{"word/document.xml", "Word/Document.XML"},
       "invalid Zip archive: Entries word/document.xml and Word/Document.XML name the same part"},
  };
  for (const auto& c : cases) {
    std::vector<ZipEntrySpec> entries;
    for (const auto& name : c.names) entries.push_back({name, "<a/>", true});
    const ArchiveReadResult result = read_archive(make_zip(entries));
    EXPECT_EQ(result.failure, Failure::opening) << c.error;
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.parts.size(), 0u) << c.error;
  }
}

// Builds a one-entry stored archive the way ZIP64 writers do: 32-bit fields set to their marker
// values, the real ones in the entry's ZIP64 extra field and the ZIP64 end record.
std::string zip64_archive(std::string_view prefix, std::string_view name,
                          std::string_view content) {
  std::string archive(prefix);
  const std::uint64_t local = 0;  // offsets count from the archive's start, after any prefix
  put_u32(archive, zip::LOCAL_HEADER_SIGNATURE);
  put_u16(archive, 45);
  put_u16(archive, 0);
  put_u16(archive, zip::METHOD_STORED);
  put_u32(archive, 0x00210000);
  put_u32(archive, crc32_of(content));
  put_u32(archive, 0xFFFFFFFF);
  put_u32(archive, 0xFFFFFFFF);
  put_u16(archive, static_cast<std::uint16_t>(name.size()));
  put_u16(archive, 20);
  archive += name;
  put_u16(archive, zip::ZIP64_EXTRA_FIELD_ID);
  put_u16(archive, 16);
  put_u64(archive, content.size());
  put_u64(archive, content.size());
  archive += content;
  const std::uint64_t directory = archive.size() - prefix.size();
  put_u32(archive, zip::CENTRAL_HEADER_SIGNATURE);
  put_u16(archive, 0x032D);
  put_u16(archive, 45);
  put_u16(archive, 0);
  put_u16(archive, zip::METHOD_STORED);
  put_u32(archive, 0x00210000);
  put_u32(archive, crc32_of(content));
  put_u32(archive, 0xFFFFFFFF);
  put_u32(archive, 0xFFFFFFFF);
  put_u16(archive, static_cast<std::uint16_t>(name.size()));
  put_u16(archive, 8 + 28);  // an unrelated field first, then the ZIP64 one
  put_u16(archive, 0);
  put_u16(archive, 0);
  put_u16(archive, 0);
  put_u32(archive, 0);
  put_u32(archive, 0xFFFFFFFF);
  archive += name;
  put_u16(archive, 0x5455);
  put_u16(archive, 4);
  put_u32(archive, 0);
  put_u16(archive, zip::ZIP64_EXTRA_FIELD_ID);
  put_u16(archive, 24);
  put_u64(archive, content.size());
  put_u64(archive, content.size());
  put_u64(archive, local);
  const std::uint64_t directory_size = archive.size() - prefix.size() - directory;
  const std::uint64_t record = archive.size() - prefix.size();
  put_u32(archive, zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  put_u64(archive, 44);
  put_u16(archive, 0x032D);
  put_u16(archive, 45);
  put_u32(archive, 0);
  put_u32(archive, 0);
  put_u64(archive, 1);
  put_u64(archive, 1);
  put_u64(archive, directory_size);
  put_u64(archive, directory);
  put_u32(archive, zip::ZIP64_LOCATOR_SIGNATURE);
  put_u32(archive, 0);
  put_u64(archive, record);
  put_u32(archive, 1);
  put_u32(archive, zip::END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  put_u16(archive, 0);
  put_u16(archive, 0);
  put_u16(archive, 0xFFFF);
  put_u16(archive, 0xFFFF);
  put_u32(archive, 0xFFFFFFFF);
  put_u32(archive, 0xFFFFFFFF);
  put_u16(archive, 0);
  return archive;
}

TEST(ParsersReadArchive, ReadsZip64Archives) {
  for (const std::string_view prefix : {"", "#!/bin/sh\nexit 0\n"}) {
    const ArchiveReadResult result =
        read_archive(zip64_archive(prefix, "word/document.xml", "<w:document/>"));
    ASSERT_TRUE(result.ok()) << "prefix " << prefix.size() << ": " << result.error;
    ASSERT_EQ(result.parts.size(), 1u);
    EXPECT_EQ(result.parts.entries()[0].name, "word/document.xml");
    EXPECT_EQ(result.parts.entries()[0].content, "<w:document/>");
  }
}

TEST(ParsersReadArchive, RefusesBadZip64EndRecords) {
  const std::string good = zip64_archive("", "a.xml", "<a/>");
  const std::size_t locator =
      good.size() - zip::END_OF_CENTRAL_DIRECTORY_SIZE - zip::ZIP64_LOCATOR_SIZE;
  const std::size_t record = locator - zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE;
  const auto mutated = [&](const std::function<void(std::string&)>& change) {
    std::string bytes = good;
    change(bytes);
    return bytes;
  };
  const struct {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"record signature missing", mutated([&](auto& b) { b[record] = 'X'; }),
       "invalid Zip archive: Could not find ZIP64 central directory end"},
      {"record offset past the locator",
       mutated([&](auto& b) { set_u32(b, locator + 8, 0x7FFFFFFF); }),
       "invalid Zip archive: File cannot contain ZIP64 central directory end"},
      {"locator on another disk", mutated([&](auto& b) { set_u32(b, locator + 16, 2); }),
       "unsupported Zip archive: Support for multi-disk files is not implemented"},
      {"directory overlapping the record",
       mutated([&](auto& b) { set_u32(b, record + 40, 0x1000); }),
       "invalid Zip archive: Invalid central directory size or offset"},
      {"no locator before marker values", mutated([&](auto& b) { b[locator] = 'X'; }),
       "invalid Zip archive: Invalid zip64 locator digital signature header"},
  };
  for (const auto& c : cases) {
    const ArchiveReadResult result = read_archive(c.bytes);
    EXPECT_EQ(result.failure, Failure::opening) << c.label;
    EXPECT_EQ(result.error, c.error) << c.label;
  }
}

// ---- load_template: the three kinds of failure
// ---------------------------------------------------

TEST(LoadTemplate, ReadsEveryEntryAndLogsWhatItParses) {
  const std::string path = make_temp_dir() + "/template.docx";
  write_file(path, morvane::testing::make_docx({{"word/document.xml", sample_xml()}}));
  PartMap parts;
  const Captured captured = capture([&] { parts = load_template(path); });
  ASSERT_FALSE(captured.stopped) << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::parsers Custom template: " + path + " \n"))
      << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::parsers Parse ZIP " + path + "\n")) << captured.out;
  EXPECT_EQ(parts.size(), 4u);
  ASSERT_NE(parts.find("word/document.xml"), nullptr);
  EXPECT_EQ(parts.find("word/document.xml")->content, sample_xml());
}

TEST(LoadTemplate, ReportsEachKindOfFailureItsOwnWay) {
  const std::string dir = make_temp_dir();
  std::string encrypted = make_zip({{"word/document.xml", sample_xml(), true}});
  set_u16(encrypted, layout_of(encrypted).central[0] + CENTRAL_FLAGS, 1);
  std::string bad_crc = make_zip({{"word\\document.xml", sample_xml(), true}});
  bad_crc[layout_of(bad_crc).central[0] + CENTRAL_CRC] ^= 1;
  write_file(dir + "/data.json", R"({"template": {"replace_texts": []}})");
  write_file(dir + "/encrypted.docx", encrypted);
  write_file(dir + "/bad_crc.docx", bad_crc);

  const Captured not_zip = capture([&] { load_template(dir + "/data.json"); });
  EXPECT_TRUE(not_zip.stopped);
  EXPECT_EQ(not_zip.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(not_zip.out,
                       "ERROR\x1b[0m] morvane::parsers Opening " + dir + "/data.json as ZIP\n"))
      << not_zip.out;
  EXPECT_TRUE(contains(
      not_zip.out,
      "ERROR\x1b[0m] morvane::parsers invalid Zip archive: Could not find central directory end\n"))
      << not_zip.out;

  // An entry that cannot be read at all is named, as one whose content fails is (it used to stop
  // the run with no line saying which entry).
  const Captured locked = capture([&] { load_template(dir + "/encrypted.docx"); });
  EXPECT_TRUE(locked.stopped);
  EXPECT_EQ(locked.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(locked.out, "morvane::parsers Reading ZIP content word/document.xml\n"))
      << locked.out;
  EXPECT_TRUE(contains(locked.out, "morvane::parsers Password required to decrypt file\n"))
      << locked.out;

  const Captured corrupt = capture([&] { load_template(dir + "/bad_crc.docx"); });
  EXPECT_TRUE(corrupt.stopped);
  EXPECT_EQ(corrupt.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(corrupt.out, "morvane::parsers Reading ZIP content word/document.xml\n"))
      << corrupt.out;
  EXPECT_TRUE(contains(corrupt.out, "morvane::parsers Invalid checksum\n")) << corrupt.out;

  const Captured missing = capture([&] { load_template(dir + "/missing.docx"); });
  EXPECT_TRUE(missing.stopped);
  EXPECT_TRUE(contains(missing.out, "morvane::parsers Opening file " + dir + "/missing.docx\n"))
      << missing.out;
}

}  // namespace
}  // namespace morvane
