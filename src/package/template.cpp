#include "package/template.hpp"

#include <utility>

#include "package/main_document.hpp"
#include "xml/placeholders.hpp"
#include "xml/scan.hpp"

namespace morvane {

DocxPackage build_package(PartMap parts) {
  DocxPackage package;
  package.parts = std::move(parts);
  ensure_main_document(package);
  normalize_placeholders(package);
  return package;
}

void normalize_placeholders(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      auto part = PartText::take(package, name);
      if (!part) continue;
      std::string& text = part->text();
      const char* const before = text.data();
      const std::size_t size_before = text.size();
      text = normalize_placeholder_text(std::move(text));
      if (text.data() == before && text.size() == size_before) {
        part->mark_unchanged();
      } else if (holds_declaration(text)) {
        // A declaration's body is read with rules of its own, so markup that normalisation deleted
        // inside it can end it early.
        part->mark_unchecked();
      }
      part->store();
    }
  }
}

}  // namespace morvane
