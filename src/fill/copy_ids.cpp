/*
 * Hands out new ids while copied markup is written into one part. Drawing and control ids come
 * from next_drawing_id and next_control_id over the package and this part's text. A paragraph id
 * is the lowest eight-digit hexadecimal number the part does not already hold. A footnote or
 * endnote reference gets a new note id and is queued. add_copied_notes later empties the queue one
 * notes part at a time, appending to each part a copy of every referenced note under its new id.
 * given and undo_to let a caller drop the queue entries made after a mark.
 */
#include "fill/copy_ids.hpp"

#include <charconv>
#include <cstdio>

#include "xml/scan.hpp"

namespace morvane {
namespace {

// Paragraph ids are only ever handed out below this bound; reaching it falls back to 1.
constexpr std::uint32_t PARAGRAPH_ID_END = 0x80000000;  // paragraph ids stay below

std::string_view note_element(IdMark::Kind kind) {
  return kind == IdMark::Kind::footnote ? "w:footnote" : "w:endnote";
}

// Returns where the note element `element` ("w:footnote") whose w:id is `id` stands in `text`: its
// start and end; nothing if there is none.
std::optional<std::pair<std::size_t, std::size_t>> find_note(std::string_view text,
                                                             std::string_view element,
                                                             std::string_view id) {
  // For element "w:footnote" and id "3" these become "<w:footnote ", " w:id=\"3\"" and
  // "</w:footnote>". The trailing space keeps a longer name such as "<w:footnotePr" from matching.
  std::string start = "<", wanted = " w:id=\"", end_tag = "</";
  start.append(element).append(" ");
  wanted.append(id).append("\"");
  end_tag.append(element).append(">");
  for (std::size_t at = text.find(start); at != std::string_view::npos;
       at = text.find(start, at + 1)) {
    // An unending tag stops the whole search with nothing found, rather than moving on to the next
    // candidate.
    const std::size_t tag_end = markup_end(text, at);
    if (tag_end == std::string_view::npos) return std::nullopt;
    // The id is looked for only inside the start tag, so an equal w:id deeper in another note's
    // content never matches.
    if (text.substr(at, tag_end - at).find(wanted) == std::string_view::npos) continue;
    // A self-closing note is whole within its tag.
    if (text.substr(at, tag_end - at).ends_with("/>")) return std::pair{at, tag_end};
    // The note runs to the first matching end tag after its start tag.
    const std::size_t end = text.find(end_tag, tag_end);
    if (end == std::string_view::npos) return std::nullopt;
    return std::pair{at, end + end_tag.size()};
  }
  return std::nullopt;
}

// Returns the first notes part of `kind` that the package holds, or empty.
std::string notes_part_of(const DocxPackage& package, IdMark::Kind kind) {
  for (const auto& name : get_content_by_content_type(
           package, kind == IdMark::Kind::footnote ? "footnotes" : "endnotes")) {
    // A part listed under the content type but absent from the part map is passed over.
    if (package.parts.find(name) != nullptr) return name;
  }
  return {};
}

}  // namespace

void CopyIds::write(std::string& out, IdMark::Kind kind, std::string_view original) {
  switch (kind) {
    case IdMark::Kind::drawing:
      out += std::to_string(next_drawing_id(package_, {part_, text_}));
      return;
    case IdMark::Kind::paragraph:
      write_paragraph_id(out);
      return;
    case IdMark::Kind::control:
      out += std::to_string(next_control_id(package_, {part_, text_}));
      return;
    case IdMark::Kind::footnote:
    case IdMark::Kind::endnote:
      write_note_reference(out, kind, original);
      return;
    case IdMark::Kind::single:
      // Nothing is written, so the mark is left off this copy.
      return;  // the first copy alone keeps it
  }
}

void CopyIds::write_paragraph_id(std::string& out) {
  // The part's ids are read once, on the first paragraph id asked for. w14:paraId and w14:textId
  // values share one pool. Only values that parse wholly as hexadecimal count, so "1A2B" is kept
  // and "1A2G" is not.
  if (!paragraph_ids_) {
    paragraph_ids_.emplace();
    for (const std::string_view attribute : {"w14:paraId", "w14:textId"}) {
      for_each_attribute_value(text_, attribute, [this](std::string_view value) {
        std::uint32_t id = 0;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), id, 16);
        if (error == std::errc() && end == value.data() + value.size()) paragraph_ids_->insert(id);
      });
    }
  }
  while (paragraph_ids_->contains(next_paragraph_id_)) ++next_paragraph_id_;
  // Past two billion paragraphs of one part the ids would run out; none can be that large.
  const std::uint32_t id = next_paragraph_id_ < PARAGRAPH_ID_END ? next_paragraph_id_++ : 1;
  // The id is recorded so later calls on this object never give it again.
  paragraph_ids_->insert(id);
  char hex[9];
  // Eight upper-case digits with leading zeros: id 3 is written as "00000003".
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(id));
  out += hex;
}

void CopyIds::write_note_reference(std::string& out, IdMark::Kind kind, std::string_view original) {
  const std::string part = notes_part_of(package_, kind);
  const PartMap::Entry* notes = part.empty() ? nullptr : package_.parts.find(part);
  // A reference to a note that is not there is left as the template has it.
  if (notes == nullptr || !find_note(notes->content, note_element(kind), original)) {
    out += original;
    return;
  }
  const std::int64_t id = next_note_id(package_, part);
  // Queued until add_copied_notes; given() counts this entry, so undo_to can drop it again.
  notes_.push_back({kind, part, std::string(original), id});
  out += std::to_string(id);
}

void CopyIds::add_copied_notes() {
  // Each pass handles the notes part of the first queued entry. Entries for other parts are
  // carried over in `left` to a later pass.
  while (!notes_.empty()) {
    const std::string part = notes_.front().part;
    auto notes = PartText::take(package_, part);
    // If the notes part cannot be taken, the whole queue is dropped and nothing is added.
    if (!notes) {
      notes_.clear();
      return;
    }
    std::string& text = notes->text();
    // A second CopyIds over the notes text, so the paragraph ids in each copied note avoid those
    // the notes part already holds.
    CopyIds fresh(package_, part, text);
    std::vector<NoteCopy> left;
    for (const NoteCopy& copy : notes_) {
      if (copy.part != part) {
        left.push_back(copy);
        continue;
      }
      const auto found = find_note(text, note_element(copy.kind), copy.original);
      // The last "</" is taken as the start of the root's end tag, so each copy lands after all
      // existing notes. It is looked up again for every copy because the text grows.
      const std::size_t root_end = text.rfind("</");
      if (!found || root_end == std::string::npos) continue;
      std::string note = text.substr(found->first, found->second - found->first);
      std::string old_id = " w:id=\"", new_id = " w:id=\"";
      old_id.append(copy.original).append("\"");
      new_id.append(std::to_string(copy.id)).append("\"");
      // find_note found the old id in the note's start tag, so its first occurrence is the note's
      // own id.
      note.replace(note.find(old_id), old_id.size(), new_id);
      text.insert(root_end, with_fresh_ids(note, fresh));
    }
    notes_ = std::move(left);
    notes->mark_unchecked();
    notes->store();
  }
}

}  // namespace morvane
