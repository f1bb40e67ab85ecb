/*
 * Finds the id marks in markup text and writes copies of it with those marks rewritten through
 * FreshIds. find_id_marks scans start and empty tags in order. It takes whole self-closing range
 * and comment marks, and the id attribute values of drawings, controls, note references and
 * paragraphs, and returns them by ascending offset. fresh_mark_size bounds how far a rewritten
 * mark can grow, which cut_marks adds to a template's size. with_fresh_ids copies a text with
 * every mark written afresh.
 */
#include "xml/ids.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "xml/scan.hpp"

namespace morvane {
namespace {

using Kind = IdMark::Kind;

// Marks that bound a range or refer to a comment: one copy alone may hold them.
bool is_single_mark(std::string_view name) {
  // Only the full prefixed name matches. Such an element is a mark only when it is self-closing,
  // and then the whole tag is the mark.
  return name == "w:bookmarkStart" || name == "w:bookmarkEnd" || name == "w:commentRangeStart" ||
         name == "w:commentRangeEnd" || name == "w:commentReference" || name == "w:permStart" ||
         name == "w:permEnd" || name == "w:moveFromRangeStart" || name == "w:moveFromRangeEnd" ||
         name == "w:moveToRangeStart" || name == "w:moveToRangeEnd";
}

// Returns where the value of `attribute` stands in `tag`, or nothing.
std::optional<std::pair<std::size_t, std::size_t>> value_of(std::string_view tag,
                                                            std::string_view attribute) {
  for (std::size_t at = tag.find(attribute); at != std::string_view::npos;
       at = tag.find(attribute, at + 1)) {
    const std::size_t equals = at + attribute.size();
    // An occurrence counts only after white space and when followed directly by '="', so "id"
    // inside "w:id" or "w14:paraId" is passed over. A single-quoted value, or one with spaces
    // around '=', is not found.
    if (!is_xml_space(tag[at - 1]) || equals + 1 >= tag.size() || tag[equals] != '=' ||
        tag[equals + 1] != '"') {
      continue;
    }
    const std::size_t end = tag.find('"', equals + 2);
    if (end == std::string_view::npos) return std::nullopt;
    // The pair is the value's offset in `tag` and its length, quotes excluded.
    return std::pair{equals + 2, end - (equals + 2)};
  }
  return std::nullopt;
}

void add_value(std::vector<IdMark>& marks, std::string_view tag, std::size_t tag_at,
               std::string_view attribute, Kind kind) {
  if (const auto value = value_of(tag, attribute)) {
    marks.push_back({kind, tag_at + value->first, value->second});
  }
}

}  // namespace

std::vector<IdMark> find_id_marks(std::string_view text) {
  std::vector<IdMark> marks;
  for (std::size_t at = text.find('<'); at != std::string_view::npos;) {
    const std::size_t end = markup_end(text, at);
    // Unterminated markup stops the scan, and the marks found before it are kept.
    if (end == std::string_view::npos) break;
    if (markup_kind(text, at) == MarkupKind::tag && at + 1 < text.size() && text[at + 1] != '/') {
      const std::string_view tag = text.substr(at, end - at);
      const std::string_view name = read_name(tag, 1);
      if (is_single_mark(name)) {
        if (tag.ends_with("/>")) marks.push_back({Kind::single, at, end - at});
      } else {
        const std::size_t first = marks.size();
        const std::size_t colon = name.find(':');
        if (colon != std::string_view::npos && name.substr(colon + 1) == "docPr") {
          add_value(marks, tag, at, "id", Kind::drawing);
        } else if (name == "w:id") {
          add_value(marks, tag, at, "w:val", Kind::control);
        } else if (name == "w:footnoteReference") {
          add_value(marks, tag, at, "w:id", Kind::footnote);
        } else if (name == "w:endnoteReference") {
          add_value(marks, tag, at, "w:id", Kind::endnote);
        }
        // Any start tag that is not a single mark may also carry paragraph ids, whatever its name.
        add_value(marks, tag, at, "w14:paraId", Kind::paragraph);
        add_value(marks, tag, at, "w14:textId", Kind::paragraph);
        // Attributes are added by kind, not by position, so this tag's marks are sorted here. Tags
        // come in order, so the whole list stays ascending, which cut_marks and with_fresh_ids
        // rely on.
        std::sort(marks.begin() + static_cast<std::ptrdiff_t>(first), marks.end(),
                  [](const IdMark& a, const IdMark& b) { return a.begin < b.begin; });
      }
    }
    at = text.find('<', end);
  }
  return marks;
}

std::size_t fresh_mark_size(Kind kind, std::size_t size) {
  switch (kind) {
    case Kind::drawing:
      return std::max<std::size_t>(size, 20);  // an unsigned 64-bit number
    case Kind::paragraph:
      return std::max<std::size_t>(size, 8);  // eight hexadecimal digits
    case Kind::control:
    case Kind::footnote:
    case Kind::endnote:
      return std::max<std::size_t>(size, 11);  // a signed 32-bit number
    case Kind::single:
      break;
  }
  // A single mark's bound is its own size.
  return size;
}

std::string with_fresh_ids(std::string_view text, FreshIds& fresh) {
  const std::vector<IdMark> marks = find_id_marks(text);
  if (marks.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size() + marks.size() * 12);
  std::size_t done = 0;
  for (const IdMark& mark : marks) {
    // Text between marks is copied as it stands; this relies on marks being ascending and not
    // overlapping.
    out.append(text.substr(done, mark.begin - done));
    fresh.write(out, mark.kind, text.substr(mark.begin, mark.size));
    done = mark.begin + mark.size;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace morvane
