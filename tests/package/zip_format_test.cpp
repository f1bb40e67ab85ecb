/*
 * Tests the ZIP byte helpers: put_u16, put_u32 and put_u64 append fields little-endian, ByteReader
 * reads them back with bounds checks, and crc32_of gives the standard CRC-32.
 */
#include "package/zip_format.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace morvane {
namespace {

// ---- Byte routines ------------------------------------------------------------------------------

TEST(ZipByteReader, ReadsLittleEndianFieldsAndNeverPastTheEnd) {
  std::string bytes;
  put_u16(bytes, 0x0201);
  put_u32(bytes, 0x06050403);
  put_u64(bytes, 0x0E0D0C0B0A090807);
  // Least significant byte first: 0x0201 is written as 0x01 then 0x02.
  EXPECT_EQ(bytes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E"));
  bytes += "xyz";

  ByteReader reader(bytes);
  EXPECT_EQ(reader.u16(), 0x0201);
  EXPECT_EQ(reader.u32(), 0x06050403u);
  EXPECT_EQ(reader.u64(), 0x0E0D0C0B0A090807u);
  EXPECT_EQ(reader.position(), 14u);
  // A read that does not fit fails and leaves the position where it was.
  EXPECT_EQ(reader.u32(), std::nullopt);
  EXPECT_EQ(reader.u64(), std::nullopt);
  EXPECT_EQ(reader.take(4), std::nullopt);
  EXPECT_FALSE(reader.skip(4));
  EXPECT_EQ(reader.remaining(), 3u);
  // The remaining "xy" reads as 0x7978, the first byte being the low one.
  EXPECT_EQ(reader.u16(), 0x7978);
  EXPECT_EQ(reader.take(1), "z");
  EXPECT_EQ(reader.u16(), std::nullopt);
  // Skipping zero bytes succeeds even at the end.
  EXPECT_TRUE(reader.skip(0));
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(ZipCrc32, MatchesTheStandardCheckValue) {
  // 0xCBF43926 is the well-known CRC-32 check value for "123456789"; the empty input gives 0.
  EXPECT_EQ(crc32_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_of(""), 0u);
}

}  // namespace
}  // namespace morvane
