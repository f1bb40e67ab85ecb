/*
 * Finds and adds parts tied to the main document through its relationships part. Lookups read
 * relationships with an attribute query; changes take a part with PartText::take, append markup to
 * its root element and call store, or mark_unchanged when nothing is needed. add_document_part
 * runs the steps in order: pick a free part name, add the content, add an Override to the content
 * types, then add a relationship with a fresh id, which may in turn create the relationships part
 * and the Default that covers it.
 */
#include "package/document_parts.hpp"

#include <vector>

#include "package/media.hpp"
#include "xml/query.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view RELATIONSHIPS_CONTENT_TYPE =
    "application/vnd.openxmlformats-package.relationships+xml";

using Rows = std::vector<std::vector<std::string>>;

// Folds only A to Z to lower case; every other byte, including non-ASCII, must match exactly.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A package made by hand may lack the Default that every relationships part needs.
void ensure_relationships_content_type(DocxPackage& package) {
  // Without a content types part there is nothing to add the Default to.
  auto types = PartText::take(package, CONTENT_TYPES_PART);
  if (!types) return;
  const auto defaults =
      select_attribute_values(types->text(), "/Types/Default", {"Extension"}).value_or(Rows{});
  for (const auto& row : defaults) {
    // A Default for "rels" in any case, such as "RELS", already covers the part, so the taken text
    // is marked unchanged instead of stored.
    if (equal_ignoring_ascii_case(row[0], "rels")) {
      types->mark_unchanged();
      return;
    }
  }
  types->text() =
      append_to_root(types->text(), "<Default Extension=\"rels\" ContentType=\"" +
                                        std::string(RELATIONSHIPS_CONTENT_TYPE) + "\"/>");
  types->store();
}

}  // namespace

std::optional<std::string> document_part_of_type(const DocxPackage& package,
                                                 std::string_view type) {
  for (const Relationship& relationship :
       read_relationships(package, relationships_part_of(MAIN_DOCUMENT_PART))) {
    // Relationships of other types and those with external targets are passed over.
    if (relationship.type != type || relationship.external) continue;
    std::string name = resolve_target(MAIN_DOCUMENT_PART, relationship.target);
    if (!name.empty() && package.parts.find(name) != nullptr) return name;
    // Only the first internal relationship of the type decides: if its target resolves to nothing
    // or names a part the package lacks, the search ends empty instead of trying a later one.
    break;
  }
  return std::nullopt;
}

std::string fresh_relationship_id(const std::set<std::string, std::less<>>& taken,
                                  std::string_view stem) {
  // Counts up from 1: with "rIdPart1" and "rIdPart2" taken and the stem "rIdPart", returns
  // "rIdPart3".
  for (std::size_t n = 1;; ++n) {
    std::string id = std::string(stem) + std::to_string(n);
    if (!taken.contains(id)) return id;
  }
}

std::vector<Relationship> read_relationships(const DocxPackage& package,
                                             std::string_view rels_name) {
  const auto text = get_content(package, rels_name);
  if (!text) return {};
  const auto rows = select_attribute_values(as_utf8_text(*text), "/Relationships/Relationship",
                                            {"Id", "Type", "Target", "TargetMode"});
  std::vector<Relationship> relationships;
  for (auto& row : rows.value_or(Rows{})) {
    // Each row holds the four attributes in the order asked; the target is external only when
    // TargetMode is exactly "External".
    relationships.push_back(
        {std::move(row[0]), std::move(row[1]), std::move(row[2]), row[3] == "External"});
  }
  return relationships;
}

void add_relationships(DocxPackage& package, std::string_view rels_name,
                       std::string_view relationships) {
  if (auto rels = PartText::take(package, rels_name)) {
    rels->text() = append_to_root(rels->text(), relationships);
    rels->store();
    return;
  }
  // Only a part made here is new to the content types, so only then is the Default for ".rels"
  // checked and added.
  add_content(package, rels_name, append_to_root(EMPTY_RELATIONSHIPS_PART, relationships));
  ensure_relationships_content_type(package);
}

std::string add_document_part(DocxPackage& package, std::string_view usual, std::string content,
                              std::string_view content_type, std::string_view type) {
  // A part of that name that the document does not name stays as it is, unused.
  std::string name(usual);
  // The number goes before the last dot: with "word/settings.xml" taken, tries
  // "word/settings2.xml", then "word/settings3.xml".
  const std::size_t dot = usual.rfind('.');
  for (int n = 2; package.parts.find(name) != nullptr; ++n) {
    name = std::string(usual.substr(0, dot)) + std::to_string(n) + std::string(usual.substr(dot));
  }
  add_content(package, name, std::move(content));
  if (auto types = PartText::take(package, CONTENT_TYPES_PART)) {
    // Content types name parts from the package root, hence the leading slash before the name.
    types->text() =
        append_to_root(types->text(), "<Override PartName=\"/" + std::string(name) +
                                          "\" ContentType=\"" + std::string(content_type) + "\"/>");
    types->store();
  }
  const std::string rels_name = relationships_part_of(MAIN_DOCUMENT_PART);
  std::string relationship = "<Relationship Id=\"";
  std::set<std::string, std::less<>> ids;
  // The ids already used by the main document's relationships are gathered so the new id differs
  // from all of them.
  for (auto& known : read_relationships(package, rels_name)) ids.insert(std::move(known.id));
  append_escaped_text(relationship, fresh_relationship_id(ids, "rIdPart"));
  relationship += "\" Type=\"" + std::string(type) + "\" Target=\"";
  // The target is written relative to the main document, whose relationships part receives it.
  append_escaped_text(relationship, relative_target(MAIN_DOCUMENT_PART, name));
  relationship += "\"/>";
  add_relationships(package, rels_name, relationship);
  return name;
}

}  // namespace morvane
