#pragma once
// The ZIP format's fixed values and little-endian fields, shared by the archive reader and writer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

namespace zip {
inline constexpr std::uint32_t LOCAL_HEADER_SIGNATURE = 0x04034B50;
inline constexpr std::uint32_t CENTRAL_HEADER_SIGNATURE = 0x02014B50;
inline constexpr std::uint32_t END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06054B50;
inline constexpr std::uint32_t ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06064B50;
inline constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064B50;
inline constexpr std::size_t LOCAL_HEADER_SIZE = 30;
inline constexpr std::size_t CENTRAL_HEADER_SIZE = 46;
inline constexpr std::size_t END_OF_CENTRAL_DIRECTORY_SIZE = 22;
inline constexpr std::size_t ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE = 56;
inline constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
inline constexpr std::uint16_t ZIP64_EXTRA_FIELD_ID = 0x0001;
inline constexpr std::uint16_t METHOD_STORED = 0;
inline constexpr std::uint16_t METHOD_DEFLATED = 8;
inline constexpr std::uint16_t FLAG_ENCRYPTED = 0x0001;
inline constexpr std::uint16_t FLAG_UTF8_NAME = 0x0800;
}  // namespace zip

// Returns the CRC-32 of `bytes`.
std::uint32_t crc32_of(std::string_view bytes);

// Little-endian field readers over a byte range. Each read checks the bytes left and returns
// nothing when the range is too short.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  std::optional<std::string_view> take(std::size_t count);
  bool skip(std::size_t count);
  std::size_t remaining() const { return bytes_.size() - position_; }
  std::size_t position() const { return position_; }

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// Appends little-endian fields to `out`.
void put_u16(std::string& out, std::uint16_t value);
void put_u32(std::string& out, std::uint32_t value);
void put_u64(std::string& out, std::uint64_t value);

}  // namespace morvane
