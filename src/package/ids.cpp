/*
 * Hands out fresh ids for drawings, content controls and notes by scanning part text for those
 * already used. A package's IdBook is filled once, on its first request for a drawing or control
 * id, from every ".xml" part: the lent part from its lent text, parts shared with a base from
 * SharedPartIds, which reads the base's parts once under call_once, and the rest from their
 * content. Drawing ids then count up from one past the highest seen, control ids skip every value
 * already taken, and note ids count per notes part from one past its highest footnote or endnote
 * id.
 */
#include "package/ids.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "package/parts.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// Returns the id attribute's value in the start tag `tag`, or nothing.
std::optional<std::uint64_t> id_in_tag(std::string_view tag) {
  // Matches "id=" only as a whole attribute, after XML space and before a quote, so "r:id=" is
  // passed over; the first such attribute decides, and digits run to the first non-digit, so
  // id="12x" gives 12 and id="" gives nothing.
  for (std::size_t at = 0; (at = tag.find("id=", at)) != std::string_view::npos; at += 3) {
    if (at == 0 || !is_xml_space(tag[at - 1]) || at + 3 >= tag.size() || !is_quote(tag[at + 3])) {
      continue;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (std::size_t i = at + 4; i < tag.size() && tag[i] >= '0' && tag[i] <= '9'; ++i, ++digits) {
      // Gives nothing once value * 10 + 9 could pass UINT64_MAX.
      if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(tag[i] - '0');
    }
    return digits > 0 ? std::optional(value) : std::nullopt;
  }
  return std::nullopt;
}

// Returns the highest id of the "docPr" start tags in `text`, any prefix.
std::uint64_t highest_drawing_id_in(std::string_view text) {
  std::uint64_t highest = 0;
  for (std::size_t at = 0; (at = text.find("docPr", at)) != std::string_view::npos; at += 5) {
    // Counts "docPr" only right after '<' or a prefix colon, as in "<wp:docPr"; the tag then runs
    // from the nearest '<' before it.
    if (at == 0 || (text[at - 1] != ':' && text[at - 1] != '<')) continue;
    const std::size_t open = text.rfind('<', at);
    const std::size_t end = markup_end(text, open);
    // An unterminated tag ends the scan; the highest id found so far stands.
    if (end == std::string_view::npos) break;
    if (const auto id = id_in_tag(text.substr(open, end - open))) highest = std::max(highest, *id);
  }
  return highest;
}

std::optional<std::int64_t> number_of(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Accepts only text that is wholly a decimal integer, a leading minus allowed: "-3" gives -3,
  // while "3 " and "" give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Calls `visit(value)` for the quoted value after every `key` ("<w:id w:val=") in `text`.
template <typename Visit>
void for_each_value_after(std::string_view text, std::string_view key, Visit visit) {
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at)) {
    at += key.size();
    // A key not followed by a quote is passed over; the value ends at the next copy of the quote
    // that opened it.
    if (at >= text.size() || !is_quote(text[at])) continue;
    const std::size_t end = text.find(text[at], at + 1);
    // An unclosed value ends the scan.
    if (end == std::string_view::npos) return;
    visit(text.substr(at + 1, end - at - 1));
    at = end;
  }
}

// Only names ending in ".xml", as written, are read for ids; ".rels" parts are not.
bool holds_ids(std::string_view name) { return name.ends_with(".xml"); }

// Reads the ids of every part of `package` into its book: its own parts from their text, those it
// shares with other packages from what was read of them once.
void read_ids(DocxPackage& package, const LentPart& lent) {
  IdBook& book = package.ids;
  // Reading happens once per package; later calls rely on the book's counters and sets, which
  // already hold the ids given out since.
  if (book.read) return;
  book.read = true;
  std::uint64_t highest = 0;
  const auto add = [&](const PartIds& ids) {
    highest = std::max(highest, ids.highest_drawing);
    book.controls.insert(ids.controls.begin(), ids.controls.end());
  };
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if (!holds_ids(entry.name)) return;
    // The lent part is read from its lent text, not from the content the package stores for it.
    if (!lent.name.empty() && entry.name == lent.name) return add(read_part_ids(lent.text));
    // A part the package does not hold itself takes the base's ids read once; if the base has no
    // entry for it, its content is read here.
    if (book.shared != nullptr && !package.parts.holds_own(entry.name)) {
      if (const PartIds* shared = book.shared->find(entry.name)) return add(*shared);
    }
    add(read_part_ids(entry.content));
  });
  // The max keeps a counter already raised; with 7 the highest drawing id seen, the next is 8, and
  // with none, 1.
  book.next_drawing = std::max(book.next_drawing, highest + 1);
}

}  // namespace

PartIds read_part_ids(std::string_view text) {
  PartIds ids;
  ids.highest_drawing = highest_drawing_id_in(text);
  for_each_value_after(text, "<w:id w:val=", [&](std::string_view value) {
    if (const auto number = number_of(value)) ids.controls.push_back(*number);
  });
  return ids;
}

const PartIds* SharedPartIds::find(std::string_view name) const {
  // call_once runs the one read of the base even when lookups start on several threads at once.
  std::call_once(read_, [this] {
    base_.parts.for_each([this](const PartMap::Entry& entry) {
      if (holds_ids(entry.name)) parts_.emplace(entry.name, read_part_ids(entry.content));
    });
  });
  const auto found = parts_.find(std::string(name));
  return found == parts_.end() ? nullptr : &found->second;
}

std::uint64_t next_drawing_id(DocxPackage& package, const LentPart& lent) {
  read_ids(package, lent);
  // Returns the counter and then advances it, so each call gives a new id.
  return package.ids.next_drawing++;
}

std::int64_t next_control_id(DocxPackage& package, const LentPart& lent) {
  read_ids(package, lent);
  IdBook& book = package.ids;
  while (book.controls.contains(book.next_control)) ++book.next_control;
  book.controls.insert(book.next_control);
  return book.next_control++;
}

std::int64_t next_note_id(DocxPackage& package, std::string_view notes_part) {
  // Each notes part keeps its own counter, started on first use at one past its highest id; a part
  // the package lacks starts at 1.
  auto found = package.ids.next_note.find(notes_part);
  if (found == package.ids.next_note.end()) {
    std::int64_t highest = 0;
    if (const PartMap::Entry* entry = package.parts.find(notes_part)) {
      const std::string_view text = entry->content;
      // The trailing space keeps "<w:footnotes" and "<w:footnotePr" from matching.
      for (const std::string_view element : {"<w:footnote ", "<w:endnote "}) {
        for (std::size_t at = text.find(element); at != std::string_view::npos;
             at = text.find(element, at + 1)) {
          const std::size_t end = markup_end(text, at);
          if (end == std::string_view::npos) break;
          const std::string_view tag = text.substr(at, end - at);
          // Only the start tag is searched, so ids of nested elements are not counted; negative
          // ids such as -1 never raise the highest above 0.
          for_each_value_after(tag, " w:id=", [&](std::string_view value) {
            if (const auto number = number_of(value)) highest = std::max(highest, *number);
          });
        }
      }
    }
    found = package.ids.next_note.emplace(std::string(notes_part), highest + 1).first;
  }
  return found->second++;
}

}  // namespace morvane
