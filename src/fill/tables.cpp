#include "fill/tables.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "fill/rules.hpp"
#include "xml/parse.hpp"
#include "xml/spaces.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::xml";
constexpr std::string_view ROW = "w:tr";

// Rows that together hold a group's placeholders.
struct RowBlock {
  std::vector<pugi::xml_node> rows;
  std::string text;  // the rows' compact texts, in order
  std::size_t finds = 0;
};

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Inserts one copy of the block's rows per data row, right before `anchor`.
void expand_block(const RowBlock& block, pugi::xml_node anchor,
                  const std::vector<std::string_view>& placeholders,
                  const std::optional<PlaceholderBounds>& bounds, const JsonValue& values,
                  CopyMode mode, RawTexts& raw) {
  const std::size_t count = values[0].size();
  if (count == 0 || block.text.empty()) return;
  const TemplatePieces* pieces = nullptr;
  if (bounds && mode == CopyMode::verbatim_where_plain &&
      std::none_of(block.rows.begin(), block.rows.end(), holds_verbatim_markup) &&
      !spaces_need_preserving(block.text, placeholders)) {
    raw.templates.push_back(cut_template(block.text, placeholders));
    if (!wraps_value(raw.templates.back(), placeholders.size(), *bounds)) {
      pieces = &raw.templates.back();
    }
  }
  CopyRun copies{raw, anchor};
  std::vector<std::string> scratch(placeholders.size());
  std::vector<std::string_view> cells(placeholders.size());
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      cells[j] = value_text(values[j][row], scratch[j]);
    }
    if (pieces != nullptr && verbatim_values(cells, *bounds)) {
      if (RawRun* run = run_for_copy(copies, pieces, &values, row)) {
        run->last = row + 1;
        raw.added += copy_size(*pieces, cells.data());
      }
      continue;
    }
    copies.open = NONE;
    std::string copy = block.text;
    std::vector<std::size_t> filled;
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      replace_all_tracked(copy, placeholders[j], cells[j], filled);
    }
    preserve_spaces_at(copy, filled);
    pugi::xml_document fragment;
    parse_document(fragment, copy);
    insert_before(anchor, fragment);
    raw.added += copy.size();
  }
}

// Elements that readers refuse to find without a paragraph.
constexpr std::string_view NEEDS_A_PARAGRAPH[] = {
    "w:tc", "w:body", "w:hdr", "w:ftr", "w:txbxContent", "w:footnote", "w:endnote", "w:comment"};

bool holds_child(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && name == child.name()) return true;
  }
  return false;
}

bool holds_rows(pugi::xml_node table) {
  for (pugi::xml_node child = table.first_child(); child; child = child.next_sibling()) {
    if (is_raw_text(child) || (child.type() == pugi::node_element && child.name() == ROW)) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> replace_content_by_query_table(
    std::string_view text, std::string_view query, const std::vector<std::string>& placeholders,
    const JsonValue& values, std::uint64_t max_replacements, CopyMode mode) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_content_by_query_table) " + std::string(query) + " " +
                              quoted_list(placeholders));
  }
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, query);
  if (!selection.ok()) {
    if (warn_enabled()) log_warn(LOG_TARGET, *selection.error);
    return std::nullopt;
  }
  if (selection.nodes.empty()) return std::nullopt;
  const std::vector<std::string_view> group(placeholders.begin(), placeholders.end());
  const std::optional<PlaceholderBounds> bounds = verbatim_bounds(group);
  RawTexts raw;
  std::uint64_t counter = 1;
  RowBlock block;
  std::string row_text;
  for (const pugi::xml_node row : selection.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    row_text.clear();
    node_to_string(row, row_text, &raw);
    for (const std::string_view placeholder : group) {
      if (row_text.find(placeholder) == std::string::npos) continue;
      ++block.finds;
      if (block.text.find(row_text) == std::string::npos) {
        block.text += row_text;
        block.rows.push_back(row);
      }
    }
    if (block.finds != group.size()) continue;
    expand_block(block, row, group, bounds, values, mode, raw);
    std::vector<pugi::xml_node> tables;
    for (const pugi::xml_node template_row : block.rows) {
      const pugi::xml_node table = required_parent(template_row);
      if (std::find(tables.begin(), tables.end(), table) == tables.end()) tables.push_back(table);
      remove_child(table, template_row);
    }
    for (const pugi::xml_node table : tables) remove_table_if_rowless(table);
    ++counter;
    block = RowBlock();
  }
  return write_document(document, raw, text.size());
}

void replace_tables(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& groups = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    walk_structure_instruction(
        package, instruction, [&](const std::string& text, std::size_t i, std::uint64_t max) {
          std::vector<std::string> group;
          for (const JsonValue& name : groups[i].items()) {
            group.push_back(placeholder_text(package, name));
          }
          return replace_content_by_query_table(text, "//w:tbl/w:tr", group, values[i], max);
        });
  }
}

void remove_table_if_rowless(pugi::xml_node table) {
  if (holds_rows(table)) return;
  pugi::xml_node container = parent_node(table);
  if (!container) return;
  const std::string_view name = container.name();
  const bool needs_paragraph = std::find(std::begin(NEEDS_A_PARAGRAPH), std::end(NEEDS_A_PARAGRAPH),
                                         name) != std::end(NEEDS_A_PARAGRAPH);
  if (needs_paragraph && !holds_child(container, "w:p")) {
    pugi::xml_node paragraph = container.insert_child_before(pugi::node_element, table);
    paragraph.set_name("w:p");
    paragraph.append_child(pugi::node_pcdata);
  }
  remove_child(container, table);
}

}  // namespace morvane
