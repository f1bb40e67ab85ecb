#pragma once
// Reading input: whole files, data files, and the template archive into a PartMap.

#include <cstddef>
#include <string>
#include <string_view>

#include "json.hpp"
#include "structures.hpp"

namespace morvane {

// A file's whole content, held in memory for as long as the object lives.
class FileBytes {
 public:
  FileBytes() = default;
  explicit FileBytes(std::string bytes) : owned_(std::move(bytes)) {}
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  std::string_view view() const { return mapped_ ? std::string_view(mapped_, mapped_size_) : owned_; }

 private:
  friend FileBytes read_file_bytes(const std::string& path);
  std::string owned_;
  const char* mapped_ = nullptr;  // a read-only mapping of a regular file, or nullptr
  std::size_t mapped_size_ = 0;
};

// Returns the whole content of the file at `path`. If it cannot be opened, logs "Opening file " +
// path and the system's error text, and stops the run.
FileBytes read_file_bytes(const std::string& path);

// Reads and parses the data file at `path` (logs "Parse JSON: " + path). Stops the run, after its
// error lines, if the file cannot be opened, is not UTF-8 or is not JSON.
JsonValue load_data_file(const std::string& path);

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
  std::string entry_name;  // reading_entry: the name of the entry that failed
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
