#include "package/files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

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
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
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

// Opens `path` beneath `root_fd` one name at a time, for a system without openat2: ".." may not
// climb above the root, and every symbolic link is refused. Returns the descriptor, -1 (errno set)
// on a system error, or REFUSED for a path refused.
constexpr int REFUSED = -2;

int open_beneath_by_names(int root_fd, std::string_view path) {
  std::vector<FileDescriptor> folders;  // the way down, each folder open
  folders.emplace_back(::dup(root_fd));
  if (folders.back().get() < 0) return -1;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string name(path.substr(start, last ? std::string_view::npos : slash - start));
    if (name == "..") {
      if (folders.size() == 1) return REFUSED;
      folders.pop_back();
    } else if (!name.empty() && name != ".") {
      const int flags = last ? O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC
                             : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
      const int fd = ::openat(folders.back().get(), name.c_str(), flags);
      if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (::fstatat(folders.back().get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(info.st_mode)) {
          return REFUSED;
        }
        errno = error;
        return -1;
      }
      if (last) return fd;
      folders.emplace_back(fd);
    }
    if (last) return ::openat(folders.back().get(), ".", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    start = slash + 1;
  }
}

}  // namespace

OpenedFile open_beneath(const std::string& root, std::string_view path) {
  const std::string refused = "the path leads outside " + root;
  if (path.starts_with('/')) return {-1, refused};
  const FileDescriptor folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return {-1, os_error_text(errno)};
  const std::string relative(path);
  open_how how{};
  how.flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd = ::syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) {
    fd = open_beneath_by_names(folder.get(), path);
    if (fd == REFUSED) return {-1, refused};
  } else if (fd < 0 && (errno == EXDEV || errno == ELOOP)) {
    return {-1, refused};
  }
  if (fd < 0) return {-1, os_error_text(errno)};
  return {static_cast<int>(fd), {}};
}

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
