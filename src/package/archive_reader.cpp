#include "package/archive_reader.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/files.hpp"
#include "package/zip_format.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::parsers";

constexpr std::uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;

// Deflate's densest coding spends 2 bits on a 258-byte match, so one input byte yields at most
// 1032 output bytes; the slack covers the block header and the first literal of tiny streams.
constexpr std::uint64_t DEFLATE_MAX_RATIO = 1032;
constexpr std::uint64_t DEFLATE_RATIO_SLACK = 1032;

constexpr std::string_view END_SIGNATURE_BYTES{"PK\x05\x06", 4};
constexpr std::string_view ZIP64_END_SIGNATURE_BYTES{"PK\x06\x06", 4};

constexpr std::string_view PASSWORD_REQUIRED = "Password required to decrypt file";
constexpr std::string_view METHOD_NOT_SUPPORTED = "Compression method not supported";
constexpr std::string_view INVALID_LOCAL_HEADER = "Invalid local file header";
constexpr std::string_view INVALID_CHECKSUM = "Invalid checksum";
constexpr std::string_view CORRUPT_DEFLATE = "corrupt deflate stream";
constexpr std::string_view TRUNCATED_DATA = "failed to fill whole buffer";

std::string invalid_archive(std::string_view detail) {
  return "invalid Zip archive: " + std::string(detail);
}

std::string unsupported_archive(std::string_view detail) {
  return "unsupported Zip archive: " + std::string(detail);
}

// ---- Entry names --------------------------------------------------------------------------------

// Code page 437, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> CP437_HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

std::string decode_cp437(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (const char c : raw) {
    const auto byte = static_cast<unsigned char>(c);
    append_utf8(out, byte < 0x80 ? char32_t{byte} : char32_t{CP437_HIGH[byte - 0x80]});
  }
  return out;
}

// Each ill-formed sequence becomes one U+FFFD: a lead byte with as many of its continuation bytes
// as are valid (the "maximal subpart" rule), or a single stray byte.
std::string decode_utf8_lossy(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t length = utf8_character_length(raw, i);
    if (length != 0) {
      out.append(raw.substr(i, length));
      i += length;
      continue;
    }
    out.append(REPLACEMENT_CHARACTER);
    i += utf8_maximal_subpart(raw, i);
  }
  return out;
}

// Returns the entry name as the package keys it: decoded to UTF-8, "\" turned into "/" (archives
// written on Windows by some tools use it as the separator).
std::string decode_entry_name(std::string_view raw, std::uint16_t flags) {
  std::string name = flags & zip::FLAG_UTF8_NAME ? decode_utf8_lossy(raw) : decode_cp437(raw);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// ---- Archive structure --------------------------------------------------------------------------

// Where the central directory lies, found from the end records.
struct DirectoryLocation {
  std::uint64_t base = 0;   // bytes before the archive proper (such as a stub); stored offsets
                            // count from there
  std::uint64_t start = 0;  // position of the central directory in the bytes
  std::uint64_t count = 0;  // number of entries
  std::string error;        // empty when found
};

DirectoryLocation location_error(std::string error) {
  DirectoryLocation location;
  location.error = std::move(error);
  return location;
}

std::optional<std::uint32_t> u32_at(std::string_view bytes, std::size_t position) {
  if (position > bytes.size()) return std::nullopt;
  return ByteReader(bytes.substr(position)).u32();
}

// The ZIP64 end record sits before its locator; its stated offset may be short by the size of a
// prefix, so the record is searched from there up to the locator.
DirectoryLocation locate_zip64_directory(std::string_view bytes, std::size_t locator_position) {
  ByteReader locator(bytes.substr(locator_position + 4, zip::ZIP64_LOCATOR_SIZE - 4));
  const std::uint32_t record_disk = *locator.u32();
  const std::uint64_t record_offset = *locator.u64();
  const std::uint32_t disks = *locator.u32();
  if (record_disk != 0 || disks > 1) {
    return location_error(unsupported_archive("Support for multi-disk files is not implemented"));
  }
  if (locator_position < zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE ||
      record_offset > locator_position - zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE) {
    return location_error(invalid_archive("File cannot contain ZIP64 central directory end"));
  }
  const std::size_t last_start = locator_position - zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE;
  const std::size_t record_position =
      bytes.substr(0, last_start + 4).find(ZIP64_END_SIGNATURE_BYTES, record_offset);
  if (record_position == std::string_view::npos) {
    return location_error(invalid_archive("Could not find ZIP64 central directory end"));
  }
  ByteReader record(bytes.substr(record_position + 4 + 8 + 2 + 2));  // signature, size, versions
  const std::uint32_t disk = *record.u32();
  const std::uint32_t directory_disk = *record.u32();
  record.skip(8);  // entries on this disk
  const std::uint64_t count = *record.u64();
  const std::uint64_t size = *record.u64();
  const std::uint64_t offset = *record.u64();
  if (disk != directory_disk) {
    return location_error(unsupported_archive("Support for multi-disk files is not implemented"));
  }
  const std::uint64_t base = record_position - record_offset;
  if (offset > record_offset || size > record_offset - offset) {
    return location_error(invalid_archive("Invalid central directory size or offset"));
  }
  return {base, base + offset, count, {}};
}

DirectoryLocation locate_central_directory(std::string_view bytes) {
  if (bytes.size() < zip::END_OF_CENTRAL_DIRECTORY_SIZE) {
    return location_error(invalid_archive("Invalid zip header"));
  }
  // The end record is followed only by a comment of at most 65535 bytes.
  const std::size_t last_start = bytes.size() - zip::END_OF_CENTRAL_DIRECTORY_SIZE;
  const std::size_t first_start = last_start > MAX_U16 ? last_start - MAX_U16 : 0;
  const std::size_t found =
      bytes.substr(first_start, last_start + 4 - first_start).rfind(END_SIGNATURE_BYTES);
  if (found == std::string_view::npos) {
    return location_error(invalid_archive("Could not find central directory end"));
  }
  const std::size_t end_position = first_start + found;
  ByteReader end(bytes.substr(end_position + 4, zip::END_OF_CENTRAL_DIRECTORY_SIZE - 4));
  const std::uint16_t disk = *end.u16();
  const std::uint16_t directory_disk = *end.u16();
  end.skip(2);  // entries on this disk
  const std::uint16_t count = *end.u16();
  const std::uint32_t size = *end.u32();
  const std::uint32_t offset = *end.u32();
  if (disk != directory_disk) {
    return location_error(unsupported_archive("Support for multi-disk files is not implemented"));
  }
  if (end_position >= zip::ZIP64_LOCATOR_SIZE) {
    const std::size_t locator_position = end_position - zip::ZIP64_LOCATOR_SIZE;
    if (u32_at(bytes, locator_position) == zip::ZIP64_LOCATOR_SIGNATURE) {
      return locate_zip64_directory(bytes, locator_position);
    }
  }
  if (end_position < std::uint64_t{size} + offset) {
    const bool points_to_zip64 = count == MAX_U16 || size == MAX_U32 || offset == MAX_U32;
    return location_error(invalid_archive(points_to_zip64
                                              ? "Invalid zip64 locator digital signature header"
                                              : "Invalid central directory size or offset"));
  }
  const std::uint64_t base = end_position - size - offset;
  return {base, base + offset, count, {}};
}

struct CentralEntry {
  std::string name;  // decoded, with "/" separators
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t header_offset = 0;  // from the archive's base
  std::uint64_t data_position = 0;  // in the bytes; known once the local header is read
};

// Takes the 64-bit values that the central header marks as stored in its ZIP64 extra field. A
// missing or short field leaves the marker values, which later checks then refuse.
void apply_zip64_extra(std::string_view extra, CentralEntry& entry) {
  ByteReader fields(extra);
  while (fields.remaining() >= 4) {
    const std::uint16_t id = *fields.u16();
    const std::uint16_t size = *fields.u16();
    const auto data = fields.take(size);
    if (!data) return;
    if (id != zip::ZIP64_EXTRA_FIELD_ID) continue;
    ByteReader values(*data);
    for (std::uint64_t* value :
         {&entry.uncompressed_size, &entry.compressed_size, &entry.header_offset}) {
      if (*value != MAX_U32) continue;
      const auto wide = values.u64();
      if (!wide) return;
      *value = *wide;
    }
    return;
  }
}

struct CentralDirectory {
  std::vector<CentralEntry> entries;
  std::string error;  // empty when read whole
};

CentralDirectory directory_error(std::string error) {
  CentralDirectory directory;
  directory.error = std::move(error);
  return directory;
}

CentralDirectory read_central_directory(std::string_view bytes, const DirectoryLocation& location) {
  if (location.start > bytes.size()) {
    return directory_error(invalid_archive("Invalid central directory size or offset"));
  }
  ByteReader reader(bytes.substr(location.start));
  // The count is only a claim: every header takes at least its fixed size, so a count the bytes
  // cannot hold is refused before anything is sized from it.
  if (location.count > reader.remaining() / zip::CENTRAL_HEADER_SIZE) {
    return directory_error(invalid_archive("Archive header is too large"));
  }
  CentralDirectory directory;
  directory.entries.reserve(location.count);
  const std::string bad_header = invalid_archive("Invalid Central Directory header");
  for (std::uint64_t i = 0; i < location.count; ++i) {
    if (reader.u32() != zip::CENTRAL_HEADER_SIGNATURE) return directory_error(bad_header);
    const auto fixed_fields = reader.take(zip::CENTRAL_HEADER_SIZE - 4);
    if (!fixed_fields) return directory_error(bad_header);
    ByteReader fixed(*fixed_fields);
    CentralEntry entry;
    fixed.skip(4);  // versions
    entry.flags = *fixed.u16();
    entry.method = *fixed.u16();
    fixed.skip(4);  // time and date
    entry.crc32 = *fixed.u32();
    entry.compressed_size = *fixed.u32();
    entry.uncompressed_size = *fixed.u32();
    const std::uint16_t name_size = *fixed.u16();
    const std::uint16_t extra_size = *fixed.u16();
    const std::uint16_t comment_size = *fixed.u16();
    fixed.skip(8);  // disk, internal and external attributes
    entry.header_offset = *fixed.u32();
    const auto raw_name = reader.take(name_size);
    const auto extra = reader.take(extra_size);
    if (!raw_name || !extra || !reader.skip(comment_size)) return directory_error(bad_header);
    apply_zip64_extra(*extra, entry);
    if (entry.method == zip::METHOD_DEFLATED && entry.uncompressed_size > DEFLATE_RATIO_SLACK &&
        (entry.uncompressed_size - DEFLATE_RATIO_SLACK) / DEFLATE_MAX_RATIO >
            entry.compressed_size) {
      return directory_error(
          invalid_archive("Uncompressed size is larger than its compressed data can produce"));
    }
    entry.name = decode_entry_name(*raw_name, entry.flags);
    directory.entries.push_back(std::move(entry));
  }
  return directory;
}

// Checks what must hold before an entry can be read at all and finds where its data starts.
// Returns the error text, or empty.
std::string_view get_entry(std::string_view bytes, std::uint64_t base, CentralEntry& entry) {
  if (entry.flags & (zip::FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) return PASSWORD_REQUIRED;
  if (entry.header_offset > bytes.size() - base) return INVALID_LOCAL_HEADER;
  const std::uint64_t header_position = base + entry.header_offset;
  ByteReader header(bytes.substr(header_position));
  if (header.u32() != zip::LOCAL_HEADER_SIGNATURE || !header.skip(22)) return INVALID_LOCAL_HEADER;
  const auto name_size = header.u16();
  const auto extra_size = header.u16();
  if (!name_size || !extra_size) return INVALID_LOCAL_HEADER;
  entry.data_position = header_position + zip::LOCAL_HEADER_SIZE + *name_size + *extra_size;
  if (entry.method != zip::METHOD_STORED && entry.method != zip::METHOD_DEFLATED) {
    return METHOD_NOT_SUPPORTED;
  }
  return {};
}

// Returns whether two entries share bytes. No writer makes such an archive; it is how a small
// file is made to inflate the same data once per entry, for a size that grows with the square of
// its own.
bool entries_overlap(std::string_view bytes, std::uint64_t base,
                     const std::vector<CentralEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // local header to end of data
  spans.reserve(entries.size());
  for (const CentralEntry& entry : entries) {
    // Data running past the bytes is reported as truncated when the entry is read.
    const std::uint64_t available =
        bytes.size() - std::min<std::uint64_t>(entry.data_position, bytes.size());
    spans.emplace_back(base + entry.header_offset,
                       entry.data_position + std::min(entry.compressed_size, available));
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return true;
  }
  return false;
}

// Returns the error text for two entries of one name, or empty. A package's part names are
// compared without regard to ASCII case, and readers disagree on which of two such entries counts.
std::string duplicate_names(const std::vector<CentralEntry>& entries) {
  std::unordered_map<std::string, std::string_view> seen;
  seen.reserve(entries.size());
  for (const CentralEntry& entry : entries) {
    std::string key = entry.name;
    for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const auto [first, added] = seen.emplace(std::move(key), entry.name);
    if (added) continue;
    if (first->second == entry.name) return invalid_archive("Two entries are named " + entry.name);
    return invalid_archive("Entries " + std::string(first->second) + " and " + entry.name +
                           " name the same part");
  }
  return {};
}

// Returns an empty string with room for a part of `size` bytes, and a little more: placeholders
// filled in place, with values longer than their names, then need no new buffer. Only the first
// `likely` bytes are readied for writing (see reserve_fresh): a size the archive claims is not
// taken for granted.
std::string make_room(std::size_t size, std::size_t likely) {
  std::string buffer;
  reserve_fresh(buffer, likely, size + size / 32 + 64);
  return buffer;
}

struct ContentResult {
  std::string content;
  std::string_view error;  // empty on success
};

using Decompressor =
    std::unique_ptr<libdeflate_decompressor, decltype(&libdeflate_free_decompressor)>;

// Where reserving the size an entry claims fails (a claim past what the system lends), the buffer
// starts at what the data is likely to give and doubles while the stream has more.
constexpr std::uint64_t FIRST_TRY_RATIO = 32;
constexpr std::uint64_t FIRST_TRY_LEAST = 1 << 20;

// Inflates `data` into `size` bytes. The buffer's room for `size` bytes is only reserved: its
// pages are neither cleared nor touched before the stream writes them, so a stream that ends early
// costs the memory it filled, not the size it claimed, and the data is inflated once. With
// `growing` (or where the room cannot be reserved), the buffer instead starts small and doubles
// while the stream has more, up to `size`. The outcome is the one inflating into `size` bytes at
// once gives.
ContentResult inflate(std::string_view data, std::uint64_t size,
                      libdeflate_decompressor* decompressor, bool growing = false) {
  std::uint64_t room = size;
  if (growing) room = std::min(size, std::max(FIRST_TRY_LEAST, data.size() * FIRST_TRY_RATIO));
  for (;;) {
    ContentResult result;
    try {
      result.content = room == size ? make_room(size, std::min(size, data.size() * FIRST_TRY_RATIO))
                                    : std::string();
      resize_for_overwrite(result.content, room);
    } catch (const std::bad_alloc&) {
      if (room != size || growing) throw;
      growing = true;
      room = std::min(size, std::max(FIRST_TRY_LEAST, data.size() * FIRST_TRY_RATIO));
      continue;
    }
    std::size_t produced = 0;
    const libdeflate_result status =
        libdeflate_deflate_decompress(decompressor, data.data(), data.size(), result.content.data(),
                                      result.content.size(), &produced);
    if (status == LIBDEFLATE_INSUFFICIENT_SPACE && room < size) {
      room = std::min(size, room * 2);
      continue;
    }
    if (status != LIBDEFLATE_SUCCESS) return {{}, CORRUPT_DEFLATE};
    if (produced != size) return {{}, TRUNCATED_DATA};
    return result;
  }
}

ContentResult read_content(std::string_view bytes, const CentralEntry& entry,
                           libdeflate_decompressor* decompressor) {
  if (entry.data_position > bytes.size() ||
      entry.compressed_size > bytes.size() - entry.data_position) {
    return {{}, TRUNCATED_DATA};
  }
  const std::string_view data = bytes.substr(entry.data_position, entry.compressed_size);
  ContentResult result;
  if (entry.method == zip::METHOD_STORED) {
    result.content = make_room(data.size(), data.size());
    result.content.assign(data);
  } else if (!data.empty() || entry.uncompressed_size != 0) {  // some writers omit empty streams
    result = inflate(data, entry.uncompressed_size, decompressor);
    if (!result.error.empty()) return result;
  }
  if (crc32_of(result.content) != entry.crc32) return {{}, INVALID_CHECKSUM};
  return result;
}

// Returns the size the entry's content takes once read.
std::uint64_t content_size(const CentralEntry& entry) {
  return entry.method == zip::METHOD_STORED ? entry.compressed_size : entry.uncompressed_size;
}

}  // namespace

ArchiveReadResult read_archive(std::string_view bytes, std::uint64_t limit, bool with_deflated) {
  using Failure = ArchiveReadResult::Failure;
  ArchiveReadResult result;
  const auto fail = [&](Failure failure, std::string_view error) {
    result.failure = failure;
    result.error = std::string(error);
    return std::move(result);
  };

  const DirectoryLocation location = locate_central_directory(bytes);
  if (!location.error.empty()) return fail(Failure::opening, location.error);
  CentralDirectory directory = read_central_directory(bytes, location);
  if (!directory.error.empty()) return fail(Failure::opening, directory.error);
  if (const std::string twice = duplicate_names(directory.entries); !twice.empty()) {
    return fail(Failure::opening, twice);
  }

  // Every entry is checked before any content is read, so an encrypted or unsupported entry stops
  // the load before a single part is kept.
  for (auto& entry : directory.entries) {
    const std::string_view error = get_entry(bytes, location.base, entry);
    if (!error.empty()) {
      result.entry_name = entry.name;
      return fail(Failure::getting_entry, error);
    }
  }
  if (entries_overlap(bytes, location.base, directory.entries)) {
    return fail(Failure::opening, invalid_archive("Overlapping entries"));
  }

  const Decompressor decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) throw std::bad_alloc();
  std::uint64_t total = 0;
  for (auto& entry : directory.entries) {
    if (content_size(entry) > limit - total) {
      result.entry_name = entry.name;
      return fail(Failure::reading_entry, "The template's parts would take more than " +
                                              std::to_string(limit) +
                                              " bytes, the limit (--max-part-size)");
    }
    ContentResult read = read_content(bytes, entry, decompressor.get());
    if (!read.error.empty()) {
      result.entry_name = entry.name;
      return fail(Failure::reading_entry, read.error);
    }
    total += read.content.size();
    const bool deflated = with_deflated && entry.method == zip::METHOD_DEFLATED;
    result.parts.store(
        entry.name, std::move(read.content), entry.crc32,
        deflated ? bytes.substr(entry.data_position, entry.compressed_size) : std::string_view());
  }
  return result;
}

InflateResult inflate_for_testing(std::string_view data, std::uint64_t size, bool growing) {
  const Decompressor decompressor(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!decompressor) throw std::bad_alloc();
  ContentResult result = inflate(data, size, decompressor.get(), growing);
  return {std::move(result.content), std::string(result.error)};
}

PartMap load_template(const std::string& path, std::uint64_t limit, bool with_deflated) {
  if (info_enabled()) {
    log_info(LOG_TARGET, "Custom template: " + path + " ");
    log_info(LOG_TARGET, "Parse ZIP " + path);
  }
  // The file's bytes are released as soon as the parts are out of them, unless the parts keep
  // their deflate streams.
  auto file = std::make_shared<FileBytes>(read_file_bytes(path));
  ArchiveReadResult result = read_archive(file->view(), limit, with_deflated);
  if (with_deflated) {
    result.parts.keep_archive(std::move(file));
  } else {
    file.reset();
  }
  switch (result.failure) {
    case ArchiveReadResult::Failure::none:
      break;
    case ArchiveReadResult::Failure::opening:
      log_error(LOG_TARGET, "Opening " + path + " as ZIP");
      log_error(LOG_TARGET, result.error);
      stop_after_error_lines();
    case ArchiveReadResult::Failure::getting_entry:
    case ArchiveReadResult::Failure::reading_entry:
      log_error(LOG_TARGET, "Reading ZIP content " + result.entry_name);
      log_error(LOG_TARGET, result.error);
      stop_after_error_lines();
  }
  return std::move(result.parts);
}

}  // namespace morvane
