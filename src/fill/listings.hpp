#pragma once
// The two listings: the placeholders of a template by kind of part, and its styles by type.

#include <map>
#include <string>
#include <vector>

#include "package/parts.hpp"

namespace morvane {

// Content kind -> placeholder names found in its parts, one per occurrence; all six kinds present.
using VariableMap = std::map<std::string, std::vector<std::string>>;
// Style type -> style ids in the order of the styles part.
using StyleMap = std::map<std::string, std::vector<std::string>>;

VariableMap get_variables(const DocxPackage& package);
StyleMap get_styles(const DocxPackage& package);

// Returns the listing as one line of compact JSON (without the line feed).
std::string listing_to_json(const std::map<std::string, std::vector<std::string>>& listing);

}  // namespace morvane
