#pragma once
// Text in, text out: whole-text operations through the tree, for callers that keep only text.
//
// A text that is not well-formed XML where a tree is needed stops the run (unexpected error) with
// the parser's description.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// Returns nothing if `text` parses, else the XML error: "Syntax Error in XML: " + a description
// such as "Element name mismatch: a and b" or "Unexpected EOF after <".
std::optional<std::string> xml_parse_error(std::string_view text);

// Returns the text parsed and written back in compact form. Stops the run on an XML error.
std::string rewrite_xml(std::string_view text);

// Returns, for each node that `xpath` selects from the document root (document order), the node
// written back in compact form; nothing if the expression fails. Stops the run on an XML error.
std::optional<std::vector<std::string>> select_to_strings(std::string_view text,
                                                          std::string_view xpath);

// Returns the values of `value_attribute` of the nodes that `xpath` selects whose
// `filter_attribute` equals `filter_value`, in document order; nothing if the query fails or
// nothing matches (never an empty list). Stops the run on an XML error, and on a matching node
// without `value_attribute`.
std::optional<std::vector<std::string>> get_attribute_values_by_query(
    std::string_view text, std::string_view xpath, std::string_view value_attribute,
    std::string_view filter_attribute, std::string_view filter_value);

// Returns the text with `attribute` set to `value` on every element that `tag` (an XPath
// expression) selects, written back in compact form. Logs "(replace_attribute_in_tag) ..." at
// debug level.
std::string replace_attribute_in_tag(std::string_view text, std::string_view tag,
                                     std::string_view attribute, std::string_view value);

// Writes the debug line of replace_attribute_in_tag, for a caller that sets the attribute another
// way; test debug_enabled() first.
void log_attribute_replacement(std::string_view tag, std::string_view attribute,
                               std::string_view value);

// replace_attribute_in_tag without its log line.
std::string set_attribute_in_tag(std::string_view text, std::string_view tag,
                                 std::string_view attribute, std::string_view value);

// Returns, for each element that `xpath` selects from the document root (document order), the
// values of `attributes` in their order, "" for an attribute the element lacks; nothing if the
// expression fails. Stops the run on an XML error.
std::optional<std::vector<std::vector<std::string>>> select_attribute_values(
    std::string_view text, std::string_view xpath, const std::vector<std::string_view>& attributes);

// Returns the text with the nodes of `fragment` appended as the last children of its root element,
// written back in compact form. Stops the run on an XML error, and (missing value) when the text
// has no root element.
std::string append_to_root(std::string_view text, std::string_view fragment);

// Returns the text without the nodes that `xpath` selects from the document root, written back in
// compact form; nothing if the expression fails or selects nothing. Stops the run on an XML error.
std::optional<std::string> remove_nodes(std::string_view text, std::string_view xpath);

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

}  // namespace morvane
