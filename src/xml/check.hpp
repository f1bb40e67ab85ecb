#pragma once
// The strict well-formedness check: what a strict XML reader rejects, found without a tree.

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Returns a description of the first place where `text` is not well-formed XML as a strict reader
// sees it, or nothing. Stricter than the editing parser, which forgives what a word processor does
// not: unclosed elements at the end, undefined entities, characters XML forbids.
std::optional<std::string> strict_xml_error(std::string_view text);

}  // namespace morvane
