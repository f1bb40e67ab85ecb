#include "fill/remove.hpp"

#include <string>
#include <vector>

#include "base/log.hpp"
#include "fill/text.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

// Returns the markup inside a placeholder text, in order: what is left of it once its characters
// are deleted. Normalisation leaves a placeholder split where joining it would unbalance the markup
// (one piece inside a hyperlink, the other after it); deleting its tags along with it would leave
// the part unreadable.
std::string markup_inside(std::string_view placeholder) {
  std::string kept;
  for (std::size_t at = placeholder.find('<'); at != std::string_view::npos;) {
    const std::size_t end = std::min(markup_end(placeholder, at), placeholder.size());
    kept.append(placeholder, at, end - at);
    at = placeholder.find('<', end);
  }
  return kept;
}

// Deletes every placeholder of `names` from `text` (keeping the markup inside each), as deleting
// them one name after the other would. A deleted placeholder that held markup makes the edit
// risky: it may have reached into a tag, so the part is checked.
TextEdit delete_placeholders(std::string& text, const std::vector<std::string>& searches,
                             const std::vector<std::string>& names) {
  std::vector<TextPass> passes;
  passes.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    passes.push_back({names[i], searches[i], markup_inside(searches[i]), {}});
  }
  return apply_text_passes(text, passes);
}

}  // namespace

void remove_placeholders(DocxPackage& package, const VariableMap& variables) {
  std::vector<std::string> names, searches;
  for (const auto& [listed_kind, listed] : variables) {
    for (const auto& name : listed) {
      names.push_back(name);
      searches.push_back(package.open_delimiter + name + package.close_delimiter);
    }
  }
  if (names.empty()) return;
  // Parts are independent, so deleting every name from a part at its first visit gives the package
  // that deleting one name after the other from all parts gives. The debug log still shows every
  // (name, part) pair in the order the names were listed: one round of visits per name.
  const std::size_t rounds = debug_enabled() ? names.size() : 1;
  for (std::size_t round = 0; round < rounds; ++round) {
    for (const auto kind : CONTENT_KINDS) {
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        const TextEdit edit =
            round == 0 ? delete_placeholders(part->text(), searches, names) : TextEdit{};
        if (!edit.changed) part->mark_unchanged();
        judge_text_edit(*part, edit.changed, edit.risky);
        if (debug_enabled()) {
          log_debug(LOG_TARGET, "Remove placeholder: " + std::string(kind) + " : " + names[round]);
        }
        part->store();
      }
    }
  }
}

}  // namespace morvane
