#pragma once
// Reading the template archive into a PartMap.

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
// "\" in a name turned into "/", each with its verified CRC-32; a name seen twice keeps the last
// content. Every entry is checked (encryption, method, local header) before any content is read.
// Logs nothing.
[[nodiscard]] ArchiveReadResult read_archive(std::string_view bytes);

// Reads the template archive at `path` into a PartMap (logs "Custom template: ", "Parse ZIP ").
// Stops the run, after its error lines, on any failure.
PartMap load_template(const std::string& path);

}  // namespace morvane
