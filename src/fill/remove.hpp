#pragma once
// The remove_placeholders instruction: every placeholder still listed is deleted.

#include "fill/listings.hpp"
#include "package/parts.hpp"

namespace morvane {

// Deletes every placeholder of `variables` from every part of the six kinds. Only the
// placeholder's characters go; markup that normalisation left inside one stays.
void remove_placeholders(DocxPackage& package, const VariableMap& variables);

}  // namespace morvane
