#pragma once
// The placeholder pattern: finding "${name}" where markup may split it, and joining it.

#include <string>
#include <string_view>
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

}  // namespace morvane
