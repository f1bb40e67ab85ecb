#pragma once
// The fresh ids of the copies an instruction makes in one part: drawing and content control ids
// that no part holds, paragraph ids that the part does not hold, nothing for the marks that the
// first copy alone keeps, and for each copied note reference a note of its own.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "package/parts.hpp"
#include "xml/ids.hpp"

namespace morvane {

class CopyIds : public FreshIds {
 public:
  // `part` names the part, lent out, and `text` is its text as the instruction edits it; it must
  // outlive the object, and is read for the ids it holds the first time one is needed.
  CopyIds(DocxPackage& package, std::string part, const std::string& text)
      : package_(package), part_(std::move(part)), text_(text) {}

  void write(std::string& out, IdMark::Kind kind, std::string_view original) override;
  std::size_t given() const override { return notes_.size(); }
  void undo_to(std::size_t mark) override {
    if (mark < notes_.size())
      notes_.erase(notes_.begin() + static_cast<std::ptrdiff_t>(mark), notes_.end());
  }

  // Adds to the notes parts the notes that copied references were given: each a copy of the note
  // its template referred to, under the new id, with fresh ids of its own. Call once the part's
  // copies are written and it is given back; logs "Get content: " and "Add content: " for each
  // notes part it changes.
  void add_copied_notes();

 private:
  struct NoteCopy {
    IdMark::Kind kind;     // footnote or endnote
    std::string part;      // the notes part
    std::string original;  // the id of the note copied
    std::int64_t id;       // the copy's
  };
  void write_paragraph_id(std::string& out);
  void write_note_reference(std::string& out, IdMark::Kind kind, std::string_view original);

  DocxPackage& package_;
  std::string part_;
  const std::string& text_;
  std::optional<std::unordered_set<std::uint32_t>> paragraph_ids_;  // read when first needed
  std::uint32_t next_paragraph_id_ = 1;
  std::vector<NoteCopy> notes_;
};

}  // namespace morvane
