#pragma once
// The placeholder pattern: finding "${name}" where markup may split it, and joining it.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace morvane {

// The placeholder pattern: a "$", then "{" at once or after markup ending in ">", a name free of
// "}" and "$", and "}".
inline constexpr std::string_view PLACEHOLDER_PATTERN = R"(\$(?:\{|[^\{\$]*>\{)[^\}\$]*\})";

// Returns `text` with the markup inside every placeholder match deleted, so that each placeholder
// stands as contiguous text. A match whose markup is not balanced (deleting it would leave a start
// or end tag unmatched), or whose "{" stands inside a tag or that lies inside a CDATA section, is
// left as it is. A w:t that a join leaves beginning or ending with white space gets
// xml:space="preserve". A text without matches comes back unchanged (moved).
std::string normalize_placeholder_text(std::string text);

// Returns the names of the placeholder matches in `text`, left to right, one per occurrence: each
// match with every "${" and then every "}" deleted.
std::vector<std::string> find_placeholder_names(std::string_view text);

// Calls `visit` with every placeholder token of `text`, left to right: an `open` delimiter, then a
// name that holds no `open`, up to the first `close` after it (delimiters included).
template <typename Visit>
void for_each_placeholder_token(std::string_view text, std::string_view open,
                                std::string_view close, Visit visit) {
  if (open.empty() || close.empty()) return;
  std::size_t close_at = std::string_view::npos;
  for (std::size_t at = text.find(open), next; at != std::string_view::npos; at = next) {
    next = text.find(open, at + 1);
    if (close_at == std::string_view::npos || close_at < at + open.size()) {
      close_at = text.find(close, at + open.size());
      if (close_at == std::string_view::npos) return;
    }
    // An opening that stands whole inside the name makes it no token: the later one may be.
    std::size_t inner = next;
    while (inner != std::string_view::npos && inner < at + open.size()) {
      inner = text.find(open, inner + 1);
    }
    if (inner != std::string_view::npos && inner + open.size() <= close_at) continue;
    visit(text.substr(at, close_at + close.size() - at));
  }
}

// Returns whether `placeholder` is a token as for_each_placeholder_token finds them: then a text
// holds it exactly when one of the text's tokens is equal to it.
bool is_placeholder_token(std::string_view placeholder, std::string_view open,
                          std::string_view close);

// The placeholder tokens a text holds, read in one pass, so that looking up many placeholders
// costs one reading of the text, however many of them it lacks.
class PlaceholderIndex {
 public:
  // Reads `text`, which must outlive the index and stay as it is while the index is used.
  PlaceholderIndex(std::string_view text, std::string_view open, std::string_view close);

  // Returns whether the text holds `placeholder`, as a search of the text would tell.
  bool holds(std::string_view placeholder) const;

 private:
  std::string_view text_, open_, close_;
  std::unordered_set<std::string_view> tokens_;
};

}  // namespace morvane
