#pragma once
// Parts that belong to the main document through its relationships (its numbering definitions,
// its settings), found by relationship type and added when the document has none; and the ids of
// new relationships.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/parts.hpp"

namespace morvane {

inline constexpr std::string_view NUMBERING_RELATIONSHIP_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/numbering";
inline constexpr std::string_view SETTINGS_RELATIONSHIP_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings";
inline constexpr std::string_view STYLES_RELATIONSHIP_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

// The text a new relationships part starts from.
inline constexpr std::string_view EMPTY_RELATIONSHIPS_PART =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>";

// Returns the part that the main document's first relationship of `type` names, when the package
// holds it; else nothing.
std::optional<std::string> document_part_of_type(const DocxPackage& package, std::string_view type);

// Returns `stem` followed by the first number from 1 that makes an id that `taken` lacks. New
// relationships get ids of their own stem ("rIdLink1"), which the "rId" + number of other writers
// never repeat.
std::string fresh_relationship_id(const std::set<std::string, std::less<>>& taken,
                                  std::string_view stem);

// One relationship of a relationships part.
struct Relationship {
  std::string id, type, target;
  bool external = false;  // TargetMode="External"
};

// Returns the relationships of the relationships part `rels_name`, in order; empty when there is
// none. Stops the run if the part is not UTF-8 or not well-formed.
std::vector<Relationship> read_relationships(const DocxPackage& package,
                                             std::string_view rels_name);

// Appends the relationship elements `relationships` (markup) to the relationships part
// `rels_name`, made when absent (and then covered by the content types). Logs "Add content: " for
// each part it changes.
void add_relationships(DocxPackage& package, std::string_view rels_name,
                       std::string_view relationships);

// Adds a part holding `content` under `name` ("word/settings.xml"), or, where the package holds a
// part of that name already, under the first free one of "word/settings2.xml" and so on; with an
// Override giving it `content_type` and a relationship of `type` to it from the main document.
// Returns the part's name. Logs "Add content: " for each part it changes.
std::string add_document_part(DocxPackage& package, std::string_view name, std::string content,
                              std::string_view content_type, std::string_view type);

}  // namespace morvane
