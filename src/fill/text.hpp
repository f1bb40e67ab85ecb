#pragma once
// The replace_texts instruction: placeholders filled with text, in the part's text itself.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

void replace_texts(DocxPackage& package, const JsonValue& instructions);

// Returns `text` with every "&" that begins no predefined entity or allowed character reference
// written as "&amp;".
std::string escape_bare_ampersands(std::string text);

// One placeholder's replacement in a text.
struct TextPass {
  std::string name;    // without delimiters
  std::string search;  // the placeholder text
  std::string value;   // what replaces it
  std::optional<std::uint64_t> limit;
};

// What applying text passes did.
struct TextEdit {
  bool changed = false;   // something was replaced
  bool risky = false;     // a replacement brought characters that could break the markup
  bool one_pass = false;  // the passes were applied in one pass over the text
};

// Applies the passes one after the other (in one pass over the text where that gives the same
// result, if `one_pass_allowed`). A w:t whose text a replacement changed and that now begins or
// ends with white space gets xml:space="preserve". Stops the run, before the text grows, if it
// would pass `bound`.
TextEdit apply_text_passes(std::string& text, const std::vector<TextPass>& passes,
                           bool one_pass_allowed = true, const SizeBound& bound = {});

// How text passes are applied: in one pass over the text wherever that gives the same result, else
// one after the other (a pass that found nothing passed over while the text stays the same); or
// every pass in turn, as the plain twin of both.
enum class TextPath { one_pass, in_turn, every_pass };

// Applies text passes {name, placeholder text, value} one after the other, each limited to
// `limits[i]` occurrences, through `path`; tells in `one_pass` (if given) whether the one-pass path
// applied. For the tests that prove every path gives the same text.
std::string apply_text_passes_for_testing(std::string text,
                                          const std::vector<std::array<std::string, 3>>& passes,
                                          const std::vector<std::optional<std::uint64_t>>& limits,
                                          TextPath path, bool* one_pass = nullptr);

}  // namespace morvane
