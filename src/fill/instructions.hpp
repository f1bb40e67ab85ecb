#pragma once
// Taking a data file's instructions in order and calling their handlers.

#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// Applies the instructions of `instruction_set` (a data file's "template" value) to `package`, key
// by key in file order; "remove_placeholders" runs last, once, when its text is "true".
void dispatch_instructions(DocxPackage& package, const JsonValue& instruction_set);

}  // namespace morvane
