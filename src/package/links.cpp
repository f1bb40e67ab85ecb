/*
 * Gives out hyperlink relationship ids per part: each part's relationships are read once on first
 * use and cached, an external target already linked gets its existing id back, and new
 * relationship elements are buffered until flush writes them.
 */
#include "package/links.hpp"

#include "package/document_parts.hpp"
#include "package/media.hpp"
#include "xml/tree.hpp"

namespace morvane {

LinkBook::Relationships& LinkBook::relationships_of(std::string_view part) {
  const std::string rels_name = relationships_part_of(part);
  if (const auto found = parts_.find(rels_name); found != parts_.end()) return found->second;
  Relationships& known = parts_[rels_name];
  for (Relationship& relationship : read_relationships(package_, rels_name)) {
    if (relationship.type == HYPERLINK_RELATIONSHIP_TYPE && relationship.external) {
      known.links.emplace(relationship.target, relationship.id);
    }
    // The id is moved only after the emplace above has copied it, so the links map keeps a valid
    // id.
    known.ids.insert(std::move(relationship.id));
  }
  return known;
}

std::string LinkBook::relationship(std::string_view part, std::string_view target) {
  Relationships& known = relationships_of(part);
  if (const auto found = known.links.find(target); found != known.links.end()) {
    return found->second;
  }
  std::string id = fresh_relationship_id(known.ids, "rIdLink");
  known.added += "<Relationship Id=\"" + id + "\" Type=\"" +
                 std::string(HYPERLINK_RELATIONSHIP_TYPE) + "\" Target=\"";
  append_escaped_text(known.added, target);
  known.added += "\" TargetMode=\"External\"/>";
  known.ids.insert(id);
  // Recording the new target means a second call for it from the same part reuses this id instead
  // of writing a duplicate element.
  known.links.emplace(std::string(target), id);
  return id;
}

void LinkBook::flush() {
  for (auto& [rels_name, known] : parts_) {
    if (known.added.empty()) continue;
    add_relationships(package_, rels_name, known.added);
    // Cleared so a later flush writes only relationships added after this one.
    known.added.clear();
  }
}

}  // namespace morvane
