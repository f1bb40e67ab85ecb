#pragma once
// The check before saving: nothing unreadable is ever saved.

#include "package/parts.hpp"

namespace morvane {

// Stops the run, after error lines naming the part, if a part marked unchecked is not well-formed
// XML.
void check_parts_well_formed(const DocxPackage& package);

}  // namespace morvane
