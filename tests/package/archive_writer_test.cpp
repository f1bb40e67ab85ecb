/*
 * Tests save_package by reading back the exact bytes it writes and by checking where those bytes
 * end up on disk. ByteReader walks the archive in file order, so each expectation consumes exactly
 * one field: the local headers first, then the central directory, then the end records. The tests
 * cover a template loaded with deflated entries and saved back over itself, and the ZIP64 end
 * records once the entry count passes the 16-bit fields. They also cover file modes, symlinks,
 * FIFOs and failed saves. Tests that change process-wide state (umask, RLIMIT_FSIZE, the SIGXFSZ
 * handler) restore it right after the save call.
 */
#include "package/archive_writer.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/stop.hpp"
#include "package/archive_reader.hpp"
#include "package/parts.hpp"
#include "package/zip_format.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using morvane::testing::make_temp_dir;
using morvane::testing::make_zip;
using morvane::testing::read_file;
using morvane::testing::read_zip;
using morvane::testing::write_file;
using testing::capture;
using testing::Captured;
using testing::contains;

// Lists the names in one directory level, sorted so a comparison does not depend on iteration
// order; tests use it to show that no extra or temporary file was left beside the output.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The fixed seed gives the same bytes for the same size on every run, so failures reproduce; the
// content includes NUL and high bytes, which exercises binary handling.
std::string random_bytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  // Each 32-bit generator output is cut to its low byte by the char cast.
  for (auto& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// ---- save_package: the archive's bytes ----------------------------------------------------------

// The fields of one entry as the archive must hold them.
struct ExpectedEntry {
  std::string name;
  std::string content;
  // General-purpose bit flags that both the local and the central header must carry:
  // zip::FLAG_UTF8_NAME for the name with non-ASCII bytes, 0 for the others.
  std::uint16_t flags;
};

// Reads one local header plus its name and data from the reader's current position, leaving the
// reader at the next entry; every entry is expected as stored, so both size fields equal the
// content size and the raw content follows the name.
void expect_local_entry(ByteReader& reader, const ExpectedEntry& entry) {
  SCOPED_TRACE("local entry " + entry.name);
  EXPECT_EQ(reader.u32(), zip::LOCAL_HEADER_SIGNATURE);
  EXPECT_EQ(reader.u16(), 20);  // version needed
  EXPECT_EQ(reader.u16(), entry.flags);
  EXPECT_EQ(reader.u16(), zip::METHOD_STORED);
  EXPECT_EQ(reader.u16(), 0x0000);  // time
  EXPECT_EQ(reader.u16(), 0x0021);  // date 1980-01-01
  EXPECT_EQ(reader.u32(), crc32_of(entry.content));
  EXPECT_EQ(reader.u32(), entry.content.size());
  EXPECT_EQ(reader.u32(), entry.content.size());
  EXPECT_EQ(reader.u16(), entry.name.size());
  EXPECT_EQ(reader.u16(), 0);  // extra field length
  EXPECT_EQ(reader.take(entry.name.size()), entry.name);
  EXPECT_EQ(reader.take(entry.content.size()), entry.content);
}

// Checks one central directory record; offset is the position of that entry's local header, as
// recorded while walking the local entries, so a record pointing anywhere else fails.
void expect_central_entry(ByteReader& reader, const ExpectedEntry& entry, std::uint32_t offset) {
  SCOPED_TRACE("central entry " + entry.name);
  EXPECT_EQ(reader.u32(), zip::CENTRAL_HEADER_SIGNATURE);
  EXPECT_EQ(reader.u16(), 0x032E);  // made by: Unix, 4.6
  EXPECT_EQ(reader.u16(), 20);
  EXPECT_EQ(reader.u16(), entry.flags);
  EXPECT_EQ(reader.u16(), zip::METHOD_STORED);
  EXPECT_EQ(reader.u16(), 0x0000);
  EXPECT_EQ(reader.u16(), 0x0021);
  EXPECT_EQ(reader.u32(), crc32_of(entry.content));
  EXPECT_EQ(reader.u32(), entry.content.size());
  EXPECT_EQ(reader.u32(), entry.content.size());
  EXPECT_EQ(reader.u16(), entry.name.size());
  EXPECT_EQ(reader.u16(), 0);  // extra field length
  EXPECT_EQ(reader.u16(), 0);  // comment length
  EXPECT_EQ(reader.u16(), 0);  // disk number
  EXPECT_EQ(reader.u16(), 0);  // internal attributes
  EXPECT_EQ(reader.u32(), 0x81ED0000u);
  EXPECT_EQ(reader.u32(), offset);
  EXPECT_EQ(reader.take(entry.name.size()), entry.name);
}

// The entries cover an empty directory entry, a name that needs the UTF-8 flag, and a 600 KiB
// binary part, and they must appear in the archive in the order they were stored.
TEST(SaveArchive, WritesEveryFieldAsListed) {
  const std::vector<ExpectedEntry> expected = {
      {"[Content_Types].xml", "<Types/>", 0},
      {"word/document.xml", "<w:document>caf\xC3\xA9</w:document>", 0},
      {"word/m\xC3\xA9"
       "dia/image1.png",
       random_bytes(300), zip::FLAG_UTF8_NAME},
      {"word/", "", 0},
      {"big.bin", random_bytes(600 * 1024), 0},  // written from its own memory, not the buffer
      {"docProps/app.xml", "<Properties/>", 0},
  };
  // The precomputed CRC is passed only when the name has an even byte count: "docProps/app.xml"
  // (16) and the media name (22 bytes, since the accented letter takes two) pass one, while
  // "[Content_Types].xml" (19) passes none, so both paths must give the same header CRC.
  DocxPackage package;
  for (const auto& entry : expected) {
    // A known CRC-32 is reused; an unknown one is computed.
    const bool known = entry.name.size() % 2 == 0;
    package.parts.store(entry.name, entry.content,
                        known ? std::optional(crc32_of(entry.content)) : std::nullopt);
  }
  const std::string path = make_temp_dir() + "/out.docx";
  save_package(package, path);

  const std::string archive = read_file(path);
  ByteReader reader(archive);
  // Holds each local header's start position, which the matching central record must repeat.
  std::vector<std::uint32_t> offsets;
  for (const auto& entry : expected) {
    offsets.push_back(static_cast<std::uint32_t>(reader.position()));
    expect_local_entry(reader, entry);
  }
  // The directory must begin right after the last entry's data, with no data descriptor or padding
  // in between.
  const auto directory_offset = static_cast<std::uint32_t>(reader.position());
  for (std::size_t i = 0; i < expected.size(); ++i)
    expect_central_entry(reader, expected[i], offsets[i]);
  const auto directory_size = static_cast<std::uint32_t>(reader.position() - directory_offset);
  // End record: the two disk numbers are 0, the two entry counts equal the number of entries, and
  // then come the directory size and offset; remaining() being 0 proves that nothing trails the
  // record.
  EXPECT_EQ(reader.u32(), zip::END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  EXPECT_EQ(reader.u16(), 0);
  EXPECT_EQ(reader.u16(), 0);
  EXPECT_EQ(reader.u16(), expected.size());
  EXPECT_EQ(reader.u16(), expected.size());
  EXPECT_EQ(reader.u32(), directory_size);
  EXPECT_EQ(reader.u32(), directory_offset);
  EXPECT_EQ(reader.u16(), 0);  // comment length
  EXPECT_EQ(reader.remaining(), 0u);
}

// The third make_zip field marks an entry as deflated; after a load and a save every entry must
// come back with identical content but written stored.
TEST(SaveArchive, RoundTripsDeflatedAndStoredEntriesAsStored) {
  const std::string png = random_bytes(70000);
  const std::string xml = "<w:document>" + std::string(400000, 'x') + "</w:document>";
  const std::string dir = make_temp_dir();
  // Saving over the template itself: it was read whole before the save begins.
  const std::string path = dir + "/template.docx";
  // The backslash in the document name is expected back as "word/document.xml", so loading turns
  // it into a forward slash.
  write_file(path, make_zip({{"[Content_Types].xml", "<Types/>", true},
                             {"word\\document.xml", xml, true},
                             {"word/media/image1.png", png, false},
                             {"word/", "", false}}));
  DocxPackage package;
  package.parts = load_template(path);
  // The same path is read and then overwritten, which only works because load_template has
  // finished reading before the save starts.
  save_package(package, path);

  const std::string saved = read_file(path);
  const std::map<std::string, std::string> expected = {{"[Content_Types].xml", "<Types/>"},
                                                       {"word/document.xml", xml},
                                                       {"word/media/image1.png", png},
                                                       {"word/", ""}};
  EXPECT_TRUE(read_zip(saved) == expected);
  // Every entry is stored: each local header says method 0 and is followed by the content itself.
  ByteReader reader(saved);
  // One local header per entry; names are looked up in the map, so this loop assumes no particular
  // entry order.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(reader.u32(), zip::LOCAL_HEADER_SIGNATURE);
    // Skips the version-needed and flag fields.
    reader.skip(4);
    EXPECT_EQ(reader.u16(), zip::METHOD_STORED);
    reader.skip(8);  // time, date, CRC-32
    // Compressed size; for a stored entry the uncompressed size that follows must be equal.
    const std::uint32_t size = *reader.u32();
    EXPECT_EQ(reader.u32(), size);
    const std::uint16_t name_size = *reader.u16();
    reader.skip(2);
    const std::string name(*reader.take(name_size));
    EXPECT_TRUE(reader.take(size) == expected.at(name)) << name;
  }
  // Only the output remains in the directory after it has replaced the template.
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"template.docx"});
}

// 70000 entries exceed 65535, the largest count the classic end record can hold; the three records
// are located by working back from the end of the file using their fixed sizes.
TEST(SaveArchive, WritesZip64EndRecordsPastTheEntryLimit) {
  constexpr std::size_t COUNT = 70000;
  DocxPackage package;
  for (std::size_t i = 0; i < COUNT; ++i) package.parts.store("e/" + std::to_string(i), "");
  const std::string path = make_temp_dir() + "/many.zip";
  save_package(package, path);
  const std::string archive = read_file(path);

  const std::size_t end = archive.size() - zip::END_OF_CENTRAL_DIRECTORY_SIZE;
  const std::size_t locator = end - zip::ZIP64_LOCATOR_SIZE;
  const std::size_t record = locator - zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE;
  ByteReader end_record(std::string_view(archive).substr(end));
  EXPECT_EQ(end_record.u32(), zip::END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  // Skips the two disk numbers; both 16-bit counts must then read 0xFFFF, sending readers to the
  // ZIP64 record.
  end_record.skip(4);
  EXPECT_EQ(end_record.u16(), 0xFFFF);
  EXPECT_EQ(end_record.u16(), 0xFFFF);
  ByteReader locator_record(std::string_view(archive).substr(locator));
  EXPECT_EQ(locator_record.u32(), zip::ZIP64_LOCATOR_SIGNATURE);
  // Locator fields: the disk that holds the ZIP64 record (0), that record's absolute offset, and a
  // total of 1 disk.
  EXPECT_EQ(locator_record.u32(), 0u);
  EXPECT_EQ(locator_record.u64(), record);
  EXPECT_EQ(locator_record.u32(), 1u);
  ByteReader zip64_record(std::string_view(archive).substr(record));
  EXPECT_EQ(zip64_record.u32(), zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  // The record size counts the bytes after the signature and this size field; 44 means the fixed
  // fields only, with no extensible data.
  EXPECT_EQ(zip64_record.u64(), 44u);
  zip64_record.skip(4 + 8);  // versions, disks
  EXPECT_EQ(zip64_record.u64(), COUNT);
  EXPECT_EQ(zip64_record.u64(), COUNT);

  // Reading the archive back shows that read_archive follows the ZIP64 records and keeps every
  // entry in stored order, down to the last name.
  const ArchiveReadResult result = read_archive(archive);
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.parts.size(), COUNT);
  EXPECT_EQ(result.parts.entries().back().name, "e/" + std::to_string(COUNT - 1));
}

// ---- save_package: where the archive goes and how failures leave the disk ----------------------

TEST(SaveArchive, GivesANewFileTheUsualModeAndKeepsAnExistingOne) {
  const std::string dir = make_temp_dir();
  DocxPackage package;
  package.parts.store("a.xml", "<a/>");

  // With mask 027 the new file is expected to be 0640, so its mode passes through the process
  // umask; the old mask is restored at once so later tests are unaffected.
  const mode_t old_mask = ::umask(027);
  save_package(package, dir + "/new.docx");
  ::umask(old_mask);
  struct stat info {};
  ASSERT_EQ(::stat((dir + "/new.docx").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);

  // 0604 is a mode a fresh save would not produce here, so finding it again after the save shows
  // that the existing file's mode was carried over while its content was replaced.
  write_file(dir + "/existing.docx", "old");
  ::chmod((dir + "/existing.docx").c_str(), 0604);
  save_package(package, dir + "/existing.docx");
  ASSERT_EQ(::stat((dir + "/existing.docx").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0604u);
  EXPECT_EQ(read_zip(read_file(dir + "/existing.docx")).at("a.xml"), "<a/>");
}

// Saving through a symlink must replace the target's content while the link stays a link, and it
// must leave no stray file in the target's directory.
TEST(SaveArchive, WritesThroughLinksAndIntoPipes) {
  const std::string dir = make_temp_dir();
  DocxPackage package;
  package.parts.store("a.xml", "<a/>");

  std::filesystem::create_directory(dir + "/real");
  write_file(dir + "/real/target.docx", "old");
  std::filesystem::create_symlink(dir + "/real/target.docx", dir + "/link.docx");
  save_package(package, dir + "/link.docx");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.docx"));
  EXPECT_EQ(read_zip(read_file(dir + "/real/target.docx")).at("a.xml"), "<a/>");
  EXPECT_EQ(files_in(dir + "/real"), std::vector<std::string>{"target.docx"});

  // A pipe (like a device) cannot be replaced by renaming a file over it: it is written in place.
  const std::string fifo = dir + "/pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // The reader thread starts before the save because opening a FIFO for writing blocks until a
  // reader opens it; join waits for the reader to see end of file.
  std::thread reader([&] { received = read_file(fifo); });
  save_package(package, fifo);
  reader.join();
  EXPECT_EQ(read_zip(received).at("a.xml"), "<a/>");
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// A missing parent directory makes save_package stop; the log names the failed step with the path,
// then the OS error text and number.
TEST(SaveArchive, StopsWhenTheOutputCannotBeCreated) {
  const std::string path = make_temp_dir() + "/no/such/dir/out.docx";
  DocxPackage package;
  package.parts.store("a.xml", "<a/>");
  const Captured captured = capture([&] { save_package(package, path); });
  EXPECT_TRUE(captured.stopped);
  EXPECT_EQ(captured.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(captured.out, "ERROR\x1b[0m] morvane::zip Creating file " + path + "\n"))
      << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::zip No such file or directory (os error 2)\n"))
      << captured.out;
}

// Regression: a failed save used to truncate the output first and leave it half written, which
// destroyed the template when the output was the template itself.
TEST(SaveArchive, AFailedWriteLeavesTheExistingOutputUntouched) {
  // A 100000-byte part cannot fit under a 50000-byte file size limit, so the save fails partway
  // through writing.
  const std::string dir = make_temp_dir();
  const std::string path = dir + "/out.docx";
  write_file(path, "the previous output");
  DocxPackage package;
  package.parts.store("big.bin", random_bytes(100000));

  // Writes past the file size limit fail with EFBIG once the signal is ignored.
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The signal is ignored before the limit is lowered, since its default action would end the test
  // process instead of letting the write fail.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered, which leaves room to raise it back to old_limit afterwards.
  rlimit small = old_limit;
  small.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const Captured captured = capture([&] { save_package(package, path); });
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);

  EXPECT_TRUE(captured.stopped);
  EXPECT_TRUE(contains(captured.out, "ERROR\x1b[0m] morvane::zip Saving file " + path + "\n"))
      << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::zip File too large (os error 27)\n"))
      << captured.out;
  // After the failed save the old content is intact and no partial or temporary file is left in
  // the directory.
  EXPECT_EQ(read_file(path), "the previous output");
  EXPECT_EQ(files_in(dir), std::vector<std::string>{"out.docx"});
}

}  // namespace
}  // namespace morvane
