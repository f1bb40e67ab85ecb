#pragma once
// Everything that touches the XML tree: parse, query, write back, attribute and tree edits, and the
// placeholder pattern. Every function takes text and gives text; no tree leaves this area.
//
// A text that is not well-formed XML where a tree is needed stops the run (unexpected error) with
// the parser's description.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"

namespace morvane {

// ---- Parsing and writing back -------------------------------------------------------------------

// Returns nothing if `text` parses, else the XML error: "Syntax Error in XML: " + a description
// such as "Element name mismatch: a and b" or "Unexpected EOF after <".
std::optional<std::string> xml_parse_error(std::string_view text);

// Returns the text parsed and written back in compact form (no added whitespace, childless elements
// as <name/>, attributes double-quoted in source order, & > < " ' escaped in text and attributes,
// CDATA as escaped text, document type declarations dropped). Stops the run on an XML error.
std::string rewrite_xml(std::string_view text);

// Returns, for each node that `xpath` selects from the document root (document order), the node
// written back in compact form; nothing if the expression fails. Stops the run on an XML error.
std::optional<std::vector<std::string>> select_to_strings(std::string_view text,
                                                          std::string_view xpath);

// Returns the values of `value_attribute` of the nodes that `xpath` selects whose `filter_attribute`
// equals `filter_value`, in document order; nothing if the query fails or nothing matches (never an
// empty list). Stops the run on an XML error, and on a matching node without `value_attribute`.
std::optional<std::vector<std::string>> get_attribute_values_by_query(
    std::string_view text, std::string_view xpath, std::string_view value_attribute,
    std::string_view filter_attribute, std::string_view filter_value);

// Returns the text with `attribute` set to `value` on every element that `tag` (an XPath
// expression) selects, written back in compact form. Logs "(replace_attribute_in_tag) ..." at
// debug level.
std::string replace_attribute_in_tag(std::string_view text, std::string_view tag,
                                     std::string_view attribute, std::string_view value);

// ---- Placeholders -------------------------------------------------------------------------------

// The placeholder pattern: a "$", then "{" at once or after markup ending in ">", a name free of
// "}" and "$", and "}".
inline constexpr std::string_view PLACEHOLDER_PATTERN = R"(\$(?:\{|[^\{\$]*>\{)[^\}\$]*\})";

// Returns `text` with the markup inside every placeholder match deleted, so that each placeholder
// stands as contiguous text. A match whose markup is not balanced (deleting it would leave a start
// or end tag unmatched) is left as it is. A text without matches comes back unchanged (moved).
std::string normalize_placeholder_text(std::string text);

// Returns the names of the placeholder matches in `text`, left to right, one per occurrence: each
// match with every "${" and then every "}" deleted.
std::vector<std::string> find_placeholder_names(std::string_view text);

// ---- Structure instructions ---------------------------------------------------------------------

// Returns the part with every w:p that `query` selects and whose text holds `placeholder` replaced
// by one paragraph per item of `list` (nested arrays one w:ilvl level deeper); nothing if the query
// fails or selects nothing. `max_replacements` 0 means no limit.
std::optional<std::string> replace_content_by_query_list(std::string_view text,
                                                         std::string_view query,
                                                         std::string_view placeholder,
                                                         const JsonValue& list,
                                                         std::uint64_t max_replacements);

// Returns the part with every block of table rows that holds the group's `placeholders` replaced by
// one copy per data row of `values` (given column by column); nothing if the query fails or selects
// no row. `max_replacements` 0 means no limit.
std::optional<std::string> replace_content_by_query_table(
    std::string_view text, std::string_view query, const std::vector<std::string>& placeholders,
    const JsonValue& values, std::uint64_t max_replacements);

// Returns the part with the checkbox content controls and legacy checkbox fields whose marker
// equals `placeholder` ticked (value text "true" or "1") or cleared. `max_replacements` 0 means no
// limit.
std::string replace_content_by_query_checkbox(std::string_view text, std::string_view placeholder,
                                              const JsonValue& value,
                                              std::uint64_t max_replacements);

// ---- Test hook ----------------------------------------------------------------------------------

struct TreeEditForTesting {
  std::string text;                   // the edited tree written back
  std::vector<std::string> selected;  // what `then_query` selects after the edits, written back
};

// Exposed for tests of the tree edits that the structure instructions build on. Parses `text`; for
// each node that `query` selects from the document root (document order), inserts copies of the
// nodes of the parsed `fragment` before it (after it if `after`), then takes the node out of its
// parent twice (the second time does nothing). Then evaluates `then_query` from the document root
// of the edited tree. Stops the run on an XML error.
TreeEditForTesting replace_nodes_for_testing(std::string_view text, std::string_view query,
                                             std::string_view fragment, bool after,
                                             std::string_view then_query);

// Turns off (or back on) the verbatim writing of table and list copies with plain values, so that
// tests can compare it with building every copy from its parsed text. Returns the former setting.
bool set_verbatim_copies_for_testing(bool enabled);

}  // namespace morvane
