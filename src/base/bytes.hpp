#pragma once
// Small byte helpers: UTF-8, system error texts, replacing text, and fresh memory.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

inline constexpr std::uint16_t MAX_U16 = 0xFFFF;
inline constexpr std::uint32_t MAX_U32 = 0xFFFFFFFF;

// Returns the system's text for `error` (an errno value) as the program reports it:
// "No such file or directory (os error 2)".
std::string os_error_text(int error);

// Appends `code_point` encoded as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

// Returns the length of the well-formed UTF-8 character at `text[at]` (1 for ASCII), or 0 if the
// bytes there are no such character: a stray continuation byte, an overlong form, a surrogate, a
// value past U+10FFFF or a sequence cut short.
std::size_t utf8_character_length(std::string_view text, std::size_t at);

// Returns the length of the longest run at `text[at]` that can begin a well-formed UTF-8
// character: the whole character where it is one, else its lead byte with the continuation bytes
// that fit it (the "maximal subpart" that a lossy decoder replaces by one U+FFFD), at least 1.
std::size_t utf8_maximal_subpart(std::string_view text, std::size_t at);

// Return whether `a` and `b` are the same, and whether `text` ends with `ending`, with ASCII
// letters compared without regard to case and every other byte as it is: part names, file
// extensions, link schemes.
bool equal_ignoring_case(std::string_view a, std::string_view b);
bool ends_with_ignoring_case(std::string_view text, std::string_view ending);

// Returns whether `bytes` is valid UTF-8 (strict: no overlongs, surrogates or values past
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
// Returns the offset of the first byte of `bytes` where valid UTF-8 ends (see is_valid_utf8), or
// std::string_view::npos if all of it is valid.
std::size_t invalid_utf8_at(std::string_view bytes);

// The byte order mark that some editors put at the start of a UTF-8 file.
inline constexpr std::string_view UTF8_BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Replaces every occurrence of `from` in `text` by `to`, left to right, without searching the
// replacements again. An empty `from` replaces nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// Reserves `capacity` bytes in the empty `out` for a text of about `expected` bytes about to be
// written. Fresh memory costs a page fault per 4 KiB page on first touch (about 270 ms per 100 MB
// on the machines this runs on), which for a large part costs more than the work on it: a large
// block is backed by 2 MiB pages where the kernel offers them on advice, else its `expected` bytes
// are mapped in one call. Both are hints; pages of the capacity never written are never touched.
void reserve_fresh(std::string& out, std::size_t expected, std::size_t capacity);

// Makes `text` `size` bytes long without writing the bytes past its old size: for a buffer that
// is about to be written over whole, such as one a file is read or a stream inflated into. Those
// bytes hold whatever the memory held until they are written. Growing past the capacity keeps the
// old bytes, as resize does.
void resize_for_overwrite(std::string& text, std::size_t size);

// The bytes of a base64 text, or where it stops being one.
struct Base64Result {
  std::string bytes;
  std::optional<std::size_t> bad_at;  // offset of the first character that does not fit
  bool ok() const { return !bad_at.has_value(); }
};

// Decodes `text` in the standard base64 alphabet. White space (spaces, tabs, line ends) may stand
// anywhere; the "=" padding may be left out. A character outside the alphabet, padding followed by
// more data, or a last group of a single character gives `bad_at` (for a cut group, the text's
// length).
Base64Result decode_base64(std::string_view text);

}  // namespace morvane
