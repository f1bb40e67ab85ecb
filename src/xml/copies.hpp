#pragma once
// Copies of template markup with values put in, shared by the table and list instructions.
//
// A table row or list paragraph is copied by putting the values into the template's compact text,
// parsing the result and inserting its nodes. When the values are plain (not empty, none of
// & < > " ' and no control character), the result parses back to exactly the same text, so such a
// copy is written verbatim through a raw text node instead: no parse, no nodes, no text of its own.
// The conditions below keep both ways byte-identical; the tests compare them on random values.

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "xml/ids.hpp"

namespace morvane {

inline constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// How an instruction makes its copies: verbatim where the values allow (always in a run), or every
// copy from its parsed text (for the tests that compare both ways).
enum class CopyMode { verbatim_where_plain, always_parsed };

// Returns whether `text` goes into compact text as it is and stays there: not empty (an element
// whose only text is emptied would shorten to <name/>), nothing to escape, no control character,
// no white space at either end (a w:t it began or ended would need xml:space="preserve").
bool is_plain(std::string_view text);

// Returns the text a value is put in as: a string's own text, else value_to_text kept in `scratch`.
// The view lives as long as the value and `scratch`.
std::string_view value_text(const JsonValue& value, std::string& scratch);

// Returns whether the subtree of `top` holds a comment or a processing instruction (a raw text
// node included). Their text is written as it stands, so a value put into it could end it early.
bool holds_verbatim_markup(pugi::xml_node top);

// A template text cut where its placeholders stand, each one put in after the one before, as the
// copies put in their values. Replacing a placeholder by a marker that no text holds (a slot)
// cannot make or break an occurrence of a later one, so the cut is the same for every copy.
struct TemplatePieces {
  struct Piece {
    std::size_t begin = 0, size = 0;  // a stretch of `text`, if `slot` is NONE
    std::size_t slot = NONE;          // else the placeholder whose value stands here
    bool marked = false;              // the stretch is an id mark (of kind `mark`)
    IdMark::Kind mark = IdMark::Kind::single;
  };
  std::string text;
  std::vector<Piece> pieces;
  std::vector<std::size_t> slot_counts;  // slots per placeholder
  std::size_t literal_size = 0;          // bytes of the stretches
  std::size_t fresh_extra = 0;           // the most bytes fresh ids add to a copy
  // An id mark and a placeholder overlap: the copies cannot be cut this way and are made from
  // their whole text instead.
  bool marks_overlap = false;
};

// Returns `text` cut at the occurrences of `placeholders`, taken one after the other; with
// `marks`, also at its id marks (see find_id_marks), unless a mark and a placeholder overlap.
TemplatePieces cut_template(std::string text, const std::vector<std::string_view>& placeholders,
                            bool marks = false);

// Returns the most bytes a copy of `cut` with `values` (one per placeholder) put in takes; with
// `fresh`, as a later copy writes its marks.
std::size_t copy_size(const TemplatePieces& cut, const std::string_view* values,
                      bool fresh = false);

// Appends a copy of `cut` with `values` (one per placeholder) put in; its marks as they stand, or
// written through `fresh` when given.
void append_copy(std::string& out, const TemplatePieces& cut, const std::string_view* values,
                 FreshIds* fresh = nullptr);

// The bytes that every placeholder of a group begins and ends with.
struct PlaceholderBounds {
  char first = 0, last = 0;
};

// Returns the bounds of placeholders whose copies can be written verbatim, or nothing. Values go in
// one placeholder after the other, so a value could complete a later placeholder (hold one, begin
// or end one, or stand inside one that the template wraps around it) and be replaced in turn. When
// every placeholder begins with one byte and ends with another that occur nowhere else in it, a
// value free of both can do so only from inside such a wrapping, which `wraps_value` looks for.
std::optional<PlaceholderBounds> verbatim_bounds(const std::vector<std::string_view>& placeholders);

// Returns whether the values of a copy can be written verbatim: plain, and, but for the last one,
// free of the bounds of the placeholders still to come.
bool verbatim_values(const std::vector<std::string_view>& values, const PlaceholderBounds& bounds);

// Returns whether a slot of a placeholder other than the last stands after a `first` byte and
// before a `last` byte of the template with neither byte between: a later placeholder could be
// completed there around the value ("${x${a}y}" when "${xAy}" is a later placeholder).
bool wraps_value(const TemplatePieces& cut, std::size_t count, const PlaceholderBounds& bounds);

// A list copy written verbatim: the template paragraph's text at the copy's level, and the item.
struct ListCopy {
  const TemplatePieces* paragraph;
  const JsonValue* value;
  bool later = false;  // not the paragraph's first copy: its marks are written afresh
};

// Appends the text of a raw text node that its instruction writes itself.
using RawWriter = std::function<void(std::string& out)>;

// Consecutive verbatim copies before one anchor, written in place of one raw text node.
struct RawRun {
  const TemplatePieces* rows = nullptr;  // a table block's template; null for list copies
  const JsonValue* columns = nullptr;    // a table block's values, column by column
  std::size_t first = 0, last = 0;       // data rows of the block, or entries of RawTexts::items
  RawWriter write;  // when set, writes the run in place of everything above (a block's copies)
};

// What the raw text nodes of one operation's tree stand for.
struct RawTexts {
  std::deque<TemplatePieces> templates;  // a deque, since runs point into it while it grows
  std::vector<ListCopy> items;
  std::vector<RawRun> runs;
  std::size_t added = 0;  // bytes that all copies of the operation add, verbatim or not
  // Writes the marks of copies after the first (a table block's rows past its first data row, a
  // list paragraph's items past its first); without it every copy keeps them as they stand.
  FreshIds* fresh = nullptr;
};

// Appends the copies of the run whose number is the text `key`; nothing for an unknown key.
void append_raw_text(std::string& out, const RawTexts& raw, const char* key);

// The copies made before one anchor node. Consecutive verbatim copies share one raw text node.
struct CopyRun {
  RawTexts& raw;
  pugi::xml_node anchor;
  std::size_t open = NONE;  // the run that the next verbatim copy joins
};

// Returns the run a verbatim copy joins: the open one, or a new one whose raw text node goes right
// before the anchor. Returns nothing when the anchor has no parent (insert_before does nothing).
RawRun* run_for_copy(CopyRun& copies, const TemplatePieces* rows, const JsonValue* columns,
                     std::size_t first);

// Inserts, right before `anchor`, a raw text node that `write` writes. Returns false (inserting
// nothing) when `anchor` has no parent.
bool insert_raw_writer(RawTexts& raw, pugi::xml_node anchor, RawWriter write);

// Returns the whole tree written back, the runs of `raw` in place of their nodes; `text_size` is
// the size of the text the tree was parsed from.
std::string write_document(const pugi::xml_document& document, const RawTexts& raw,
                           std::size_t text_size);

}  // namespace morvane
