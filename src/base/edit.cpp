/*
 * Searches large texts for byte strings and applies batches of replacements to them. find_in tests
 * two bytes of the needle at each candidate position, sixteen positions at a time with SSE2, and
 * compares the whole needle only where both match. find_occurrences and count_occurrences step
 * through a text with find_in, resuming after each match. The splices this yields are sorted and
 * disjoint, with positions in the unedited text, which is what apply_splices needs.
 */
#include "base/edit.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstring>

#include "base/bytes.hpp"

namespace morvane {

std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from) {
  // Testing `from` first keeps text.size() - from from wrapping below zero.
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  // An empty or one-byte needle has no second byte to test, so the library search handles it.
  if (needle.size() < 2) return text.find(needle, from);
  // For markup needles, the letters just before the end ("p/" of "<w:p/>") are rare in XML text.
  const std::size_t first = needle.front() == '<' && needle.size() >= 3 ? needle.size() - 3 : 0;
  // For "<w:p/>" (size 6), first is 3 ('p') and second is 4 ('/'). Any other needle tests its
  // first and last bytes, so the two offsets always differ.
  const std::size_t second = first == 0 ? needle.size() - 1 : needle.size() - 2;
  const char* const data = text.data();
  const std::size_t last_start = text.size() - needle.size();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i want_first = _mm_set1_epi8(needle[first]);
  const __m128i want_second = _mm_set1_epi8(needle[second]);
  // A block runs only while i + 15 <= last_start, so both loads stay inside the text; leftover
  // positions go to the byte loop below.
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + second));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
    // __builtin_ctz takes the lowest candidate and mask &= mask - 1 clears it, so matches are
    // tried in ascending order and the first one is returned.
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + at, needle.data(), needle.size()) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last_start; ++i) {
    if (data[i + first] == needle[first] && data[i + second] == needle[second] &&
        std::memcmp(data + i, needle.data(), needle.size()) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

void apply_splices(std::string& text, const std::vector<Splice>& splices) {
  if (splices.empty()) return;
  const std::size_t old_size = text.size();
  std::ptrdiff_t total = 0;
  for (const auto& splice : splices) {
    total +=
        static_cast<std::ptrdiff_t>(splice.with.size()) - static_cast<std::ptrdiff_t>(splice.size);
  }
  const std::size_t new_size =
      static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_size) + total);
  // A result past the capacity cannot be built in place, so it is assembled in a new string; the
  // 1/64 slack (6400 bytes reserve 6500) leaves room for later growing edits to fit.
  if (new_size > text.capacity()) {
    std::string result;
    result.reserve(new_size + new_size / 64);
    std::size_t start = 0;
    for (const auto& splice : splices) {
      result.append(text, start, splice.position - start);
      result += splice.with;
      start = splice.position + splice.size;
    }
    result.append(text, start);
    text = std::move(result);
    return;
  }
  // Every byte past the old size is written below.
  if (new_size > old_size) resize_for_overwrite(text, new_size);
  char* const data = text.data();
  const std::size_t count = splices.size();
  // Segment j (1..count) is the text after splice j-1; shift[j] is how far it moves.
  std::vector<std::ptrdiff_t> shift(count + 1, 0);
  // On a 10-byte text, splice 0 at 2 replacing 1 byte by "xyz" (+2) and splice 1 at 5 replacing 3
  // bytes by "" (-3) give shift {0, 2, -1}: [3,5) moves to [5,7), [8,10) to [7,9), and the new
  // size is 9.
  for (std::size_t j = 1; j <= count; ++j) {
    const auto& before = splices[j - 1];
    shift[j] = shift[j - 1] + static_cast<std::ptrdiff_t>(before.with.size()) -
               static_cast<std::ptrdiff_t>(before.size);
  }
  const auto segment_start = [&](std::size_t j) {
    return splices[j - 1].position + splices[j - 1].size;
  };
  const auto segment_end = [&](std::size_t j) {
    return j < count ? splices[j].position : old_size;
  };
  const auto move_segment = [&](std::size_t j) {
    const std::size_t start = segment_start(j);
    std::memmove(data + static_cast<std::ptrdiff_t>(start) + shift[j], data + start,
                 segment_end(j) - start);
  };
  // Segments moving left go in text order; a run of segments moving right goes in reverse order,
  // so that no segment is overwritten before it has moved.
  for (std::size_t j = 1; j <= count;) {
    if (shift[j] <= 0) {
      move_segment(j++);
      continue;
    }
    std::size_t last = j;
    while (last + 1 <= count && shift[last + 1] > 0) ++last;
    for (std::size_t m = last + 1; m-- > j;) move_segment(m);
    j = last + 1;
  }
  // Replacements go in after every move, into the opened gaps: splice i starts at its position
  // plus shift[i], so "xyz" above lands at 2.
  for (std::size_t i = 0; i < count; ++i) {
    const auto& splice = splices[i];
    if (splice.with.empty()) continue;  // an empty view may have no data pointer at all
    std::memcpy(data + static_cast<std::ptrdiff_t>(splice.position) + shift[i], splice.with.data(),
                splice.with.size());
  }
  // Shrinking comes last, because the moves still read bytes past the new size.
  if (new_size < old_size) text.resize(new_size);
}

// Replaces the first `limit` (all, if none) non-overlapping occurrences of `search`, left to right.
// Returns how many were replaced.
std::vector<Splice> find_occurrences(std::string_view text, std::string_view search,
                                     std::string_view with, std::optional<std::uint64_t> limit) {
  std::vector<Splice> splices;
  // Each search resumes at the end of the previous match, so "aa" in "aaaa" yields 0 and 2.
  for (std::size_t found = find_in(text, search); found != std::string_view::npos;
       found = find_in(text, search, found + search.size())) {
    // The limit is checked before adding, so a limit of 0 yields no splices.
    if (limit && splices.size() >= *limit) break;
    splices.push_back({found, search.size(), with});
  }
  return splices;
}

std::size_t count_occurrences(std::string_view text, std::string_view search) {
  // An empty needle would be found at the same position forever.
  if (search.empty()) return 0;
  std::size_t count = 0;
  for (std::size_t found = find_in(text, search); found != std::string_view::npos;
       found = find_in(text, search, found + search.size())) {
    ++count;
  }
  return count;
}

std::size_t replace_occurrences(std::string& text, std::string_view search, std::string_view with,
                                std::optional<std::uint64_t> limit) {
  // Every splice is found on the unedited text, which gives the positions apply_splices expects.
  const std::vector<Splice> splices = find_occurrences(text, search, with, limit);
  apply_splices(text, splices);
  return splices.size();
}

}  // namespace morvane
