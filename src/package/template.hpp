#pragma once
// Building the package from a template's parts.

#include <string>

#include "package/parts.hpp"

namespace morvane {

// Returns the package built from the template's parts: delimiters set, the main document moved to
// "word/document.xml" if stored under another name, placeholders joined where markup splits them.
DocxPackage build_package(PartMap parts);

// Joins the placeholders that markup splits in every part of the six content kinds.
void normalize_placeholders(DocxPackage& package);

// Returns whether `parts` (a template's, as read) hold anything of a Word document: a part under
// "word/", or a content type of a Word main document (document, template, macro-enabled).
bool holds_word_document(const PartMap& parts);

// Stops the run, after the error lines "Opening " + path + " as a Word document" and "not a Word
// document ...", unless holds_word_document(parts): an OpenDocument file or a plain ZIP archive
// would otherwise be filled into an archive that no reader takes for a document.
void require_word_document(const PartMap& parts, const std::string& path);

}  // namespace morvane
