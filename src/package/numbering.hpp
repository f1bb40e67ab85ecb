#pragma once
// The numbering definitions a fill adds to a document: abstract definitions with one instance
// each, given ids that no definition of the numbering part uses, and written into it together
// when the fill is done (the part made, with its relationship and content type, when the document
// has none).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "package/parts.hpp"

namespace morvane {

class NumberingBook {
 public:
  explicit NumberingBook(DocxPackage& package) : package_(package) {}

  // Returns the id (w:numId) of an instance of the abstract definition whose levels are `levels`
  // (w:lvl elements, markup), the definition added once per book. Without `restart`, every call
  // for the same levels gives the same instance; with it, a new instance whose level
  // `restart->first` starts again at `restart->second` (as a word processor restarts a list).
  // Written by flush().
  std::uint64_t instance(std::string_view levels,
                         std::optional<std::pair<unsigned, std::uint32_t>> restart = {});

  // Writes the new definitions into the numbering part. Logs "Add content: " for each part it
  // changes.
  void flush();

 private:
  void read_ids();

  DocxPackage& package_;
  std::optional<std::string> part_;  // the numbering part, once read
  bool read_ = false;
  std::uint64_t next_abstract_ = 0, next_instance_ = 1;
  std::map<std::string, std::uint64_t, std::less<>> abstracts_by_levels_;
  std::map<std::uint64_t, std::uint64_t> shared_instances_;  // by abstract definition
  std::string abstracts_, instances_;                        // not yet written
};

}  // namespace morvane
