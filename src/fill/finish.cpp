#include "fill/finish.hpp"

#include <string>
#include <vector>

#include "base/edit.hpp"
#include "fill/rules.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

constexpr std::string_view EMPTY_PARAGRAPH = "<w:p/>";
constexpr std::string_view CELL_END = "</w:tc>";
constexpr std::string_view TABLE_END_IN_CELL = "</w:tbl></w:tc>";
constexpr std::string_view TABLE_END_WITH_PARAGRAPH = "</w:tbl><w:p></w:p></w:tc>";

// Returns whether a run of line breaks at `at`, between `before` and `after`, must leave a space:
// inside a tag (or right after a processing instruction's target) where it alone parts two names,
// and inside a comment, CDATA section or processing instruction where deleting it would end that
// early ("?\n>" turning into "?>").
bool keeps_a_space(MarkupCursor& cursor, std::size_t at, char before, char after) {
  using State = MarkupCursor::State;
  constexpr std::string_view NOT_A_NAME_BEFORE = " \t\r\n<=", NOT_A_NAME_AFTER = " \t\r\n>/=?";
  if (after == '>') {
    const State state = cursor.state_at(at);
    return state == State::comment || state == State::cdata || state == State::instruction;
  }
  if (NOT_A_NAME_BEFORE.find(before) != std::string_view::npos ||
      NOT_A_NAME_AFTER.find(after) != std::string_view::npos) {
    return false;
  }
  const State state = cursor.state_at(at);
  return state == State::tag || state == State::target;
}

// Deletes every line feed and the one carriage return directly before it: the same as deleting all
// "\r\n" pairs and then all remaining "\n". Where deleting a run of them would change the markup
// (join two names of a tag, or end a comment early) it becomes one space instead.
bool delete_line_breaks(std::string& text) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  MarkupCursor cursor(view);
  for (std::size_t found = view.find('\n'); found != std::string_view::npos;
       found = view.find('\n', found + 1)) {
    const std::size_t done = splices.empty() ? 0 : splices.back().position + splices.back().size;
    const bool pair = found > 0 && view[found - 1] == '\r' && (splices.empty() || done < found);
    Splice splice = pair ? Splice{found - 1, 2, {}} : Splice{found, 1, {}};
    const bool starts_run = splices.empty() || done != splice.position;
    if (starts_run && splice.position > 0) {
      std::size_t end = found + 1;
      while (end < view.size() && (view[end] == '\n' || view.substr(end, 2) == "\r\n")) {
        end += view[end] == '\n' ? 1 : 2;
      }
      if (end < view.size() &&
          keeps_a_space(cursor, splice.position, view[splice.position - 1], view[end])) {
        splice.with = " ";
      }
    }
    splices.push_back(splice);
  }
  apply_splices(text, splices);
  return !splices.empty();
}

// Deletes every "<w:p/>", except where that would leave a table cell without a paragraph at its
// end: readers reject such a cell. A cell whose content ends with a table still loses it, since the
// next step puts a paragraph after that table.
bool delete_empty_paragraphs(std::string& text) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t found = find_in(view, EMPTY_PARAGRAPH); found != std::string_view::npos;) {
    std::size_t run_end = found + EMPTY_PARAGRAPH.size();
    while (view.substr(run_end).starts_with(EMPTY_PARAGRAPH)) run_end += EMPTY_PARAGRAPH.size();
    std::size_t removed_end = run_end;
    if (view.substr(run_end).starts_with(CELL_END)) {
      // What stands before the run, once the deletions before it are done.
      const std::string_view before = view.substr(0, found);
      const bool ends_with_paragraph = before.ends_with("</w:p>") || before.ends_with("</w:tbl>");
      if (!ends_with_paragraph) removed_end = run_end - EMPTY_PARAGRAPH.size();
    }
    if (removed_end > found) splices.push_back({found, removed_end - found, {}});
    found = find_in(view, EMPTY_PARAGRAPH, run_end);
  }
  apply_splices(text, splices);
  return !splices.empty();
}

bool put_paragraph_after_cell_tables(std::string& text) {
  return replace_occurrences(text, TABLE_END_IN_CELL, TABLE_END_WITH_PARAGRAPH, std::nullopt) > 0;
}

void finish_part(DocxPackage& package, const std::string& name) {
  auto part = PartText::take(package, name);
  if (!part) return;
  std::string& text = part->text();
  bool changed = delete_line_breaks(text);
  changed = delete_empty_paragraphs(text) || changed;
  changed = put_paragraph_after_cell_tables(text) || changed;
  size_bound(package, name, {}).check(text.size());
  if (!changed) part->mark_unchanged();
  judge_text_edit(*part, changed, false);
  part->store();
}

}  // namespace

void finish_document(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) finish_part(package, name);
  }
  // Parts that no instruction edits (pictures' media among them) count towards the whole.
  check_document_size(package);
}

void finish_own_parts(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      if (package.parts.holds_own(name)) finish_part(package, name);
    }
  }
  // Parts that no instruction edits (pictures' media among them) count towards the whole.
  check_document_size(package);
}

}  // namespace morvane
