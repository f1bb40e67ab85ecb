#pragma once
// Reading whole files into memory.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// The path that names standard input where a file is read, and standard output where one is
// written.
inline constexpr std::string_view STANDARD_STREAM = "-";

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

  std::string_view view() const {
    return mapped_ ? std::string_view(mapped_, mapped_size_) : owned_;
  }

 private:
  friend FileBytes read_file_bytes(const std::string& path);
  void release_mapping();

  std::string owned_;
  const char* mapped_ = nullptr;  // memory mapped for the bytes of a regular file, or nullptr
  std::size_t mapped_size_ = 0;   // bytes read into it
  std::size_t mapped_capacity_ = 0;
};

// Returns the whole content of the file at `path` (STANDARD_STREAM: standard input, to its end).
// If it cannot be opened, logs "Opening file " + path and the system's error text, and stops the
// run; if it cannot be read (a folder, an I/O error), logs "Reading file " + path and the system's
// error text, and stops the run.
FileBytes read_file_bytes(const std::string& path);

// A file opened for reading, or why it could not be.
struct OpenedFile {
  int fd = -1;        // to be closed by the caller
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Returns the file at `path` opened for reading (not blocking on a pipe) from the folder `root`,
// never leaving it: `path` must be relative, and neither ".." nor a symbolic link on the way may
// lead out of `root` (it is opened with openat2 and RESOLVE_BENEATH; where the system has no
// openat2, every symbolic link is refused). Such a path fails with the error "the path leads
// outside " + root, the same whatever lies outside, so the error tells nothing about it; other
// errors are the system's error texts (about what lies inside `root`).
OpenedFile open_beneath(const std::string& root, std::string_view path);

}  // namespace morvane
