#include "fill/tables.hpp"

#include <algorithm>

#include "base/bytes.hpp"
#include "base/edit.hpp"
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

// Places the pictures of the row's image cells in its parsed copy.
void place_cell_images(ImageTree& images, pugi::xml_node copy, pugi::xml_node anchor,
                       const std::vector<std::string_view>& placeholders, const JsonValue& values,
                       std::size_t row) {
  for (std::size_t j = 0; j < placeholders.size(); ++j) {
    const JsonValue& cell = values[j][row];
    if (!is_image_value(cell)) continue;
    images.place(copy, anchor, placeholders[j], images.placer().read(cell, placeholders[j]));
  }
}

// A copy with pictures is parsed to place them, then kept as its written text, for which a raw
// text node of its own stands: thousands of rows' pictures never pile up in the tree as nodes.
void add_copy_with_images(CopyRun& copies, std::string copy, ImageTree& images,
                          const std::vector<std::string_view>& placeholders,
                          const JsonValue& values, std::size_t row) {
  pugi::xml_document fragment;
  parse_document(fragment, copy);
  place_cell_images(images, fragment, copies.anchor, placeholders, values, row);
  copy.clear();
  node_to_string(fragment, copy);
  RawTexts& raw = copies.raw;
  raw.templates.push_back(cut_template(std::move(copy), {}));
  copies.open = NONE;
  if (RawRun* run = run_for_copy(copies, &raw.templates.back(), &values, row)) {
    run->last = row + 1;
    raw.added += raw.templates.back().text.size();
  }
  copies.open = NONE;
}

// Returns whether a data row holds an image object; when it does, the placeholders of those cells
// are kept in `cells`, for the pictures to be placed there.
bool row_holds_images(const JsonValue& values, std::size_t row,
                      const std::vector<std::string_view>& placeholders,
                      std::vector<std::string_view>& cells) {
  bool images = false;
  for (std::size_t j = 0; j < placeholders.size(); ++j) {
    if (!is_image_value(values[j][row])) continue;
    cells[j] = placeholders[j];
    images = true;
  }
  return images;
}

// How large the part may grow while blocks are expanded: `part_size` is the size of the text the
// tree was read from. Copies are counted as they are made; the template rows they replace are not
// taken off, so a part near the limit stops a block's size early rather than late.
struct CopyBound {
  const SizeBound& bound;
  std::size_t part_size;
  ImageTree* images;  // the pictures placed in copies, if any
  // Stops the run if a copy of `size` bytes more would make the part pass the bound.
  void check(const RawTexts& raw, std::uint64_t size) const {
    const std::uint64_t pictures = images != nullptr ? images->added() : 0;
    bound.check(std::uint64_t{part_size} + raw.added + pictures + size);
  }
  // Lets the pictures of the next copy see what stands before them.
  void before_pictures(const RawTexts& raw, std::uint64_t size) const {
    if (images != nullptr) images->set_bound(&bound, std::uint64_t{part_size} + raw.added + size);
  }
};

// Returns the size of the block's text with every placeholder replaced by its cell, as far as the
// template shows it (a value that holds a later placeholder adds more).
std::uint64_t estimated_copy_size(const RowBlock& block, const std::vector<std::size_t>& counts,
                                  const std::vector<std::string_view>& placeholders,
                                  const std::vector<std::string_view>& cells) {
  std::uint64_t size = block.text.size();
  for (std::size_t j = 0; j < placeholders.size(); ++j) {
    size = size - counts[j] * placeholders[j].size() + counts[j] * cells[j].size();
  }
  return size;
}

// Inserts one copy of the block's rows per data row, right before `anchor`. With `images`, cells
// that are image objects place their pictures.
void expand_block(const RowBlock& block, pugi::xml_node anchor,
                  const std::vector<std::string_view>& placeholders,
                  const std::optional<PlaceholderBounds>& bounds, const JsonValue& values,
                  CopyMode mode, RawTexts& raw, ImageTree* images, const CopyBound& limit) {
  const std::size_t count = values[0].size();
  if (count == 0 || block.text.empty()) return;
  std::vector<std::size_t> counts;
  for (const std::string_view placeholder : placeholders) {
    counts.push_back(count_occurrences(block.text, placeholder));
  }
  const TemplatePieces* pieces = nullptr;
  if (bounds && mode == CopyMode::verbatim_where_plain &&
      std::none_of(block.rows.begin(), block.rows.end(), holds_verbatim_markup) &&
      !spaces_need_preserving(block.text, placeholders)) {
    raw.templates.push_back(cut_template(block.text, placeholders, raw.fresh != nullptr));
    if (!raw.templates.back().marks_overlap &&
        !wraps_value(raw.templates.back(), placeholders.size(), *bounds)) {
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
    const bool with_images =
        images != nullptr && row_holds_images(values, row, placeholders, cells);
    if (!with_images && pieces != nullptr && verbatim_values(cells, *bounds)) {
      const std::size_t size = copy_size(*pieces, cells.data(), row > 0 && raw.fresh != nullptr);
      limit.check(raw, size);
      if (RawRun* run = run_for_copy(copies, pieces, &values, row)) {
        run->last = row + 1;
        raw.added += size;
      }
      continue;
    }
    limit.check(raw, estimated_copy_size(block, counts, placeholders, cells));
    copies.open = NONE;
    std::string copy = block.text;
    std::vector<std::size_t> filled;
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      if (cells[j].data() == placeholders[j].data()) continue;  // a picture goes there
      replace_all_tracked(copy, placeholders[j], cells[j], filled);
    }
    preserve_spaces_at(copy, filled);
    if (row > 0 && raw.fresh != nullptr) copy = with_fresh_ids(copy, *raw.fresh);
    limit.check(raw, copy.size());
    if (with_images) {
      limit.before_pictures(raw, copy.size());
      add_copy_with_images(copies, std::move(copy), *images, placeholders, values, row);
      continue;
    }
    pugi::xml_document fragment;
    parse_document(fragment, copy);
    insert_before(anchor, fragment);
    raw.added += copy.size();
  }
}

// Elements that readers refuse to find without a paragraph; the content of a content control
// that holds paragraphs (block-level) as well.
constexpr std::string_view NEEDS_A_PARAGRAPH[] = {"w:tc",      "w:body",        "w:hdr",
                                                  "w:ftr",     "w:txbxContent", "w:footnote",
                                                  "w:endnote", "w:comment",     "w:sdtContent"};

// Returns whether `parent` holds a paragraph, a table or a block-level control, or copies that
// stand in for them.
bool holds_block(pugi::xml_node parent) {
  for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
    if (is_raw_text(child)) return true;
    if (child.type() != pugi::node_element) continue;
    const std::string_view name = child.name();
    if (name == "w:p" || name == "w:tbl" || name == "w:sdt" || name == "w:customXml") return true;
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
    const JsonValue& values, std::uint64_t max_replacements, CopyMode mode, ImagePlacer* images,
    std::string_view part, const PartFacts& facts) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_content_by_query_table) " + std::string(query) + " " +
                              quoted_list(placeholders));
  }
  // Parsed and written back, a compact text comes out as it went in, and one that holds none of
  // the group's placeholders changes no row.
  if (facts.compact && !facts.plainly && query == "//w:tbl/w:tr" &&
      std::none_of(placeholders.begin(), placeholders.end(), [&](const std::string& placeholder) {
        return placeholder.empty() ||
               (facts.placeholders != nullptr ? facts.placeholders->holds(placeholder)
                                              : text.find(placeholder) != std::string_view::npos);
      })) {
    if (facts.placeholders != nullptr) return std::nullopt;
    if (const std::optional<bool> holds = compact_text_holds_element(text, ROW, "w:tbl")) {
      if (!*holds) return std::nullopt;
      return std::string(text);
    }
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
  raw.fresh = facts.ids;
  std::optional<ImageTree> image_tree;
  if (images != nullptr) image_tree.emplace(*images, std::string(part), text);
  const CopyBound limit{facts.bound, text.size(), image_tree ? &*image_tree : nullptr};
  std::uint64_t counter = 1;
  RowBlock block;
  std::string row_text;
  // A row's text holds the texts of the rows of tables inside it: where it holds none of the
  // placeholders, neither do they, and they are not written out again.
  MarkedSubtrees lacking;
  for (const pugi::xml_node row : selection.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    if (!facts.plainly) {
      // Finds only grow until a block completes: past the group's size, none ever will.
      if (block.finds > group.size()) break;
      if (lacking.inside_marked(row)) continue;
    }
    row_text.clear();
    node_to_string(row, row_text, &raw);
    bool holds_any = false;
    for (const std::string_view placeholder : group) {
      if (row_text.find(placeholder) == std::string::npos) continue;
      holds_any = true;
      ++block.finds;
      if (block.text.find(row_text) == std::string::npos) {
        block.text += row_text;
        block.rows.push_back(row);
      }
    }
    if (!holds_any) lacking.mark(row);
    if (block.finds != group.size()) continue;
    expand_block(block, row, group, bounds, values, mode, raw, image_tree ? &*image_tree : nullptr,
                 limit);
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

void replace_tables(DocxPackage& package, const JsonValue& instructions, const DataSource& source) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& groups = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    // Made before the walk lends out any part, so that it sees every drawing id.
    std::optional<ImagePlacer> images;
    if (holds_image_value(values)) images.emplace(package, source);
    walk_structure_instruction(
        package, instruction, "replace_tables",
        [&](const PartStep& part, std::size_t i, std::uint64_t max) {
          std::vector<std::string> group;
          for (const JsonValue& name : groups[i].items()) {
            group.push_back(placeholder_text(package, name));
          }
          return replace_content_by_query_table(
              part.text, "//w:tbl/w:tr", group, values[i], max, CopyMode::verbatim_where_plain,
              images ? &*images : nullptr, part.name,
              {part.compact, part.bound, &part.placeholders, false, part.ids});
        },
        images ? NewMarkup::pictures : NewMarkup::none);
    if (images) images->media().drop_replaced_images();
  }
}

void remove_table_if_rowless(pugi::xml_node table) {
  if (holds_rows(table)) return;
  pugi::xml_node container = parent_node(table);
  if (!container) return;
  remove_keeping_a_paragraph(container, table);
}

void remove_keeping_a_paragraph(pugi::xml_node container, pugi::xml_node child) {
  const std::string_view name = container.name();
  const bool needs_paragraph = std::find(std::begin(NEEDS_A_PARAGRAPH), std::end(NEEDS_A_PARAGRAPH),
                                         name) != std::end(NEEDS_A_PARAGRAPH);
  pugi::xml_node next = child.next_sibling();
  remove_child(container, child);
  if (!needs_paragraph || holds_block(container)) return;
  pugi::xml_node paragraph = next ? container.insert_child_before(pugi::node_element, next)
                                  : container.append_child(pugi::node_element);
  paragraph.set_name("w:p");
  paragraph.append_child(pugi::node_pcdata);
}

}  // namespace morvane
