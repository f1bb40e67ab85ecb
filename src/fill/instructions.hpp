#pragma once
// Taking a data file's instructions in order and calling their handlers.

#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// Applies the instructions of `instruction_set` (a data file's "template" value) to `package`, key
// by key in file order; "remove_placeholders" runs last, once, when its text is "true". Paths in
// the values are read from the folder of `source`.
void dispatch_instructions(DocxPackage& package, const JsonValue& instruction_set,
                           const DataSource& source = {});

}  // namespace morvane
