// Placeholder normalisation on any part text: joining a placeholder that markup splits must keep a
// part that parses parsing (and one a strict reader accepts accepted), must leave the text a reader
// sees as it was (only markup goes), and a second pass finds nothing left to join.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "fuzz_check.hpp"
#include "xml/check.hpp"
#include "xml/parse.hpp"
#include "xml/placeholders.hpp"
#include "xml/query.hpp"

namespace {

// Returns the text of a part as a reader sees it: its text and CDATA, in document order.
std::string text_of(std::string_view part) {
  pugi::xml_document document;
  if (morvane::load_document(document, part)) return {};
  std::string text;
  for (pugi::xml_node node = document.first_child(); node;) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  return text;
}

// Returns whether a "<" stands inside an attribute value of a tag of `part`, which XML does not
// allow and the lenient reader takes as text.
bool holds_lt_in_attribute_value(std::string_view part) {
  for (std::size_t at = part.find('<'); at != std::string_view::npos; at = part.find('<', at)) {
    const std::string_view rest = part.substr(at);
    const std::string_view close = rest.starts_with("<!--")        ? "-->"
                                   : rest.starts_with("<![CDATA[") ? "]]>"
                                   : rest.starts_with("<?")        ? "?>"
                                                                   : "";
    if (!close.empty()) {
      const std::size_t end = part.find(close, at + 2);
      if (end == std::string_view::npos) return false;
      at = end + close.size();
      continue;
    }
    char quote = 0;
    std::size_t i = at + 1;
    for (; i < part.size(); ++i) {
      const char c = part[i];
      if (quote != 0) {
        if (c == quote) quote = 0;
        if (c == '<') return true;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '<') {
        break;
      }
    }
    at = i;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using morvane::fuzzing::expect;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!morvane::is_valid_utf8(text)) return -1;
  static_cast<void>(morvane::find_placeholder_names(text));
  const std::string normalized = morvane::normalize_placeholder_text(std::string(text));
  static_cast<void>(morvane::find_placeholder_names(normalized));
  if (morvane::xml_parse_error(text)) return 0;
  // A "<!" declaration's body is read with rules of its own (nested "<" ">"), so markup deleted
  // inside it can end it early; the package checks a normalised part holding one before saving.
  for (std::size_t at = text.find("<!"); at != std::string_view::npos;
       at = text.find("<!", at + 2)) {
    if (!text.substr(at + 2).starts_with("--") && !text.substr(at + 2).starts_with("[CDATA[")) {
      return 0;
    }
  }
  // The same holds of a "<" in an attribute value, which normalisation reads as the start of a
  // tag; a reader refuses such a part, and so does the check before saving.
  if (holds_lt_in_attribute_value(text)) return 0;
  expect(morvane::normalize_placeholder_text(normalized) == normalized,
         "normalisation leaves nothing to join in a part that parses", normalized);
  const std::optional<std::string> error = morvane::xml_parse_error(normalized);
  expect(!error, "a part that parses still parses once normalised",
         std::string(text) + "\n----\n" + normalized + "\n----\n" + error.value_or(""));
  expect(text_of(normalized) == text_of(text), "normalisation leaves the text a reader sees",
         std::string(text) + "\n----\n" + normalized);
  if (morvane::strict_xml_error(text)) return 0;
  const std::optional<std::string> strict = morvane::strict_xml_error(normalized);
  expect(!strict, "a part a strict reader accepts is still accepted once normalised",
         std::string(text) + "\n----\n" + normalized + "\n----\n" + strict.value_or(""));
  return 0;
}
