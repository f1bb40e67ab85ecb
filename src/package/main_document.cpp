#include "package/main_document.hpp"

#include <string>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/query.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// The repair reports under the XML layer's target, where the step has always logged.
constexpr std::string_view LOG_TARGET = "morvane::xml";

constexpr std::string_view PACKAGE_RELATIONSHIPS_PART = "_rels/.rels";
constexpr std::string_view MAIN_RELATIONSHIPS_SIBLING = "word/document.xml.rels";
constexpr std::string_view MAIN_RELATIONSHIPS_PART = "word/_rels/document.xml.rels";

// Returns the name of the part that `relationships_name` ("<folder>/_rels/<file>.rels") describes.
std::string standard_relationships_name(std::string_view part_name) {
  const auto slash = part_name.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? "" : part_name.substr(0, slash + 1);
  const std::string_view file =
      slash == std::string_view::npos ? part_name : part_name.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

// Points the package's officeDocument relationship at the moved main document, keeping the form
// (with or without the leading "/") it was written in.
void retarget_package_relationship(DocxPackage& package, std::string_view old_name) {
  if (old_name.find('\'') != std::string_view::npos) return;
  const auto rels = get_content(package, PACKAGE_RELATIONSHIPS_PART);
  if (!rels) return;
  std::string text(as_utf8_text(*rels));
  bool changed = false;
  for (const std::string_view prefix : {"", "/"}) {
    const std::string target = std::string(prefix) + std::string(old_name);
    const std::string query = "//Relationship[@Target='" + target + "']";
    if (!select_to_strings(text, query).value_or(std::vector<std::string>{}).empty()) {
      text = replace_attribute_in_tag(text, query, "Target",
                                      std::string(prefix) + std::string(MAIN_DOCUMENT_PART));
      changed = true;
    }
  }
  if (changed) add_content(package, PACKAGE_RELATIONSHIPS_PART, std::move(text));
}

// Returns `types` with the value of every "PartName" attribute that reads `old_value` set to
// `new_value`; nothing else of the text changes.
std::string retarget_part_name(std::string types, std::string_view old_value,
                               std::string_view new_value) {
  constexpr std::string_view ATTRIBUTE = "PartName";
  std::string result;
  std::size_t copied = 0;
  for (std::size_t at = types.find(ATTRIBUTE); at != std::string::npos;
       at = types.find(ATTRIBUTE, at + ATTRIBUTE.size())) {
    if (at == 0 || !is_xml_space(types[at - 1])) continue;
    std::size_t i = at + ATTRIBUTE.size();
    while (i < types.size() && is_xml_space(types[i])) ++i;
    if (i >= types.size() || types[i] != '=') continue;
    ++i;
    while (i < types.size() && is_xml_space(types[i])) ++i;
    if (i >= types.size() || !is_quote(types[i])) continue;
    const std::size_t value = i + 1;
    const std::size_t end = types.find(types[i], value);
    if (end == std::string::npos ||
        std::string_view(types).substr(value, end - value) != old_value) {
      continue;
    }
    result.append(types, copied, value - copied);
    result.append(new_value);
    copied = end;
  }
  if (copied == 0) return types;
  result.append(types, copied);
  return result;
}

void move_part(DocxPackage& package, std::string_view from, std::string_view to) {
  const auto content = get_content(package, from);
  if (!content) return;
  add_content(package, to, std::string(*content));
  remove_content(package, from);
}

}  // namespace

void ensure_main_document(DocxPackage& package) {
  if (get_content(package, MAIN_DOCUMENT_PART)) return;
  if (info_enabled()) {
    log_info(LOG_TARGET, "document.xml not found, generate it from existing content:");
  }
  const auto types_content = get_content(package, CONTENT_TYPES_PART);
  if (!types_content) return;
  const std::string types(as_utf8_text(*types_content));
  const auto overrides = get_attribute_values_by_query(types, "//Override", "PartName",
                                                       "ContentType", MAIN_DOCUMENT_CONTENT_TYPE);
  if (!overrides) return;
  const std::string& first = overrides->front();
  if (first.empty()) stop_missing_value();
  const std::string old_name = first.substr(1);
  if (!get_content(package, old_name)) return;

  move_part(package, old_name, MAIN_DOCUMENT_PART);
  const std::string sibling_relationships = old_name + ".rels";
  if (get_content(package, sibling_relationships)) {
    move_part(package, sibling_relationships, MAIN_RELATIONSHIPS_SIBLING);
  }
  // The part's relationships live in the standard place too: without them its images, styles and
  // headers no longer resolve once the part is renamed.
  const std::string standard_relationships = standard_relationships_name(old_name);
  if (get_content(package, standard_relationships)) {
    move_part(package, standard_relationships, MAIN_RELATIONSHIPS_PART);
  }
  // Only the Override of the moved part changes: rewriting the old name wherever it stood in the
  // text would also rename other parts whose names hold it (word/document2.xml.bak).
  add_content(package, CONTENT_TYPES_PART,
              retarget_part_name(types, "/" + old_name, "/" + std::string(MAIN_DOCUMENT_PART)));
  // Readers find the main document through the package relationship, not the content types.
  retarget_package_relationship(package, old_name);
}

namespace {

constexpr std::string_view MAIN_TYPE_PREFIX =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// The main content types of the four kinds of word-processing file, by file extension.
constexpr std::pair<std::string_view, std::string_view> MAIN_TYPES[] = {
    {".docx", "document.main+xml"},
    {".docm", "document.macroEnabled.main+xml"},
    {".dotx", "template.main+xml"},
    {".dotm", "template.macroEnabledTemplate.main+xml"},
};

// Returns the main content type of a file named `name`, or empty for another kind of file.
std::string_view main_type_of(std::string_view name) {
  for (const auto& [extension, type] : MAIN_TYPES) {
    if (name.size() > extension.size() &&
        equal_ignoring_case(name.substr(name.size() - extension.size()), extension)) {
      return type;
    }
  }
  return {};
}

bool is_main_type(std::string_view type) {
  if (!type.starts_with(MAIN_TYPE_PREFIX)) return false;
  type.remove_prefix(MAIN_TYPE_PREFIX.size());
  for (const auto& [extension, main] : MAIN_TYPES) {
    if (type == main) return true;
  }
  return false;
}

}  // namespace

void match_main_content_type(DocxPackage& package, std::string_view output) {
  const std::string_view wanted = main_type_of(output);
  if (wanted.empty()) return;
  const auto types = get_content(package, CONTENT_TYPES_PART);
  if (!types) return;
  const std::string text(as_utf8_text(*types));
  const auto overrides =
      select_attribute_values(text, "/Types/Override", {"PartName", "ContentType"});
  if (!overrides) return;
  const std::string main_name = "/" + std::string(MAIN_DOCUMENT_PART);
  const std::string content_type = std::string(MAIN_TYPE_PREFIX) + std::string(wanted);
  for (const auto& row : *overrides) {
    if (!equal_ignoring_case(row[0], main_name) || !is_main_type(row[1]) ||
        row[1] == content_type || row[0].find('\'') != std::string::npos) {
      continue;
    }
    add_content(package, CONTENT_TYPES_PART,
                set_attribute_in_tag(text, "/Types/Override[@PartName='" + row[0] + "']",
                                     "ContentType", content_type));
    return;
  }
}

}  // namespace morvane
