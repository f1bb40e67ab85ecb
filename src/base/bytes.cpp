/*
 * Holds the byte helpers: UTF-8 checks, ASCII case-insensitive compares, one-pass text
 * replacement, buffer preparation for large texts, and base64 decoding. All UTF-8 checks go
 * through one prefix reader. The character length and the maximal subpart are two views of its
 * result, and the validator calls the character length after skipping ASCII eight bytes at a time.
 * reserve_fresh and resize_for_overwrite only size or advise a string's memory and leave the bytes
 * to the caller. The only shared state is the huge-page answer, which is read from the kernel once
 * and then reused.
 */
#include "base/bytes.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace morvane {
namespace {

// Buffers from this size on are advised before they are written.
constexpr std::size_t ADVICE_THRESHOLD = 1 << 20;
// 2 MiB. The advised range is rounded inward to multiples of it.
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

// Returns whether memory advised with MADV_HUGEPAGE gets transparent huge pages.
bool huge_pages_on_advice() {
  // Computed on the first call only, so later calls do not open the file again.
  static const bool available = [] {
    const int fd = ::open("/sys/kernel/mm/transparent_hugepage/enabled", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[128];
    // The kernel marks the active mode in brackets, such as "always [madvise] never". A bracketed
    // "never", an empty read or a failed read gives false.
    const ssize_t count = ::read(fd, text, sizeof text);
    ::close(fd);
    if (count <= 0) return false;
    const std::string_view mode(text, static_cast<std::size_t>(count));
    return mode.find("[always]") != mode.npos || mode.find("[madvise]") != mode.npos;
  }();
  return available;
}

}  // namespace

std::string os_error_text(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Example: U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

namespace {

struct Utf8Prefix {
  std::size_t length;  // bytes of the longest prefix that can begin a well-formed character
  bool complete;       // whether that prefix is a whole character
};

// Reads the character at `text[at]` as far as it is well-formed.
Utf8Prefix read_utf8_prefix(std::string_view text, std::size_t at) {
  const auto byte_at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte_at(at);
  if (lead < 0x80) return {1, true};
  std::size_t continuation = 0;
  // Only the first continuation byte has a narrowed range. For example, after 0xE0 a 0x80 is out
  // of range, so "\xE0\x80" gives {1, false}.
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the first continuation byte
  // Leads 0xC0 and 0xC1 could only start overlong forms, and leads from 0xF5 up would exceed
  // U+10FFFF, so both fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t valid = 0;
  // Stops at the end of the text, so a cut sequence is incomplete but keeps its valid bytes:
  // "\xE2\x82" at the end gives {2, false}.
  while (valid < continuation && at + 1 + valid < text.size()) {
    const unsigned char next = byte_at(at + 1 + valid);
    const bool in_range = valid == 0 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
    if (!in_range) break;
    ++valid;
  }
  return {1 + valid, valid == continuation};
}

}  // namespace

std::size_t utf8_character_length(std::string_view text, std::size_t at) {
  const Utf8Prefix prefix = read_utf8_prefix(text, at);
  return prefix.complete ? prefix.length : 0;
}

// Never 0, since the lead byte always counts, so a caller that advances by it always makes
// progress.
std::size_t utf8_maximal_subpart(std::string_view text, std::size_t at) {
  return read_utf8_prefix(text, at).length;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() &&
         equal_ignoring_case(text.substr(text.size() - ending.size()), ending);
}

bool is_valid_utf8(std::string_view bytes) {
  return invalid_utf8_at(bytes) == std::string_view::npos;
}

std::size_t invalid_utf8_at(std::string_view bytes) {
  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Skip ASCII eight bytes at a time: most parts are nearly all ASCII.
    while (bytes.size() - i >= 8) {
      std::uint64_t word;
      // memcpy reads the eight bytes without needing them to be aligned.
      std::memcpy(&word, data + i, 8);
      // The mask tests the high bit of each of the eight bytes. Any non-ASCII byte ends the fast
      // skip and is read one character at a time below.
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    const std::size_t length = utf8_character_length(bytes, i);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = text.find(from);
  // With no match, the text is left as it is and nothing is allocated.
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + to.size());
  std::size_t copied = 0;
  // Searching resumes from `copied` in the original text, past the match, so inserted text is
  // never searched again.
  for (; at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out.append(to);
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

// Below 1 MiB the reserve is all it does.
void reserve_fresh(std::string& out, std::size_t expected, std::size_t capacity) {
  out.reserve(capacity);
  if (expected < ADVICE_THRESHOLD) return;
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  if (huge_pages_on_advice()) {
    // Rounded inward to 2 MiB boundaries over the whole capacity. For a 5 MiB capacity starting 1
    // MiB past a boundary, begin is that 1 MiB point rounded up to 2 MiB, end is 6 MiB, and 4 MiB
    // are advised.
    const std::uintptr_t begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const std::uintptr_t end = (start + out.capacity()) & ~(HUGE_PAGE - 1);
    if (end > begin && ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE) == 0) {
      return;
    }
  }
  // Used when huge pages are off, the range is empty, or the advice fails. It covers only
  // `expected` bytes, page-aligned inward, and its result is ignored because it is only a hint.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + expected) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

namespace {

// std::string sets its length without touching its bytes only through a private member (C++23
// makes that public as resize_and_overwrite). An explicit instantiation may name a private member,
// so this one hands it out.
using LengthSetter = void (std::string::*)(std::string::size_type);
LengthSetter length_setter();
template <LengthSetter Setter>
struct LengthSetterAccess {
  friend LengthSetter length_setter() { return Setter; }
};
#if defined(__GLIBCXX__)
// Only under libstdc++. Otherwise resize_for_overwrite uses resize, which writes the new bytes.
template struct LengthSetterAccess<&std::string::_M_set_length>;
#endif

}  // namespace

void resize_for_overwrite(std::string& text, std::size_t size) {
#if defined(__GLIBCXX__)
  // Growing first keeps the length set below within the capacity.
  if (size > text.capacity()) text.reserve(size);
  (text.*length_setter())(size);
#else
  text.resize(size);
#endif
}

namespace {

// The value of each base64 character; -1 for any other byte.
constexpr std::array<signed char, 256> BASE64_VALUES = [] {
  // Each alphabet character maps to its index, 0 to 63; for example, 'a' maps to 26.
  std::array<signed char, 256> values{};
  values.fill(-1);
  constexpr std::string_view ALPHABET =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
  }
  return values;
}();

bool is_base64_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

Base64Result decode_base64(std::string_view text) {
  Base64Result result;
  // Three bytes per four characters, plus room for a final partial group.
  result.bytes.reserve(text.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  std::size_t count = 0;    // characters of the current group
  std::size_t padding = 0;  // "=" seen; only white space and "=" may follow
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (is_base64_space(c)) continue;
    if (c == '=') {
      // Padding only completes a group of two or three characters.
      if (count < 2 || count + padding >= 4) return {{}, i};
      ++padding;
      continue;
    }
    const signed char value = BASE64_VALUES[static_cast<unsigned char>(c)];
    // After any "=", a further alphabet character is refused at its own offset.
    if (value < 0 || padding > 0) return {{}, i};
    group = group << 6 | static_cast<std::uint32_t>(value);
    if (++count < 4) continue;
    result.bytes += static_cast<char>(group >> 16);
    result.bytes += static_cast<char>(group >> 8 & 0xFF);
    result.bytes += static_cast<char>(group & 0xFF);
    group = 0;
    count = 0;
  }
  // One leftover character holds 6 bits, too few for a byte.
  if (count == 1) return {{}, text.size()};
  // Two characters hold 12 bits, and the top 8 form one byte. Three characters hold 18 bits, which
  // give two bytes (bits 17 to 10 and 9 to 2); the low bits left over are dropped.
  if (count == 2) {
    result.bytes += static_cast<char>(group >> 4);
  } else if (count == 3) {
    result.bytes += static_cast<char>(group >> 10);
    result.bytes += static_cast<char>(group >> 2 & 0xFF);
  }
  return result;
}

}  // namespace morvane
