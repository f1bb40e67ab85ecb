#pragma once
// The main-document repair: a main document stored under another name is moved to
// "word/document.xml".

#include "package/parts.hpp"

namespace morvane {

// Moves a main document stored under another name to "word/document.xml", with its relationships,
// and rewrites the content types and the package relationship to match. Does nothing if
// "word/document.xml" exists.
void ensure_main_document(DocxPackage& package);

}  // namespace morvane
