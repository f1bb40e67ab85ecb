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

// Applies the instructions of `instruction_set` as dispatch_instructions does, all but
// "remove_placeholders", which the caller runs when it decides.
void apply_instructions(DocxPackage& package, const JsonValue& instruction_set,
                        const DataSource& source = {});

// Returns whether `instruction_set` asks for "remove_placeholders" (its text is "true").
bool asks_to_remove_placeholders(const JsonValue& instruction_set);

// Removes every placeholder still in the package, as "remove_placeholders" does.
void remove_leftover_placeholders(DocxPackage& package);

}  // namespace morvane
