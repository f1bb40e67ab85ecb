#pragma once
// The numbering definitions a fill adds to a document: abstract definitions with one instance
// each, given ids that no definition of the numbering part uses, and written into it together
// when the fill is done (the part made, with its relationship and content type, when the document
// has none).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "package/parts.hpp"

namespace morvane {

class NumberingBook {
 public:
  explicit NumberingBook(DocxPackage& package) : package_(package) {}

  // Adds an abstract definition whose levels are `levels` (w:lvl elements, markup) and one
  // instance of it; returns the instance's id (w:numId), written by flush().
  std::uint64_t add(std::string_view levels);

  // Writes the new definitions into the numbering part. Logs "Add content: " for each part it
  // changes. A later add() starts a new round.
  void flush();

 private:
  void read_ids();

  DocxPackage& package_;
  std::optional<std::string> part_;  // the numbering part, once read
  bool read_ = false;
  std::uint64_t next_abstract_ = 0, next_instance_ = 1;
  std::string abstracts_, instances_;  // not yet written
};

}  // namespace morvane
