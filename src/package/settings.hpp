#pragma once
// The document settings a run sets: Word's flag that refreshes fields (tables of contents, page
// references) when the document is opened.

#include "package/parts.hpp"

namespace morvane {

// Sets the update-fields flag in the settings part, made (with its relationship and content type)
// when the document has none. Logs "Add content: " for each part it changes.
void set_update_fields(DocxPackage& package);

}  // namespace morvane
