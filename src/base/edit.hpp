#pragma once
// Searching and editing large texts in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Returns the position of `needle` in `text` at or after `from`, or npos. XML is full of "<", ">"
// and "/", so a search that stops at each occurrence of the needle's first byte crawls; this one
// tests two well-chosen bytes of the needle sixteen positions at a time and compares the whole
// needle only where both match.
std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from = 0);

// One span of a text to be replaced.
struct Splice {
  std::size_t position;
  std::size_t size;
  std::string_view with;  // never points into the text being edited
};

// Replaces the sorted, disjoint `splices` of `text`. Works in place (one pass of moves, no fresh
// memory) whenever the result fits the string's capacity: parts run to tens of megabytes, and a
// new buffer for each edit would cost more than the edit itself.
void apply_splices(std::string& text, const std::vector<Splice>& splices);

// Returns the splices that replace the first `limit` (all, if none) non-overlapping occurrences of
// `search` in `text` by `with`, left to right.
std::vector<Splice> find_occurrences(std::string_view text, std::string_view search,
                                     std::string_view with, std::optional<std::uint64_t> limit);

// Returns the number of non-overlapping occurrences of `search` in `text`, found left to right; 0
// for an empty `search`.
std::size_t count_occurrences(std::string_view text, std::string_view search);

// Replaces the first `limit` (all, if none) non-overlapping occurrences of `search`, left to right.
// Returns how many were replaced.
std::size_t replace_occurrences(std::string& text, std::string_view search, std::string_view with,
                                std::optional<std::uint64_t> limit);

}  // namespace morvane
