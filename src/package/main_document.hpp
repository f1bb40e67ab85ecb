#pragma once
// The main-document repair: a main document stored under another name is moved to
// "word/document.xml".

#include <string_view>

#include "package/parts.hpp"

namespace morvane {

// Moves a main document stored under another name to "word/document.xml", with its relationships,
// and rewrites the content types and the package relationship to match. Does nothing if
// "word/document.xml" exists.
void ensure_main_document(DocxPackage& package);

// Gives the main document ("word/document.xml") the content type that a file named `output` needs
// when it has one of the others of its kind: a template's (.dotx, .dotm) or a macro-enabled one's
// becomes a document's in a .docx, and so on for .docm, .dotx and .dotm; readers refuse a file
// whose name and main content type disagree. Any other name, or content type, changes nothing.
void match_main_content_type(DocxPackage& package, std::string_view output);

}  // namespace morvane
