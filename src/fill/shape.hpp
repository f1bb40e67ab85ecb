#pragma once
// The get_shape listing: the values object a template expects.

#include <string>

#include "package/parts.hpp"

namespace morvane {

// Returns, as one line of compact JSON (without the line feed), the values object that the
// template's placeholders ask for: members in the order the template first uses them (the body,
// then headers, footers, footnotes, endnotes and comments), nested as dotted names nest them
// (${customer.name} gives {"customer": {"name": ""}}). Text is "", a checkbox and a block that
// holds no placeholder false, a picture whose alternative text is a placeholder {"path": ""}, the
// placeholder of a list paragraph outside blocks [""], and what repeats (a block holding
// placeholders, table rows of ${items.name}) an array holding one item's shape. Stops the run on a
// template fault of a block, as the fill would.
std::string template_shape(const DocxPackage& package);

}  // namespace morvane
