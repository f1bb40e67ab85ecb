#pragma once
// Reading the template archive into a PartMap.

#include <cstdint>
#include <string>
#include <string_view>

#include "package/parts.hpp"

namespace morvane {

// The outcome of reading an archive from memory: the parts, or where it failed and the reader's
// error text. The caller reports each kind of failure differently.
struct ArchiveReadResult {
  enum class Failure : unsigned char {
    none,
    opening,        // the end records or the central directory are unreadable
    getting_entry,  // an entry is encrypted, of an unknown method or has a bad local header
    reading_entry,  // an entry's content is truncated, corrupt or fails its CRC-32
  };
  PartMap parts;  // every entry read (all of them on success)
  Failure failure = Failure::none;
  std::string error;       // the reader's error text; empty on success
  std::string entry_name;  // getting_entry, reading_entry: the name of the entry that failed
  bool ok() const { return failure == Failure::none; }
};

// Reads every entry of the ZIP archive in `bytes` into a PartMap, in central-directory order, each
// "\" in a name turned into "/", each with its verified CRC-32. Two entries whose names differ in
// nothing but ASCII case (or not at all) name one part: such an archive is refused (opening).
// Every entry is checked (encryption, method, local header) before any content is read. The
// entries' contents together may take at most `limit` bytes: the entry that would pass it fails
// (reading_entry) before its content is read. An entry is inflated into memory that grows as its
// data really comes out, never sized from what the archive claims alone. With `with_deflated`, each
// deflated entry's part also gets its deflate stream (a view into `bytes`, which the caller keeps
// as long as the parts). Logs nothing.
[[nodiscard]] ArchiveReadResult read_archive(std::string_view bytes,
                                             std::uint64_t limit = DEFAULT_MAX_PART_SIZE,
                                             bool with_deflated = false);

// The content of a deflate stream, or the reader's error text.
struct InflateResult {
  std::string content;
  std::string error;  // empty on success
};

// Inflates the deflate stream `data`, which should give `size` bytes: with `growing`, into memory
// that grows as the data comes out; else into `size` bytes reserved at once and touched only as
// the data comes out, as read_archive does. For the tests that prove both give the same outcome.
InflateResult inflate_for_testing(std::string_view data, std::uint64_t size, bool growing);

// Reads the template archive at `path` into a PartMap (logs "Custom template: ", "Parse ZIP "),
// its parts together at most `limit` bytes. With `with_deflated`, the map keeps the file's bytes
// and each deflated part its deflate stream, for a compressed save to copy. Stops the run, after
// its error lines, on any failure.
PartMap load_template(const std::string& path, std::uint64_t limit = DEFAULT_MAX_PART_SIZE,
                      bool with_deflated = false);

}  // namespace morvane
