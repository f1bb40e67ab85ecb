/*
 * Cuts a template's text into literal stretches and placeholder slots, decides when a copy with
 * values put in may be written verbatim, and writes such copies through raw text nodes.
 * cut_template splits the text once per placeholder and, with marks, again at id marks, so
 * copy_size and append_copy make each copy by walking the pieces. verbatim_bounds, verbatim_values
 * and wraps_value together decide whether the verbatim way gives the same bytes as the parsed way.
 * run_for_copy and insert_raw_writer put a raw text node whose text is a run's index before an
 * anchor and add that run to RawTexts; append_raw_text turns the index back into the run's bytes
 * while write_document writes the tree.
 */
#include "xml/copies.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/bytes.hpp"
#include "xml/scan.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

// Bytes that make a value not plain: every control byte below 0x20 and the five characters XML
// escapes; the space byte 0x20 is allowed inside a value.
constexpr std::array<bool, 256> NOT_PLAIN = [] {
  std::array<bool, 256> bytes{};
  for (std::size_t c = 0; c < 0x20; ++c) bytes[c] = true;
  for (const unsigned char c : {'&', '<', '>', '"', '\''}) bytes[c] = true;
  return bytes;
}();

}  // namespace

bool is_plain(std::string_view text) {
  // Empty text and text with white space at either end are not plain; white space inside, as in "a
  // b", passes.
  if (text.empty() || is_xml_space(text.front()) || is_xml_space(text.back())) return false;
  for (const char c : text) {
    if (NOT_PLAIN[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

std::string_view value_text(const JsonValue& value, std::string& scratch) {
  if (value.kind() == JsonKind::string) return value.text();
  scratch = value_to_text(value);
  return scratch;
}

bool holds_verbatim_markup(pugi::xml_node top) {
  pugi::xml_node node = top;
  // Walks the subtree in document order without recursion: down to the first child when there is
  // one, else up until a node with a next sibling. `top` itself is checked first, and its own
  // siblings are never visited.
  for (;;) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_comment || type == pugi::node_pi || type == pugi::node_declaration) {
      return true;
    }
    if (const pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    if (node == top) return false;
    node = node.next_sibling();
  }
}

namespace {

// Cuts the stretches of `cut` where its id marks stand; records instead that it cannot when a
// mark overlaps one of the placeholders' occurrences (`taken`, in order).
void cut_marks(TemplatePieces& cut, const std::vector<std::pair<std::size_t, std::size_t>>& taken) {
  const std::vector<IdMark> marks = find_id_marks(cut.text);
  if (marks.empty()) return;
  for (const IdMark& mark : marks) {
    for (const auto& [at, size] : taken) {
      // Half-open ranges in offsets of `text`: a mark at [10,14) overlaps a placeholder at [13,16)
      // but not one at [14,16).
      if (at < mark.begin + mark.size && mark.begin < at + size) {
        cut.marks_overlap = true;
        // The pieces are left uncut by marks, and cut_template returns them with marks_overlap
        // set.
        return;
      }
    }
  }
  std::vector<TemplatePieces::Piece> next;
  next.reserve(cut.pieces.size() + 2 * marks.size());
  // `m` carries over from piece to piece, because find_id_marks returns marks by ascending offset
  // and a mark that overlaps no placeholder lies wholly inside one literal stretch. Each piece
  // takes the marks that end within it.
  std::size_t m = 0;
  for (const TemplatePieces::Piece& piece : cut.pieces) {
    if (piece.slot != NONE) {
      next.push_back(piece);
      continue;
    }
    std::size_t from = piece.begin;
    const std::size_t end = piece.begin + piece.size;
    for (; m < marks.size() && marks[m].begin + marks[m].size <= end; ++m) {
      const IdMark& mark = marks[m];
      if (mark.begin > from) next.push_back({from, mark.begin - from, NONE});
      next.push_back({mark.begin, mark.size, NONE, true, mark.kind});
      // Example: a drawing id of 8 digits may be written with 20, so fresh_extra grows by 12.
      cut.fresh_extra += fresh_mark_size(mark.kind, mark.size) - mark.size;
      from = mark.begin + mark.size;
    }
    if (end > from) next.push_back({from, end - from, NONE});
  }
  cut.pieces = std::move(next);
}

}  // namespace

TemplatePieces cut_template(std::string text, const std::vector<std::string_view>& placeholders,
                            bool marks) {
  TemplatePieces cut;
  cut.text = std::move(text);
  // The cut starts as one stretch of the whole text, and each placeholder splits only the
  // stretches left. An occurrence of a later placeholder is never found across a slot.
  cut.pieces.push_back({0, cut.text.size(), NONE});
  cut.slot_counts.assign(placeholders.size(), 0);
  std::vector<std::pair<std::size_t, std::size_t>> taken;  // where placeholders stood
  for (std::size_t j = 0; j < placeholders.size(); ++j) {
    const std::string_view placeholder = placeholders[j];
    // An empty placeholder is skipped: find would return `from` each time and `from` would not
    // advance, so the loop below would never end.
    if (placeholder.empty()) continue;
    std::vector<TemplatePieces::Piece> next;
    next.reserve(cut.pieces.size());
    for (const TemplatePieces::Piece& piece : cut.pieces) {
      if (piece.slot != NONE) {
        next.push_back(piece);
        continue;
      }
      const std::string_view stretch(cut.text.data() + piece.begin, piece.size);
      std::size_t from = 0;
      // Occurrences are taken left to right without overlap: in "aaaa" the placeholder "aa" is
      // found at 0 and 2 only.
      for (std::size_t at; (at = stretch.find(placeholder, from)) != std::string_view::npos;
           from = at + placeholder.size()) {
        if (at > from) next.push_back({piece.begin + from, at - from, NONE});
        // A slot holds no bytes of `text`; its begin and size stay 0, so literal_size below counts
        // only stretches.
        next.push_back({0, 0, j});
        ++cut.slot_counts[j];
        if (marks) taken.emplace_back(piece.begin + at, placeholder.size());
      }
      if (from < stretch.size()) next.push_back({piece.begin + from, stretch.size() - from, NONE});
    }
    cut.pieces = std::move(next);
  }
  if (marks) cut_marks(cut, taken);
  // Example: "a{x}b{x}" with the placeholder "{x}" gives "a", slot 0, "b", slot 0, so slot_counts
  // is {2} and literal_size is 2.
  for (const TemplatePieces::Piece& piece : cut.pieces) cut.literal_size += piece.size;
  return cut;
}

std::size_t copy_size(const TemplatePieces& cut, const std::string_view* values, bool fresh) {
  // `values` must hold slot_counts.size() entries, one per placeholder. fresh_extra is an upper
  // bound, so this is the most a copy takes, not always its exact length.
  std::size_t size = cut.literal_size + (fresh ? cut.fresh_extra : 0);
  for (std::size_t j = 0; j < cut.slot_counts.size(); ++j) {
    size += cut.slot_counts[j] * values[j].size();
  }
  return size;
}

void append_copy(std::string& out, const TemplatePieces& cut, const std::string_view* values,
                 FreshIds* fresh) {
  for (const TemplatePieces::Piece& piece : cut.pieces) {
    if (piece.slot != NONE) {
      out.append(values[piece.slot]);
    } else if (piece.marked && fresh != nullptr) {
      fresh->write(out, piece.mark, std::string_view(cut.text).substr(piece.begin, piece.size));
    } else {
      out.append(cut.text, piece.begin, piece.size);
    }
  }
}

std::optional<PlaceholderBounds> verbatim_bounds(
    const std::vector<std::string_view>& placeholders) {
  if (placeholders.empty()) return std::nullopt;
  for (const std::string_view placeholder : placeholders) {
    if (!is_plain(placeholder)) return std::nullopt;
  }
  // A lone placeholder gets zero bounds: no later placeholder can be completed, and
  // verbatim_values does not look at the bounds for a single value.
  if (placeholders.size() == 1) return PlaceholderBounds{};
  const PlaceholderBounds bounds{placeholders.front().front(), placeholders.front().back()};
  for (const std::string_view placeholder : placeholders) {
    // Example: "{a}" and "{bc}" give the bounds '{' and '}'. "{a}" with "[b]" gives nothing, and
    // so does "{a{}", whose inner part holds a bound byte.
    if (placeholder.size() < 2 || placeholder.front() != bounds.first ||
        placeholder.back() != bounds.last) {
      return std::nullopt;
    }
    const std::string_view inner = placeholder.substr(1, placeholder.size() - 2);
    if (inner.find(bounds.first) != std::string_view::npos ||
        inner.find(bounds.last) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return bounds;
}

bool verbatim_values(const std::vector<std::string_view>& values, const PlaceholderBounds& bounds) {
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!is_plain(values[j])) return false;
    // The last value has no placeholder after it to complete, so it alone may hold the bound
    // bytes.
    if (j + 1 < values.size() && (values[j].find(bounds.first) != std::string_view::npos ||
                                  values[j].find(bounds.last) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

bool wraps_value(const TemplatePieces& cut, std::size_t count, const PlaceholderBounds& bounds) {
  if (count < 2) return false;
  const char both[] = {bounds.first, bounds.last};
  const std::string_view bound_bytes(both, 2);
  const auto& pieces = cut.pieces;
  std::vector<int> before(pieces.size());  // nearest bound byte before each piece, -1 for none
  int nearest = -1;
  // First pass, left to right: before[k] is the last bound byte in the stretches before piece k.
  // Slots add nothing to `nearest`.
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    before[k] = nearest;
    if (pieces[k].slot != NONE) continue;
    const std::string_view stretch(cut.text.data() + pieces[k].begin, pieces[k].size);
    const std::size_t at = stretch.find_last_of(bound_bytes);
    if (at != std::string_view::npos) nearest = static_cast<unsigned char>(stretch[at]);
  }
  nearest = -1;  // now the nearest bound byte after the piece
  // Second pass, right to left, with `nearest` the first bound byte after the piece. A slot of any
  // placeholder but the last is wrapped when `first` is nearest before it and `last` is nearest
  // after it.
  for (std::size_t k = pieces.size(); k-- > 0;) {
    if (pieces[k].slot != NONE) {
      if (pieces[k].slot + 1 < count && before[k] == static_cast<unsigned char>(bounds.first) &&
          nearest == static_cast<unsigned char>(bounds.last)) {
        return true;
      }
      continue;
    }
    const std::string_view stretch(cut.text.data() + pieces[k].begin, pieces[k].size);
    const std::size_t at = stretch.find_first_of(bound_bytes);
    if (at != std::string_view::npos) nearest = static_cast<unsigned char>(stretch[at]);
  }
  return false;
}

void append_raw_text(std::string& out, const RawTexts& raw, const char* key) {
  std::size_t index = NONE;
  // A key that does not begin with a digit leaves `index` at NONE, and any index past the runs
  // returns at once, so an unknown key appends nothing. Digits followed by other text are read up
  // to the first non-digit.
  std::from_chars(key, key + std::strlen(key), index);
  if (index >= raw.runs.size()) return;
  const RawRun& run = raw.runs[index];
  // When a writer is set, it replaces the run's own copies entirely.
  if (run.write) {
    run.write(out);
    return;
  }
  if (run.rows == nullptr) {
    std::string scratch;
    // List copies: each entry from first up to, but not including, last of `items` is a one-value
    // copy of its paragraph's template. Only entries flagged `later` get fresh marks.
    for (std::size_t i = run.first; i < run.last; ++i) {
      const std::string_view text = value_text(*raw.items[i].value, scratch);
      append_copy(out, *raw.items[i].paragraph, &text, raw.items[i].later ? raw.fresh : nullptr);
    }
    return;
  }
  const std::size_t count = run.rows->slot_counts.size();
  // One scratch string per column keeps each cell's converted text alive until append_copy has
  // written the row.
  std::vector<std::string> scratch(count);
  std::vector<std::string_view> cells(count);
  for (std::size_t row = run.first; row < run.last; ++row) {
    for (std::size_t j = 0; j < count; ++j) {
      cells[j] = value_text((*run.columns)[j][row], scratch[j]);
    }
    // Data row 0 of the block keeps its marks and every later row gets fresh ones, whichever run
    // the row falls in.
    append_copy(out, *run.rows, cells.data(), row > 0 ? raw.fresh : nullptr);
  }
}

RawRun* run_for_copy(CopyRun& copies, const TemplatePieces* rows, const JsonValue* columns,
                     std::size_t first) {
  // An open run is returned as it is, whatever `rows`, `columns` and `first` say. A new run starts
  // with last equal to first, an empty range.
  if (copies.open != NONE) return &copies.raw.runs[copies.open];
  // The raw text node's key is the index the new run is about to take, which append_raw_text reads
  // back to find it.
  if (!insert_raw_text_before(copies.anchor, copies.raw.runs.size())) return nullptr;
  copies.open = copies.raw.runs.size();
  copies.raw.runs.push_back({rows, columns, first, first, {}});
  return &copies.raw.runs.back();
}

bool insert_raw_writer(RawTexts& raw, pugi::xml_node anchor, RawWriter write) {
  // The writer's run takes the next index as its node key. Its other fields stay empty, since
  // append_raw_text calls the writer before it looks at them.
  if (!insert_raw_text_before(anchor, raw.runs.size())) return false;
  raw.runs.push_back({});
  raw.runs.back().write = std::move(write);
  return true;
}

std::string write_document(const pugi::xml_document& document, const RawTexts& raw,
                           std::size_t text_size) {
  std::string out;
  // Generous: the pages of a large block that are never written are never touched. The copies'
  // bytes are about to be written too: readied with the rest, a table of many rows does not fault
  // its output in one small page at a time.
  reserve_fresh(out, text_size + raw.added, text_size + text_size / 8 + raw.added + 64);
  node_to_string(document, out, &raw);
  return out;
}

}  // namespace morvane
