#pragma once
// The instruction handlers, the two listings, finishing, and the load-time steps that build the
// package (main-document repair and placeholder normalisation).

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "structures.hpp"

namespace morvane {

// ---- Building the package -----------------------------------------------------------------------

// Returns the package built from the template's parts: delimiters set, the main document moved to
// "word/document.xml" if stored under another name, placeholders joined where markup splits them.
DocxPackage build_package(PartMap parts);

// Moves a main document stored under another name to "word/document.xml", with its relationships,
// and rewrites the content types and the package relationship to match. Does nothing if
// "word/document.xml" exists.
void ensure_main_document(DocxPackage& package);

// Joins the placeholders that markup splits in every part of the six content kinds.
void normalize_placeholders(DocxPackage& package);

// ---- Rules every instruction shares -------------------------------------------------------------

// Returns whether `instruction` applies to the parts of content kind `kind`.
bool selects_content_kind(const JsonValue& instruction, std::string_view kind);

// Returns the instruction's "max_replacements", or nothing when absent or null. Logs "Invalid
// max_replacements " + the value and stops the run when it is not an unsigned integer.
std::optional<std::uint64_t> read_max_replacements(const JsonValue& instruction);

// Returns "${" + value_to_text(name) + "}" with the package's delimiters.
std::string placeholder_text(const DocxPackage& package, const JsonValue& name);

// ---- Handlers -----------------------------------------------------------------------------------

void replace_texts(DocxPackage& package, const JsonValue& instructions);
void replace_lists(DocxPackage& package, const JsonValue& instructions);
void replace_tables(DocxPackage& package, const JsonValue& instructions);
void replace_checkboxes(DocxPackage& package, const JsonValue& instructions);

// Returns `text` with every "&" that begins no predefined entity or valid character reference written
// as "&amp;".
std::string escape_bare_ampersands(std::string text);

// Applies text passes {name, placeholder text, value} one after the other, each limited to
// `limits[i]` occurrences; with `one_pass_allowed`, through the one-pass path wherever it applies.
// For the test that proves both paths give the same text.
std::string apply_text_passes_for_testing(std::string text,
                                          const std::vector<std::array<std::string, 3>>& passes,
                                          const std::vector<std::optional<std::uint64_t>>& limits,
                                          bool one_pass_allowed);

// Content kind -> placeholder names found in its parts, one per occurrence; all six kinds present.
using VariableMap = std::map<std::string, std::vector<std::string>>;
// Style type -> style ids in the order of the styles part.
using StyleMap = std::map<std::string, std::vector<std::string>>;

VariableMap get_variables(const DocxPackage& package);
void remove_placeholders(DocxPackage& package, const VariableMap& variables);
StyleMap get_styles(const DocxPackage& package);

// Returns the listing as one line of compact JSON (without the line feed).
std::string listing_to_json(const std::map<std::string, std::vector<std::string>>& listing);

// Removes line breaks and short empty paragraphs from the parts of the six kinds and puts an empty
// paragraph after a table that ends a cell.
void finish_document(DocxPackage& package);

// Stops the run, after an error line naming the part, if a part of the six kinds is not
// well-formed XML: nothing unreadable is ever saved.
void check_parts_well_formed(const DocxPackage& package);

// Returns where `text` breaks the rules a strict XML reader applies, or nothing. For tests.
std::optional<std::string> strict_xml_error_for_testing(std::string_view text);

}  // namespace morvane
