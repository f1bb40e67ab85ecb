#pragma once
// Building the package from a template's parts.

#include "package/parts.hpp"

namespace morvane {

// Returns the package built from the template's parts: delimiters set, the main document moved to
// "word/document.xml" if stored under another name, placeholders joined where markup splits them.
DocxPackage build_package(PartMap parts);

// Joins the placeholders that markup splits in every part of the six content kinds.
void normalize_placeholders(DocxPackage& package);

}  // namespace morvane
