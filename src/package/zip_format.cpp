/*
 * Implements the CRC-32 and the little-endian field reading and writing that the ZIP reader and
 * writer share. ByteReader checks the bytes left before each read and moves its position only when
 * the read succeeds. The put_ functions append each field low byte first.
 */
#include "package/zip_format.hpp"

#include <libdeflate.h>

#include "base/bytes.hpp"

namespace morvane {

std::uint32_t crc32_of(std::string_view bytes) {
  // Starting from 0, the checksum of no bytes, gives the plain CRC-32 of `bytes`.
  return libdeflate_crc32(0, bytes.data(), bytes.size());
}

std::optional<std::uint16_t> ByteReader::u16() {
  if (remaining() < 2) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + position_);
  position_ += 2;
  // Low byte first: the bytes 0x34 0x12 read as 0x1234.
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::optional<std::uint32_t> ByteReader::u32() {
  if (remaining() < 4) return std::nullopt;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + position_);
  position_ += 4;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<std::uint64_t> ByteReader::u64() {
  if (remaining() < 8) return std::nullopt;
  // The eight-byte check above covers both halves, so neither u32 read can fail, and each is
  // dereferenced directly.
  const std::uint64_t low = *u32();
  const std::uint64_t high = *u32();
  return low | high << 32;
}

std::optional<std::string_view> ByteReader::take(std::size_t count) {
  if (remaining() < count) return std::nullopt;
  // The view points into the reader's range, so it stays valid only as long as the bytes the
  // reader was given.
  const std::string_view taken = bytes_.substr(position_, count);
  position_ += count;
  return taken;
}

bool ByteReader::skip(std::size_t count) {
  if (remaining() < count) return false;
  position_ += count;
  return true;
}

void put_u16(std::string& out, std::uint16_t value) {
  // A value of 0x1234 appends 0x34 and then 0x12.
  const char bytes[2] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
  out.append(bytes, 2);
}

void put_u32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF),
                         static_cast<char>((value >> 16) & 0xFF), static_cast<char>(value >> 24)};
  out.append(bytes, 4);
}

void put_u64(std::string& out, std::uint64_t value) {
  // The low 32 bits go first and then the high bits, the same order in which u64 reads them back.
  put_u32(out, static_cast<std::uint32_t>(value & MAX_U32));
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace morvane
