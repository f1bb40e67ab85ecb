#pragma once
// The ids that copies of markup may not repeat. A row, paragraph or block copied once per item
// holds the same drawing ids, paragraph ids, content control ids, bookmarks and note references in
// every copy, which readers refuse or repair. The first copy keeps the template's markup (the
// template itself goes); every later copy writes its marks afresh through FreshIds.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// A stretch of compact markup that a later copy does not repeat as it stands.
struct IdMark {
  enum class Kind : unsigned char {
    drawing,    // the value of a wp:docPr id: unique over the body, headers, footers, notes
    paragraph,  // the value of a w14:paraId or w14:textId: unique within its part
    control,    // the value of a content control's w:id: unique in the document
    footnote,   // the value of a w:footnoteReference's w:id: each copy refers to a note of its own
    endnote,    // the same for w:endnoteReference
    single,     // a whole mark that one copy alone keeps: a bookmark, comment or permission mark,
                // a comment reference
  };
  Kind kind = Kind::single;
  std::size_t begin = 0, size = 0;  // in the text
};

// Returns the marks of `text`, compact markup (attribute values in double quotes), in order and
// without overlap. Marks of a bookmark or comment are their whole element (written "<.../>").
std::vector<IdMark> find_id_marks(std::string_view text);

// What a later copy writes in place of its marks.
class FreshIds {
 public:
  virtual ~FreshIds() = default;
  // Appends to `out` what a later copy writes for a mark of `kind` whose text in the template is
  // `original`: a fresh value for an id, nothing for a single mark.
  virtual void write(std::string& out, IdMark::Kind kind, std::string_view original) = 0;
  // Returns how much has been given out so far, for undo_to.
  virtual std::size_t given() const { return 0; }
  // Forgets what was given out after given() returned `mark`, for a text written and then thrown
  // away: what its ids asked for (a note of its own for a reference) is not to be added.
  virtual void undo_to(std::size_t /*mark*/) {}
};

// Returns the most bytes FreshIds writes for a mark of `kind` whose original takes `size`.
std::size_t fresh_mark_size(IdMark::Kind kind, std::size_t size);

// Returns `text` as a later copy writes it: each mark of `text` written through `fresh`.
std::string with_fresh_ids(std::string_view text, FreshIds& fresh);

// Calls `visit(value)` for the value of every `attribute` (such as "w14:paraId", written
// `attribute="value"` after a space) in `text`, in order.
template <typename Visit>
void for_each_attribute_value(std::string_view text, std::string_view attribute, Visit visit) {
  std::string key = " ";
  key += attribute;
  key += "=\"";
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at)) {
    at += key.size();
    const std::size_t end = text.find('"', at);
    if (end == std::string_view::npos) return;
    visit(text.substr(at, end - at));
    at = end;
  }
}

}  // namespace morvane
