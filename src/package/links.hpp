#pragma once
// The external links a fill adds: one hyperlink relationship per part and target, written into the
// parts' relationships parts together when the fill is done with them.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "package/parts.hpp"

namespace morvane {

inline constexpr std::string_view HYPERLINK_RELATIONSHIP_TYPE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink";

class LinkBook {
 public:
  explicit LinkBook(DocxPackage& package) : package_(package) {}

  // Returns the id of an external hyperlink relationship from `part` to `target` (a URL whose
  // characters an attribute value may hold once escaped): one that the relationships part of
  // `part` already holds, else a new one ("rIdLink" + number), written by flush().
  std::string relationship(std::string_view part, std::string_view target);

  // Writes the new relationships into their relationships parts, each part made when absent.
  // Logs "Add content: " for each part it changes. A later relationship() starts a new round.
  void flush();

 private:
  struct Relationships {
    std::set<std::string, std::less<>> ids;
    std::map<std::string, std::string, std::less<>> links;  // target -> id
    std::string added;  // the new relationship elements, not yet written
  };
  Relationships& relationships_of(std::string_view part);

  DocxPackage& package_;
  std::map<std::string, Relationships, std::less<>> parts_;  // by relationships part
};

}  // namespace morvane
