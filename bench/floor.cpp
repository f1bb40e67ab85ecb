// The floor of a whole-program fill: read a template, inflate every entry into memory, then write
// a stored archive of a given size from memory, durably, as the program writes its output (a
// temporary file beside the output, flushed to the disk, renamed over it). No parsing, no
// checking, no filling: what no fill of that template into that output can go below.
//
//   floor TEMPLATE OUTPUT_SIZE OUTPUT
//
// Built on its own by bench/compare.sh (g++ -O2 floor.cpp -ldeflate), so that it serves any two
// versions of the program.

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::uint32_t u32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

// Memory for `size` bytes that is neither cleared nor touched before it is written, backed by huge
// pages where the system gives them on advice: as the program readies its large parts.
char* fresh_memory(std::size_t size) {
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) fail("mmap");
  madvise(block, size, MADV_HUGEPAGE);
  return static_cast<char*>(block);
}

std::string read_file(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path);
  struct stat info {};
  fstat(fd, &info);
  std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = read(fd, bytes.data() + done, bytes.size() - done);
    if (count <= 0) fail("read");
    done += static_cast<std::size_t>(count);
  }
  close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: floor TEMPLATE OUTPUT_SIZE OUTPUT\n");
    return 2;
  }
  const std::string archive = read_file(argv[1]);
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  std::size_t end = archive.size() - 22;
  while (u32(bytes + end) != 0x06054B50) --end;
  const std::uint16_t count = u16(bytes + end + 10);
  std::size_t central = u32(bytes + end + 16);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::vector<std::string_view> parts;
  std::size_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    const unsigned char* header = bytes + central;
    const std::uint16_t method = u16(header + 10);
    const std::uint32_t compressed = u32(header + 20), size = u32(header + 24);
    const std::size_t local = u32(header + 42);
    const std::size_t data = local + 30 + u16(bytes + local + 26) + u16(bytes + local + 28);
    char* const content = fresh_memory(size);
    if (method == 0) {
      std::memcpy(content, bytes + data, size);
    } else if (libdeflate_deflate_decompress(decompressor, bytes + data, compressed, content, size,
                                             nullptr) != LIBDEFLATE_SUCCESS) {
      fail("inflate");
    }
    total += size;
    parts.emplace_back(content, size);
    central += 46 + u16(header + 28) + u16(header + 30) + u16(header + 32);
  }
  libdeflate_free_decompressor(decompressor);
  // The output's bytes: the parts repeated or cut to the size asked for.
  const std::size_t output_size = std::strtoull(argv[2], nullptr, 10);
  std::string temporary = std::string(argv[3]) + ".XXXXXX";
  const int out = mkostemp(temporary.data(), O_CLOEXEC);
  if (out < 0) fail("mkostemp");
  std::size_t written = 0;
  while (written < output_size && total > 0) {
    for (const std::string_view part : parts) {
      const std::size_t size = std::min(part.size(), output_size - written);
      if (size > 0 && write(out, part.data(), size) != static_cast<ssize_t>(size)) fail("write");
      written += size;
    }
  }
  if (fsync(out) != 0 || close(out) != 0) fail("fsync");
  if (rename(temporary.c_str(), argv[3]) != 0) fail("rename");
  return 0;
}
