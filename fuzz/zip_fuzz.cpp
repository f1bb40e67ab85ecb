// The archive reader on any bytes, as a template file can hold them: it reads the entries or
// returns its error, never reads past the bytes, and never sizes a buffer from a size the bytes
// cannot back (the run's -malloc_limit_mb catches that).

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "package/archive_reader.hpp"
#include "package/zip_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const morvane::ArchiveReadResult result = morvane::read_archive(bytes);
  if (!result.ok()) {
    expect(!result.error.empty(), "a failure carries the reader's text");
    expect(result.parts.size() == 0 ||
               result.failure == morvane::ArchiveReadResult::Failure::reading_entry,
           "no part is kept before every entry was checked");
    return 0;
  }
  std::size_t total = 0;
  for (const auto& entry : result.parts.entries()) {
    expect(entry.crc32 == morvane::crc32_of(entry.content), "a part keeps its verified CRC-32",
           entry.name);
    expect(entry.name.find('\\') == std::string_view::npos, "names use / only", entry.name);
    total += entry.content.size();
  }
  // Deflate cannot expand one byte into more than 1032, whatever the headers claim.
  expect(total <= size * 1032 + 1032 * result.parts.size(), "parts come from the bytes");
  return 0;
}
