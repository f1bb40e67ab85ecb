#include "package/archive_writer.hpp"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/interrupt.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/files.hpp"
#include "package/zip_format.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::zip";

constexpr std::uint16_t VERSION_MADE_BY = 0x032E;  // Unix host, format version 4.6
constexpr std::uint16_t VERSION_NEEDED = 20;
constexpr std::uint16_t VERSION_NEEDED_ZIP64 = 45;
constexpr std::uint16_t DOS_TIME = 0x0000;                 // 00:00:00
constexpr std::uint16_t DOS_DATE = 0x0021;                 // 1980-01-01
constexpr std::uint32_t EXTERNAL_ATTRIBUTES = 0x81ED0000;  // regular file, permissions 0755
constexpr std::uint16_t ZIP64_OFFSET_EXTRA_SIZE = 4 + 8;

// Headers and small parts collect in one reused buffer of about this size; a content at least
// this large is written from the part's own memory, so the archive is never built in memory.
constexpr std::size_t BUFFER_SIZE = 256 * 1024;

[[noreturn]] void stop_with_os_error(std::string_view action, const std::string& path, int error) {
  log_error(LOG_TARGET, std::string(action) + path);
  log_error(LOG_TARGET, os_error_text(error));
  stop_after_error_lines();
}

// The file being written. A temporary file is removed unless it was renamed into place, also when
// a fatal stop passes through, so a failed save never leaves a half-written archive behind. An
// unnamed file (create_unnamed) leaves nothing behind even when the process is killed.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (fd_ >= 0 && !borrowed_) ::close(fd_);
    if (!temporary_path_.empty()) ::unlink(temporary_path_.c_str());
    forget_temporary_file(ticket_);
  }

  // Creates a temporary file beside `target` with `mode`; returns 0 or the error number.
  int create_temporary(const std::string& target, mode_t mode) {
    std::string pattern = target + ".XXXXXX";
    {
      // An interruption between making the file and registering it would leave the file.
      const DeferredInterrupts deferred;
      fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd_ < 0) return errno;
      ticket_ = register_temporary_file(pattern);
    }
    temporary_path_ = std::move(pattern);
    // mkstemp creates with 0600; the output must look as if it had been created normally.
    if (::fchmod(fd_, mode) != 0) return errno;
    return 0;
  }

  // Creates a file without a name in the folder of `target`, which finish() links in as `target`.
  // Returns 0 or the error number: EOPNOTSUPP (or the like) where the system cannot.
  int create_unnamed(const std::string& target) {
    // The file is linked in through its /proc entry, which needs no privilege.
    if (::access(PROC_FD_FOLDER.data(), X_OK) != 0) return EOPNOTSUPP;
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) return errno;
    unnamed_ = true;
    return 0;
  }

  // Opens `path` itself for writing: for outputs that cannot be replaced by a rename (devices,
  // pipes). Returns 0 or the error number.
  int open_in_place(const std::string& path) {
    if (path == STANDARD_STREAM) {
      fd_ = STDOUT_FILENO;
      borrowed_ = true;
      return 0;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    return fd_ < 0 ? errno : 0;
  }

  int fd() const { return fd_; }

  // Has the system start writing what the file holds to the disk, without waiting, where
  // complete() is to flush it (a named temporary file). Only a hint: complete() reports what fails.
  void start_writeback() const {
    if (!temporary_path_.empty()) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }

  // Flushes the bytes of a named temporary file to the disk and closes it; returns 0 or the error
  // number. The bytes reach the disk before the rename does: otherwise a power cut could leave an
  // empty file where the old output was. An unnamed file stays open until commit links it in; the
  // batch that writes such files flushes them all at once (see save_package's callers).
  int complete() {
    if (unnamed_ || borrowed_) return 0;
    const int fd = fd_;
    fd_ = -1;
    if (!temporary_path_.empty() && ::fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    return ::close(fd) != 0 ? errno : 0;
  }

  // Moves the completed file over `target`; returns 0 or the error number.
  int commit(const std::string& target) {
    if (unnamed_) {
      const DeferredInterrupts deferred;  // a rename interrupted after the link would leave it
      const int link_error = link_unnamed(target);
      const int fd = std::exchange(fd_, -1);
      if (::close(fd) != 0 && link_error == 0) return errno;
      return link_error;
    }
    if (temporary_path_.empty()) return 0;
    if (::rename(temporary_path_.c_str(), target.c_str()) != 0) return errno;
    temporary_path_.clear();
    forget_temporary_file(ticket_);
    ticket_ = 0;
    return 0;
  }

 private:
  static constexpr std::string_view PROC_FD_FOLDER = "/proc/self/fd";

  // Links the unnamed file in as `path`; returns 0 or the error number (EEXIST if `path` exists).
  int link_as(const std::string& path) const {
    const std::string self = std::string(PROC_FD_FOLDER) + "/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                            : errno;
  }

  // Gives the unnamed file the name `target`: straight away where the name is free, else under a
  // temporary name that then replaces whatever stands at `target`, once its bytes are on the disk
  // (a power cut must not leave an empty file where an output was).
  int link_unnamed(const std::string& target) {
    const int error = link_as(target);
    if (error != EEXIST) return error;
    if (::fsync(fd_) != 0) return errno;
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, ".%08x", random());
      const std::string temporary = target + suffix;
      const int link_error = link_as(temporary);
      if (link_error == 0) {
        temporary_path_ = temporary;
        break;
      }
      if (link_error != EEXIST || attempt == 100) return link_error;
    }
    if (::rename(temporary_path_.c_str(), target.c_str()) != 0) return errno;
    temporary_path_.clear();
    return 0;
  }

  int fd_ = -1;
  bool unnamed_ = false;        // made by create_unnamed
  bool borrowed_ = false;       // standard output, which stays open
  std::string temporary_path_;  // empty when writing in place or once renamed
  std::size_t ticket_ = 0;      // the temporary file's registration for removal on interruption
};

// Buffered sequential writes that track the archive offset. The first failure is kept in
// `error()` and makes every later call fail.
class ArchiveStream {
 public:
  explicit ArchiveStream(int fd) : fd_(fd) { buffer_.reserve(BUFFER_SIZE); }

  std::string& buffer() { return buffer_; }
  std::uint64_t offset() const { return written_ + buffer_.size(); }
  int error() const { return error_; }

  // Writes what the buffer holds once it is full enough.
  bool maybe_flush() { return buffer_.size() < BUFFER_SIZE || write_out({}); }
  bool flush() { return write_out({}); }

  // Appends `content`: small contents through the buffer, large ones straight from their memory
  // in one gathered write with what is buffered.
  bool append(std::string_view content) {
    if (content.size() < BUFFER_SIZE) {
      buffer_.append(content);
      return maybe_flush();
    }
    return write_out(content);
  }

 private:
  bool write_out(std::string_view content) {
    if (error_ != 0) return false;
    iovec parts[2] = {{buffer_.data(), buffer_.size()},
                      {const_cast<char*>(content.data()), content.size()}};
    iovec* next = parts;
    int count = 2;
    while (count > 0) {
      if (next->iov_len == 0) {
        ++next;
        --count;
        continue;
      }
      const ssize_t done = ::writev(fd_, next, count);
      if (done < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      if (done == 0) {  // cannot happen for a regular file; do not spin if it does
        error_ = EIO;
        return false;
      }
      written_ += static_cast<std::uint64_t>(done);
      auto left = static_cast<std::size_t>(done);
      while (count > 0 && left >= next->iov_len) {
        left -= next->iov_len;
        ++next;
        --count;
      }
      if (count > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + left;
        next->iov_len -= left;
      }
    }
    buffer_.clear();
    return true;
  }

  int fd_;
  std::string buffer_;
  std::uint64_t written_ = 0;
  int error_ = 0;
};

// What the central directory repeats about an entry once its content is written.
struct WrittenEntry {
  std::string_view name;
  std::uint32_t crc32;
  std::uint16_t method;
  std::uint32_t compressed_size;
  std::uint32_t size;
  std::uint64_t header_offset;
};

// Deflates entries at one level, reusing its compressor and buffer from one entry (and, on the
// same thread, one save) to the next.
class Deflater {
 public:
  // Returns the deflater of this thread for `level` (1 to 12).
  static Deflater& for_level(int level) {
    thread_local Deflater deflater;
    if (deflater.level_ != level) {
      deflater.compressor_.reset(libdeflate_alloc_compressor(level));
      if (!deflater.compressor_) throw std::bad_alloc();
      deflater.level_ = level;
    }
    return deflater;
  }

  // Returns `content` deflated; the view lives until the next call on this thread.
  std::string_view deflate(std::string_view content) {
    resize_for_overwrite(buffer_,
                         libdeflate_deflate_compress_bound(compressor_.get(), content.size()));
    const std::size_t size = libdeflate_deflate_compress(
        compressor_.get(), content.data(), content.size(), buffer_.data(), buffer_.size());
    return std::string_view(buffer_).substr(0, size);
  }

 private:
  using Compressor = std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)>;
  Compressor compressor_{nullptr, libdeflate_free_compressor};
  int level_ = 0;
  std::string buffer_;
};

bool needs_utf8_flag(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

// An offset of exactly 0xFFFFFFFF is also moved to the ZIP64 field, since readers take that value
// as "look in the ZIP64 field".
bool header_offset_needs_zip64(std::uint64_t offset) { return offset >= MAX_U32; }

// Appends the fields that the local and the central header share, from "version needed" through
// "extra field length".
void put_common_fields(std::string& out, const WrittenEntry& entry, std::uint16_t extra_size) {
  put_u16(out,
          header_offset_needs_zip64(entry.header_offset) ? VERSION_NEEDED_ZIP64 : VERSION_NEEDED);
  put_u16(out, needs_utf8_flag(entry.name) ? zip::FLAG_UTF8_NAME : 0);
  put_u16(out, entry.method);
  put_u16(out, DOS_TIME);
  put_u16(out, DOS_DATE);
  put_u32(out, entry.crc32);
  put_u32(out, entry.compressed_size);
  put_u32(out, entry.size);
  put_u16(out, static_cast<std::uint16_t>(entry.name.size()));
  put_u16(out, extra_size);
}

// The content is already in memory, so the CRC-32 is known before the header is written; the header
// carries its final values at once and no data descriptor is needed.
void put_local_header(std::string& out, const WrittenEntry& entry) {
  put_u32(out, zip::LOCAL_HEADER_SIGNATURE);
  put_common_fields(out, entry, 0);
  out.append(entry.name);
}

void put_central_header(std::string& out, const WrittenEntry& entry) {
  const bool zip64 = header_offset_needs_zip64(entry.header_offset);
  put_u32(out, zip::CENTRAL_HEADER_SIGNATURE);
  put_u16(out, VERSION_MADE_BY);
  put_common_fields(out, entry, zip64 ? ZIP64_OFFSET_EXTRA_SIZE : 0);
  put_u16(out, 0);  // comment length
  put_u16(out, 0);  // disk number
  put_u16(out, 0);  // internal attributes
  put_u32(out, EXTERNAL_ATTRIBUTES);
  put_u32(out, zip64 ? MAX_U32 : static_cast<std::uint32_t>(entry.header_offset));
  out.append(entry.name);
  if (zip64) {
    put_u16(out, zip::ZIP64_EXTRA_FIELD_ID);
    put_u16(out, 8);
    put_u64(out, entry.header_offset);
  }
}

void put_end_records(std::string& out, std::uint64_t count, std::uint64_t directory_offset,
                     std::uint64_t directory_size) {
  const bool zip64 = count >= MAX_U16 || directory_offset >= MAX_U32 || directory_size >= MAX_U32;
  if (zip64) {
    const std::uint64_t record_offset = directory_offset + directory_size;
    put_u32(out, zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE);
    put_u64(out, zip::ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE - 12);  // size of the rest of the record
    put_u16(out, VERSION_MADE_BY);
    put_u16(out, VERSION_NEEDED_ZIP64);
    put_u32(out, 0);  // this disk
    put_u32(out, 0);  // disk of the central directory
    put_u64(out, count);
    put_u64(out, count);
    put_u64(out, directory_size);
    put_u64(out, directory_offset);
    put_u32(out, zip::ZIP64_LOCATOR_SIGNATURE);
    put_u32(out, 0);  // disk of the ZIP64 end record
    put_u64(out, record_offset);
    put_u32(out, 1);  // number of disks
  }
  put_u32(out, zip::END_OF_CENTRAL_DIRECTORY_SIGNATURE);
  put_u16(out, 0);  // this disk
  put_u16(out, 0);  // disk of the central directory
  const auto short_count = static_cast<std::uint16_t>(count < MAX_U16 ? count : MAX_U16);
  put_u16(out, short_count);
  put_u16(out, short_count);
  put_u32(out, static_cast<std::uint32_t>(directory_size < MAX_U32 ? directory_size : MAX_U32));
  put_u32(out, static_cast<std::uint32_t>(directory_offset < MAX_U32 ? directory_offset : MAX_U32));
  put_u16(out, 0);  // comment length
}

mode_t default_creation_mode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Where the archive really goes. When links are followed, an existing regular file (or the file a
// symbolic link names) is replaced by renaming a complete temporary file over it, and anything else
// that exists, such as a device or a pipe, is written in place, as renaming over it would replace
// the device itself. Otherwise whatever stands at the path is replaced by a new file.
struct OutputTarget {
  std::string path;
  bool replace_by_rename = true;
  mode_t mode = 0;
};

OutputTarget choose_target(const std::string& path, ExistingOutput existing) {
  if (path == STANDARD_STREAM) return {path, false, 0};
  // A replaced output is a new file, whatever stood there.
  if (existing == ExistingOutput::replace) return {path, true, default_creation_mode()};
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {path, true, default_creation_mode()};
  if (!S_ISREG(info.st_mode)) return {path, false, 0};
  // A normal create would fail on a file we may not write; so does this save.
  if (::access(path.c_str(), W_OK) != 0) stop_with_os_error("Creating file ", path, errno);
  OutputTarget target{path, true, static_cast<mode_t>(info.st_mode & 0777)};
  struct stat link_info {};
  if (::lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode)) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      target.path = resolved;
      std::free(resolved);
    }
  }
  return target;
}

}  // namespace

void save_package(const DocxPackage& package, const std::string& path, ExistingOutput existing,
                  const std::function<void()>& before_commit) {
  const OutputTarget target = choose_target(path, existing);
  OutputFile file;
  int create_error = 0;
  if (!target.replace_by_rename) {
    create_error = file.open_in_place(target.path);
  } else if (existing == ExistingOutput::follow) {
    create_error = file.create_temporary(target.path, target.mode);
  } else {
    // A file without a name costs one folder entry instead of three, and nothing of it is left
    // if the process dies.
    create_error = file.create_unnamed(target.path);
    if (create_error == EOPNOTSUPP || create_error == EISDIR || create_error == EINVAL) {
      create_error = file.create_temporary(target.path, target.mode);
    }
  }
  if (create_error != 0) stop_with_os_error("Creating file ", path, create_error);

  ArchiveStream stream(file.fd());
  const auto check = [&](bool ok) {
    if (!ok) stop_with_os_error("Saving file ", path, stream.error());
  };
  std::vector<WrittenEntry> written;
  Deflater* const deflater =
      package.compression > 0 ? &Deflater::for_level(package.compression) : nullptr;
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if (entry.content.size() > MAX_U32) stop_unexpected_error("Large file option has not been set");
    if (entry.name.size() > MAX_U16) stop_unexpected_error("File name is too long for a Zip entry");
    std::string_view data = entry.content;
    std::uint16_t method = zip::METHOD_STORED;
    if (deflater != nullptr) {
      // A part as the template had it keeps the template's deflate stream: the same bytes, not
      // deflated again. Anything deflate cannot make smaller is stored.
      const std::string_view deflated =
          entry.crc32 && !entry.deflated.empty() ? entry.deflated : deflater->deflate(data);
      if (deflated.size() < data.size()) {
        data = deflated;
        method = zip::METHOD_DEFLATED;
      }
    }
    const WrittenEntry header{entry.name,
                              entry.crc32 ? *entry.crc32 : crc32_of(entry.content),
                              method,
                              static_cast<std::uint32_t>(data.size()),
                              static_cast<std::uint32_t>(entry.content.size()),
                              stream.offset()};
    put_local_header(stream.buffer(), header);
    check(stream.append(data));
    written.push_back(header);
  });

  const std::uint64_t directory_offset = stream.offset();
  for (const auto& entry : written) {
    put_central_header(stream.buffer(), entry);
    check(stream.maybe_flush());
  }
  const std::uint64_t directory_size = stream.offset() - directory_offset;
  put_end_records(stream.buffer(), written.size(), directory_offset, directory_size);
  check(stream.flush());

  // The disk starts on the archive now, so that `before_commit` (the check of the parts) runs
  // while it writes and the flush waits only for what is left.
  file.start_writeback();
  if (before_commit) before_commit();
  if (const int error = file.complete(); error != 0)
    stop_with_os_error("Saving file ", path, error);
  if (const int error = file.commit(target.path); error != 0) {
    stop_with_os_error("Saving file ", path, error);
  }
}

}  // namespace morvane
