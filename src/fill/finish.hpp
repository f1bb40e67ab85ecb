#pragma once
// The finishing pass, run once after all data files: line breaks and short empty paragraphs go,
// and a table that ends a cell gets an empty paragraph after it.

#include "package/parts.hpp"

namespace morvane {

// Removes line breaks and short empty paragraphs from the parts of the six kinds and puts an empty
// paragraph after a table that ends a cell.
void finish_document(DocxPackage& package);

// Finishes, as finish_document does, only the parts that `package` holds itself: for a package
// standing over a base whose parts are finished already.
void finish_own_parts(DocxPackage& package);

}  // namespace morvane
