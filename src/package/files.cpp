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
  // Owns `fd` unless it is standard input.
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ > STDIN_FILENO) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void stop_reading(const std::string& path, int error) {
  log_error(LOG_TARGET, "Reading file " + path);
  log_error(LOG_TARGET, os_error_text(error));
  stop_after_error_lines();
}

// Reads into `buffer` until it is full or the file ends; returns the bytes read. Stops the run on
// a read error: what was read so far is not the file.
std::size_t read_into(int fd, const std::string& path, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t count = ::read(fd, buffer + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) stop_reading(path, errno);
    if (count == 0) break;
    done += static_cast<std::size_t>(count);
  }
  return done;
}

// Appends the rest of the file to `content`.
void read_rest(int fd, const std::string& path, std::string& content) {
  char chunk[64 * 1024];
  for (;;) {
    const std::size_t count = read_into(fd, path, chunk, sizeof chunk);
    content.append(chunk, count);
    if (count < sizeof chunk) return;
  }
}

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : owned_(std::move(other.owned_)),
      mapped_(std::exchange(other.mapped_, nullptr)),
      mapped_size_(std::exchange(other.mapped_size_, 0)),
      mapped_capacity_(std::exchange(other.mapped_capacity_, 0)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
  if (this != &other) {
    release_mapping();
    owned_ = std::move(other.owned_);
    mapped_ = std::exchange(other.mapped_, nullptr);
    mapped_size_ = std::exchange(other.mapped_size_, 0);
    mapped_capacity_ = std::exchange(other.mapped_capacity_, 0);
  }
  return *this;
}

FileBytes::~FileBytes() { release_mapping(); }

void FileBytes::release_mapping() {
  if (mapped_ != nullptr) ::munmap(const_cast<char*>(mapped_), mapped_capacity_);
  mapped_ = nullptr;
  mapped_size_ = mapped_capacity_ = 0;
}

FileBytes read_file_bytes(const std::string& path) {
  const FileDescriptor file(path == STANDARD_STREAM ? STDIN_FILENO
                                                    : ::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    const int error = errno;
    log_error(LOG_TARGET, "Opening file " + path);
    log_error(LOG_TARGET, os_error_text(error));
    stop_after_error_lines();
  }
  struct stat info {};
  const bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
  const std::size_t size = regular ? static_cast<std::size_t>(info.st_size) : 0;
  // The file is read, not mapped: a mapping of a file that another process truncates meanwhile
  // ends the program on the next access. The bytes go to memory mapped and populated in one call,
  // which costs a fraction of the page faults of fresh heap memory. One byte of room more tells
  // whether the file grew since it was measured.
  FileBytes bytes;
  if (size > 0) {
    const std::size_t room = size + 1;
    void* block = ::mmap(nullptr, room, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block != MAP_FAILED) {
      bytes.mapped_ = static_cast<const char*>(block);
      bytes.mapped_capacity_ = room;
      bytes.mapped_size_ = read_into(file.get(), path, static_cast<char*>(block), room);
      if (bytes.mapped_size_ < room) return bytes;
      bytes.owned_.assign(bytes.mapped_, bytes.mapped_size_);
      bytes.release_mapping();
    }
  }
  read_rest(file.get(), path, bytes.owned_);
  return bytes;
}

}  // namespace morvane
