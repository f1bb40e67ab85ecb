#include "package/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::parsers";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads until end of file. A read error ends the content there, unreported.
std::string read_all(int fd, std::size_t expected_size) {
  std::string content;
  content.reserve(expected_size);
  char chunk[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return content;
    content.append(chunk, static_cast<std::size_t>(count));
  }
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_size_);
}

FileBytes read_file_bytes(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    log_error(LOG_TARGET, "Opening file " + path);
    log_error(LOG_TARGET, os_error_text(error));
    stop_after_error_lines();
  }
  struct stat info {};
  const bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  const std::size_t size = regular ? static_cast<std::size_t>(info.st_size) : 0;
  // Mapping is far cheaper than copying into fresh heap memory. Pipes, devices and empty files
  // (which cannot be mapped) are read.
  if (size > 0) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, file.get(), 0);
    if (mapped != MAP_FAILED) {
      FileBytes bytes;
      bytes.mapped_ = static_cast<const char*>(mapped);
      bytes.mapped_size_ = size;
      return bytes;
    }
  }
  return FileBytes(read_all(file.get(), size));
}

}  // namespace morvane
