#pragma once
// The replace_checkboxes instruction: checkbox content controls and legacy checkbox form fields
// whose marker is a placeholder are ticked or cleared.

#include <cstdint>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

void replace_checkboxes(DocxPackage& package, const JsonValue& instructions);

// The tree of the text that the last call returned. The handler calls once per placeholder, each
// time with the text the call before returned; finding that text again byte for byte spares
// parsing the part again. Owned by the caller's walk over the parts.
struct CheckboxTree {
  pugi::xml_document document;
  std::string text;
  bool valid = false;
};

// Returns the part with the checkbox content controls and legacy checkbox fields whose marker
// equals `placeholder` ticked (value text "true" or "1") or cleared. `max_replacements` 0 means no
// limit. With `remembered`, reuses the tree of the text the last call with it returned. Logs under
// "morvane::xml".
std::string replace_content_by_query_checkbox(std::string_view text, std::string_view placeholder,
                                              const JsonValue& value,
                                              std::uint64_t max_replacements,
                                              CheckboxTree* remembered = nullptr);

// Gives the state a checkbox whose marker is the text given takes (true: ticked), or nothing to
// leave it alone.
using CheckboxStates = std::function<std::optional<bool>(std::string_view marker)>;

// Ticks or clears, as replace_content_by_query_checkbox does, every checkbox content control and
// legacy checkbox field of `document` whose marker `state_of` gives a state, and blanks its marker.
// Returns whether it set one.
bool set_checkboxes(pugi::xml_document& document, const CheckboxStates& state_of);

}  // namespace morvane
