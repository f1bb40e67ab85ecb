#pragma once
// The check before saving: nothing unreadable is ever saved.

#include "package/parts.hpp"

namespace morvane {

// Stops the run, after error lines naming the part, if a part marked unchecked is not well-formed
// XML.
void check_parts_well_formed(const DocxPackage& package);

// Readies `package` to be the base that many packages stand over: checks its marked parts as
// check_parts_well_formed does (stopping the same way), clears their marks and records the CRC-32
// of every part it holds itself, so that no package over it checks or sums them again.
void settle_shared_parts(DocxPackage& package);

}  // namespace morvane
