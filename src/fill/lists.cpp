#include "fill/lists.hpp"

#include <algorithm>
#include <map>
#include <vector>

#include "base/bytes.hpp"
#include "base/edit.hpp"
#include "base/log.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "xml/parse.hpp"
#include "xml/query.hpp"
#include "xml/spaces.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::xml";

constexpr std::string_view LEVEL_QUERY = "//w:ilvl";
constexpr std::string_view LEVEL_ATTRIBUTE = "w:val";

// One template paragraph, as insert_list_items copies it.
struct ListTemplate {
  CopyRun copies;  // anchored at the paragraph
  std::string_view placeholder;
  std::string text;       // the paragraph's compact text
  bool verbatim = false;  // whether copies with plain items may be written verbatim
  std::map<int, const TemplatePieces*> levels;  // `text` with the level set, cut at the placeholder
  std::size_t occurrences = 0;                  // of the placeholder in `text`
  const SizeBound* bound = nullptr;
  std::size_t part_size = 0;  // of the text the part's tree was read from
  std::size_t made = 0;       // copies made so far: the first keeps the paragraph's ids
};

// Stops the run if a copy of `size` bytes more would make the part pass its bound. Copies are
// counted as they are made; the template paragraphs they replace are not taken off, so a part near
// the limit stops a template's size early rather than late.
void check_copy(const ListTemplate& list, std::size_t size) {
  list.bound->check(std::uint64_t{list.part_size} + list.copies.raw.added + size);
}

const TemplatePieces& pieces_at_level(ListTemplate& list, int level,
                                      const std::string& level_text) {
  const auto [found, added] = list.levels.try_emplace(level, nullptr);
  if (added) {
    list.copies.raw.templates.push_back(
        cut_template(set_attribute_in_tag(list.text, LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text),
                     {list.placeholder}, list.copies.raw.fresh != nullptr));
    found->second = &list.copies.raw.templates.back();
  }
  return *found->second;
}

// Returns how many items `value` makes: its values, each nested array's counted as deeper items.
std::size_t item_count(const JsonValue& value) {
  if (!value.is_array()) return 1;
  std::size_t count = 0;
  for (const JsonValue& item : value.items()) count += item_count(item);
  return count;
}

// Inserts the paragraphs for `value` before the template paragraph: one per item, depth first,
// nested arrays one level deeper. Setting the level on the template once per level and then putting
// the item in gives the text that setting it after the item gives: the item holds no markup and the
// placeholder no quote, so neither step can reach what the other changes.
void insert_list_items(ListTemplate& list, const JsonValue& value, std::int8_t level) {
  if (value.is_array()) {
    for (const JsonValue& item : value.items()) {
      // Past the deepest level a level number holds, items stay at that level.
      insert_list_items(list, item, level < INT8_MAX ? static_cast<std::int8_t>(level + 1) : level);
    }
    return;
  }
  const std::string level_text = std::to_string(level);
  std::string scratch;
  const std::string_view text = value_text(value, scratch);
  RawTexts& raw = list.copies.raw;
  const bool later = list.made++ > 0 && raw.fresh != nullptr;
  if (list.verbatim && is_plain(text)) {
    const TemplatePieces& pieces = pieces_at_level(list, level, level_text);
    if (!pieces.marks_overlap) {
      if (debug_enabled()) log_attribute_replacement(LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text);
      const std::size_t size = copy_size(pieces, &text, later);
      check_copy(list, size);
      if (RawRun* run = run_for_copy(list.copies, nullptr, nullptr, raw.items.size())) {
        raw.items.push_back({&pieces, &value, later});
        run->last = raw.items.size();
        raw.added += size;
      }
      return;
    }
  }
  check_copy(list, list.text.size() - list.occurrences * list.placeholder.size() +
                       list.occurrences * text.size());
  list.copies.open = NONE;
  std::string copy = list.text;
  std::vector<std::size_t> filled;
  replace_all_tracked(copy, list.placeholder, text, filled);
  preserve_spaces_at(copy, filled);
  if (later) copy = with_fresh_ids(copy, *raw.fresh);
  const std::string paragraph =
      replace_attribute_in_tag(copy, LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text);
  pugi::xml_document fragment;
  parse_document(fragment, paragraph);
  insert_before(list.copies.anchor, root_element(fragment));
  raw.added += paragraph.size();
}

}  // namespace

std::optional<std::string> replace_content_by_query_list(
    std::string_view text, std::string_view query, std::string_view placeholder,
    const JsonValue& list, std::uint64_t max_replacements, CopyMode mode, const PartFacts& facts) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_content_by_query_list) tag: " + std::string(query) +
                              " contains: " + std::string(placeholder));
  }
  // Parsed and written back, a compact text comes out as it went in, and one that lacks the
  // placeholder changes no paragraph.
  if (facts.compact && !facts.plainly && query == "//w:p" && !placeholder.empty() &&
      (facts.placeholders != nullptr ? !facts.placeholders->holds(placeholder)
                                     : text.find(placeholder) == std::string_view::npos)) {
    if (facts.placeholders != nullptr) return std::nullopt;
    if (const std::optional<bool> holds = compact_text_holds_element(text, "w:p")) {
      if (!*holds) return std::nullopt;
      return std::string(text);
    }
  }
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, query);
  if (!selection.ok()) {
    if (error_enabled()) log_error(LOG_TARGET, *selection.error);
    return std::nullopt;
  }
  if (selection.nodes.empty()) return std::nullopt;
  RawTexts raw;
  raw.fresh = facts.ids;
  const bool verbatim_placeholder = mode == CopyMode::verbatim_where_plain && is_plain(placeholder);
  std::uint64_t counter = 1;
  std::string paragraph_text;
  // A paragraph's text holds the texts of the paragraphs inside it (in text boxes): where it lacks
  // the placeholder, so do they, and they are not written out again.
  MarkedSubtrees lacking;
  const std::size_t items = item_count(list);
  for (const pugi::xml_node paragraph : selection.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    if (!facts.plainly && lacking.inside_marked(paragraph)) continue;
    paragraph_text.clear();
    node_to_string(paragraph, paragraph_text, &raw);
    if (paragraph_text.find(placeholder) == std::string::npos) {
      lacking.mark(paragraph);
      continue;
    }
    ListTemplate template_paragraph{{raw, paragraph}, placeholder, paragraph_text, false, {}};
    template_paragraph.verbatim = verbatim_placeholder && !holds_verbatim_markup(paragraph) &&
                                  !spaces_need_preserving(paragraph_text, {placeholder});
    template_paragraph.occurrences = count_occurrences(paragraph_text, placeholder);
    template_paragraph.bound = &facts.bound;
    template_paragraph.part_size = text.size();
    // Room for the list's items in one step: grown one item at a time, the vector would end with
    // up to half of its room unused.
    if (const std::size_t needed = raw.items.size() + items; needed > raw.items.capacity()) {
      raw.items.reserve(std::max(needed, 2 * raw.items.capacity()));
    }
    insert_list_items(template_paragraph, list, -1);
    remove_keeping_a_paragraph(required_parent(paragraph), paragraph);
    ++counter;
  }
  return write_document(document, raw, text.size());
}

void replace_lists(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    walk_structure_instruction(
        package, instruction, "replace_lists",
        [&](const PartStep& part, std::size_t i, std::uint64_t max) {
          return replace_content_by_query_list(
              part.text, "//w:p", placeholder_text(package, placeholders[i]), values[i], max,
              CopyMode::verbatim_where_plain,
              {part.compact, part.bound, &part.placeholders, false, part.ids});
        });
  }
}

}  // namespace morvane
