#pragma once
// Reading a part's text into a pugixml tree, with the texts this system gives for XML errors.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace morvane {

// Fills `document` from `text`. Returns nothing on success, else the XML error: "Syntax Error in
// XML: " + a description such as "Element name mismatch: a and b" or "Unexpected EOF after <".
// A text may be a fragment (rows, a lone element) and may end with elements still open; whitespace
// text, line ends and attribute values are kept as written; the leading XML declaration is kept as
// a processing instruction named "xml"; the document type declaration is dropped; references to no
// character XML allows, and NUL bytes, become U+3013.
[[nodiscard]] std::optional<std::string> load_document(pugi::xml_document& document,
                                                       std::string_view text);

// Fills `document` from `text`; stops the run (unexpected error) on an XML error.
void parse_document(pugi::xml_document& document, std::string_view text);

}  // namespace morvane
