#include "fill/rich_markup.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "package/document_parts.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr const char* RELATIONSHIPS_NAMESPACE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view STYLES_PART = "word/styles.xml";

// The order the format gives the run properties and the paragraph properties in.
constexpr std::string_view RUN_PROPERTY_ORDER[] = {"w:rStyle",
                                                   "w:rFonts",
                                                   "w:b",
                                                   "w:bCs",
                                                   "w:i",
                                                   "w:iCs",
                                                   "w:caps",
                                                   "w:smallCaps",
                                                   "w:strike",
                                                   "w:dstrike",
                                                   "w:outline",
                                                   "w:shadow",
                                                   "w:emboss",
                                                   "w:imprint",
                                                   "w:noProof",
                                                   "w:snapToGrid",
                                                   "w:vanish",
                                                   "w:webHidden",
                                                   "w:color",
                                                   "w:spacing",
                                                   "w:w",
                                                   "w:kern",
                                                   "w:position",
                                                   "w:sz",
                                                   "w:szCs",
                                                   "w:highlight",
                                                   "w:u",
                                                   "w:effect",
                                                   "w:bdr",
                                                   "w:shd",
                                                   "w:fitText",
                                                   "w:vertAlign",
                                                   "w:rtl",
                                                   "w:cs",
                                                   "w:em",
                                                   "w:lang",
                                                   "w:eastAsianLayout",
                                                   "w:specVanish",
                                                   "w:oMath",
                                                   "w:rPrChange"};
constexpr std::string_view PARAGRAPH_PROPERTY_ORDER[] = {"w:pStyle",
                                                         "w:keepNext",
                                                         "w:keepLines",
                                                         "w:pageBreakBefore",
                                                         "w:framePr",
                                                         "w:widowControl",
                                                         "w:numPr",
                                                         "w:suppressLineNumbers",
                                                         "w:pBdr",
                                                         "w:shd",
                                                         "w:tabs",
                                                         "w:suppressAutoHyphens",
                                                         "w:kinsoku",
                                                         "w:wordWrap",
                                                         "w:overflowPunct",
                                                         "w:topLinePunct",
                                                         "w:autoSpaceDE",
                                                         "w:autoSpaceDN",
                                                         "w:bidi",
                                                         "w:adjustRightInd",
                                                         "w:snapToGrid",
                                                         "w:spacing",
                                                         "w:ind",
                                                         "w:contextualSpacing",
                                                         "w:mirrorIndents",
                                                         "w:suppressOverlap",
                                                         "w:jc",
                                                         "w:textDirection",
                                                         "w:textAlignment",
                                                         "w:textboxTightWrap",
                                                         "w:outlineLvl",
                                                         "w:divId",
                                                         "w:cnfStyle",
                                                         "w:rPr",
                                                         "w:sectPr",
                                                         "w:pPrChange"};

// The root elements of the parts of the six kinds, where namespaces are declared.
constexpr std::string_view PART_ROOTS[] = {"w:document",  "w:hdr",      "w:ftr",
                                           "w:footnotes", "w:endnotes", "w:comments"};

constexpr std::string_view LINK_COLOR = "0563C1";               // the blue of Word's own links
constexpr unsigned HEADING_SIZES[] = {32, 26, 24, 22, 22, 22};  // half-points, without styles
constexpr int TEXT_WIDTH = 9360;  // twips: a letter page's 6.5 inches, split among columns
constexpr std::string_view BULLETS[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};

template <std::size_t N>
std::size_t order_of(const std::string_view (&order)[N], std::string_view name) {
  const auto found = std::find(std::begin(order), std::end(order), name);
  return static_cast<std::size_t>(found - std::begin(order));  // N for names it lacks
}

// Returns a new, empty child `name` of `properties` where the order wants it, in place of any
// child of that name. Children the order does not know stay last.
template <std::size_t N>
pugi::xml_node fresh_child(pugi::xml_node properties, std::string_view name,
                           const std::string_view (&order)[N]) {
  const std::size_t rank = order_of(order, name);
  pugi::xml_node next;
  for (pugi::xml_node child = properties.first_child(); child;) {
    const pugi::xml_node following = child.next_sibling();
    if (child.name() == name) {
      properties.remove_child(child);
    } else if (!next && child.type() == pugi::node_element &&
               order_of(order, child.name()) > rank) {
      next = child;
    }
    child = following;
  }
  const std::string owned(name);
  return next ? properties.insert_child_before(owned.c_str(), next)
              : properties.append_child(owned.c_str());
}

void remove_children_named(pugi::xml_node parent, const char* name) {
  while (pugi::xml_node child = parent.child(name)) parent.remove_child(child);
}

void set_value(pugi::xml_node element, std::string_view value) {
  element.append_attribute("w:val") = std::string(value).c_str();
}

pugi::xml_node insert_element(pugi::xml_node parent, pugi::xml_node before, const char* name) {
  return before ? parent.insert_child_before(name, before) : parent.append_child(name);
}

void on_off(pugi::xml_node properties, std::string_view name, bool on) {
  pugi::xml_node element = fresh_child(properties, name, RUN_PROPERTY_ORDER);
  if (!on) set_value(element, "0");
}

void apply_format(pugi::xml_node properties, const RunFormat& format) {
  if (format.font) {
    pugi::xml_node fonts = fresh_child(properties, "w:rFonts", RUN_PROPERTY_ORDER);
    for (const char* attribute : {"w:ascii", "w:hAnsi", "w:eastAsia", "w:cs"}) {
      fonts.append_attribute(attribute) = format.font->c_str();
    }
  }
  if (format.bold) {
    on_off(properties, "w:b", *format.bold);
    on_off(properties, "w:bCs", *format.bold);
  }
  if (format.italic) {
    on_off(properties, "w:i", *format.italic);
    on_off(properties, "w:iCs", *format.italic);
  }
  if (format.strike) on_off(properties, "w:strike", *format.strike);
  if (format.color)
    set_value(fresh_child(properties, "w:color", RUN_PROPERTY_ORDER), *format.color);
  if (format.size) {
    const std::string size = std::to_string(*format.size);
    set_value(fresh_child(properties, "w:sz", RUN_PROPERTY_ORDER), size);
    set_value(fresh_child(properties, "w:szCs", RUN_PROPERTY_ORDER), size);
  }
  if (format.highlight) {
    set_value(fresh_child(properties, "w:highlight", RUN_PROPERTY_ORDER), *format.highlight);
  }
  if (format.underline) {
    set_value(fresh_child(properties, "w:u", RUN_PROPERTY_ORDER), *format.underline);
  }
  if (format.position != VerticalPosition::unset) {
    const char* value = format.position == VerticalPosition::superscript ? "superscript"
                        : format.position == VerticalPosition::subscript ? "subscript"
                                                                         : "baseline";
    set_value(fresh_child(properties, "w:vertAlign", RUN_PROPERTY_ORDER), value);
  }
}

// Returns `format` with what it leaves unset taken from `defaults`.
RunFormat with_defaults(RunFormat format, const RunFormat& defaults) {
  if (!format.bold) format.bold = defaults.bold;
  if (!format.italic) format.italic = defaults.italic;
  if (!format.strike) format.strike = defaults.strike;
  if (!format.underline) format.underline = defaults.underline;
  if (!format.color) format.color = defaults.color;
  if (!format.highlight) format.highlight = defaults.highlight;
  if (!format.font) format.font = defaults.font;
  if (!format.size) format.size = defaults.size;
  if (format.position == VerticalPosition::unset) format.position = defaults.position;
  return format;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void append_text_piece(pugi::xml_node run, std::string_view text) {
  if (text.empty()) return;
  pugi::xml_node element = run.append_child("w:t");
  if (is_space(text.front()) || is_space(text.back())) {
    element.append_attribute("xml:space") = "preserve";
  }
  element.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

// Writes `text` into `run`: "\n" as line breaks, "\t" as tabs.
void append_text(pugi::xml_node run, std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\t') continue;
    append_text_piece(run, text.substr(start, i - start));
    run.append_child(text[i] == '\n' ? "w:br" : "w:tab");
    start = i + 1;
  }
  append_text_piece(run, text.substr(start));
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The levels of a list's numbering definition: the list's own level in its format, from its
// start, the others as a word processor's defaults; each indented a step further.
std::string levels_of(const RichList& list) {
  const bool bullets = list.format == "bullet";
  std::string levels;
  for (unsigned level = 0; level < 9; ++level) {
    const bool own = level == list.level;
    const std::string format = own ? list.format : bullets ? "bullet" : "decimal";
    // "%1." numbers with the first level's counter; nine levels need one digit.
    const char number[] = {'%', static_cast<char>('1' + level), '.', '\0'};
    const std::string_view text = format == "bullet" ? BULLETS[level % 3] : number;
    levels += "<w:lvl w:ilvl=\"" + std::to_string(level) + "\"><w:start w:val=\"" +
              std::to_string(own ? list.start : 1) + "\"/><w:numFmt w:val=\"" + format +
              "\"/><w:lvlText w:val=\"" + std::string(text) +
              "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
              std::to_string(720 * (level + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  }
  return levels;
}

// Declares the prefix of relationship ids on the part's root element, where a word processor
// declares it; returns false when the tree has no such root (a fragment held alone), whose
// hyperlinks then declare it themselves.
bool declare_relationships_prefix(pugi::xml_node at) {
  pugi::xml_node root = root_element(at);
  const bool part_root = std::find(std::begin(PART_ROOTS), std::end(PART_ROOTS),
                                   std::string_view(root.name())) != std::end(PART_ROOTS);
  if (!part_root) return false;
  if (!root.attribute("xmlns:r")) root.append_attribute("xmlns:r") = RELATIONSHIPS_NAMESPACE;
  return true;
}

}  // namespace

RichStyles read_rich_styles(const DocxPackage& package) {
  RichStyles styles;
  const std::string name =
      document_part_of_type(package, STYLES_RELATIONSHIP_TYPE).value_or(std::string(STYLES_PART));
  const auto content = get_content(package, name);
  if (!content) return styles;
  pugi::xml_document document;
  parse_document(document, as_utf8_text(*content));
  // A style is found by its name, which Word keeps in English whatever the language of its ids;
  // by its id only where no style has the name.
  RichStyles by_id;
  for (const pugi::xml_node style : select_nodes(document, "/w:styles/w:style").nodes) {
    const std::string_view type = style.attribute("w:type").value();
    const std::string_view id = style.attribute("w:styleId").value();
    const std::string_view shown = style.child("w:name").attribute("w:val").value();
    if (id.empty()) continue;
    const auto take = [&](std::string& slot, std::string& id_slot, std::string_view wanted_name,
                          std::string_view wanted_id) {
      if (slot.empty() && equal_ignoring_case(shown, wanted_name)) slot = id;
      if (id_slot.empty() && id == wanted_id) id_slot = id;
    };
    if (type == "character") take(styles.hyperlink, by_id.hyperlink, "hyperlink", "Hyperlink");
    if (type == "table") take(styles.table, by_id.table, "table grid", "TableGrid");
    if (type != "paragraph") continue;
    for (std::size_t level = 0; level < 6; ++level) {
      take(styles.headings[level], by_id.headings[level], "heading " + std::to_string(level + 1),
           "Heading" + std::to_string(level + 1));
    }
  }
  if (styles.hyperlink.empty()) styles.hyperlink = by_id.hyperlink;
  if (styles.table.empty()) styles.table = by_id.table;
  for (std::size_t level = 0; level < 6; ++level) {
    if (styles.headings[level].empty()) styles.headings[level] = by_id.headings[level];
  }
  return styles;
}

// What one write_blocks call works with.
struct RichWriter::Blocks {
  const RichContent& content;
  std::string_view part;
  pugi::xml_node run_base;
  std::vector<std::uint64_t> numbering;  // by list; 0 until its first paragraph
};

pugi::xml_node RichWriter::write_run(pugi::xml_node parent, pugi::xml_node before,
                                     const RichRun& run, const RunFormat& defaults,
                                     pugi::xml_node base, bool link_formatting) {
  pugi::xml_node element = insert_element(parent, before, "w:r");
  pugi::xml_node properties = base ? element.append_copy(base) : element.append_child("w:rPr");
  const RunFormat format = with_defaults(run.format, defaults);
  if (link_formatting) {
    // A link looks like one: the template's link style, else blue and underlined.
    if (!styles_.hyperlink.empty()) {
      set_value(fresh_child(properties, "w:rStyle", RUN_PROPERTY_ORDER), styles_.hyperlink);
      if (!format.color) remove_children_named(properties, "w:color");
      if (!format.underline) remove_children_named(properties, "w:u");
    } else {
      if (!format.color)
        set_value(fresh_child(properties, "w:color", RUN_PROPERTY_ORDER), LINK_COLOR);
      if (!format.underline)
        set_value(fresh_child(properties, "w:u", RUN_PROPERTY_ORDER), "single");
    }
  }
  apply_format(properties, format);
  if (!properties.first_child()) element.remove_child(properties);
  append_text(element, run.text);
  return element;
}

void RichWriter::write_runs(pugi::xml_node parent, pugi::xml_node before,
                            const RichContent& content, const RichParagraph& paragraph,
                            pugi::xml_node base, std::string_view part, bool hyperlinks) {
  RunFormat defaults;
  if (paragraph.role == ParagraphRole::heading && paragraph.level >= 1 && paragraph.level <= 6 &&
      styles_.headings[paragraph.level - 1].empty()) {
    defaults.bold = true;
    defaults.size = HEADING_SIZES[paragraph.level - 1];
  }
  bool prefix_on_root = false, prefix_checked = false;
  pugi::xml_node hyperlink;
  std::size_t open_link = NO_LINK;
  for (const RichRun& run : paragraph.runs) {
    if (run.text.empty()) continue;
    const bool linked = hyperlinks && run.link != NO_LINK;
    if (!linked) {
      open_link = NO_LINK;
      write_run(parent, before, run, defaults, base, false);
      continue;
    }
    if (run.link != open_link) {
      const RichLink& link = content.links[run.link];
      hyperlink = insert_element(parent, before, "w:hyperlink");
      if (link.internal) {
        hyperlink.append_attribute("w:anchor") = link.target.c_str();
      } else {
        if (!prefix_checked) {
          prefix_on_root = declare_relationships_prefix(parent);
          prefix_checked = true;
        }
        if (!prefix_on_root) hyperlink.append_attribute("xmlns:r") = RELATIONSHIPS_NAMESPACE;
        hyperlink.append_attribute("r:id") = links_.relationship(part, link.target).c_str();
      }
      hyperlink.append_attribute("w:history") = "1";
      open_link = run.link;
    }
    write_run(hyperlink, {}, run, defaults, base, true);
  }
}

std::uint64_t RichWriter::numbering_of(Blocks& blocks, std::size_t list) {
  std::uint64_t& id = blocks.numbering[list];
  if (id == 0) id = numbering_.add(levels_of(blocks.content.lists[list]));
  return id;
}

void RichWriter::write_paragraph(Blocks& blocks, const RichParagraph& paragraph,
                                 pugi::xml_node parent, pugi::xml_node paragraph_base) {
  pugi::xml_node element = parent.append_child("w:p");
  pugi::xml_node properties =
      paragraph_base ? element.append_copy(paragraph_base) : element.append_child("w:pPr");
  const RichContent& content = blocks.content;
  switch (paragraph.role) {
    case ParagraphRole::heading: {
      const std::string& style = styles_.headings[paragraph.level - 1];
      if (!style.empty()) {
        set_value(fresh_child(properties, "w:pStyle", PARAGRAPH_PROPERTY_ORDER), style);
      } else {
        set_value(fresh_child(properties, "w:outlineLvl", PARAGRAPH_PROPERTY_ORDER),
                  std::to_string(paragraph.level - 1));
      }
      break;
    }
    case ParagraphRole::list_item: {
      pugi::xml_node numbering = fresh_child(properties, "w:numPr", PARAGRAPH_PROPERTY_ORDER);
      set_value(numbering.append_child("w:ilvl"),
                std::to_string(content.lists[paragraph.list].level));
      set_value(numbering.append_child("w:numId"),
                std::to_string(numbering_of(blocks, paragraph.list)));
      remove_children_named(properties, "w:ind");
      break;
    }
    case ParagraphRole::list_more: {
      remove_children_named(properties, "w:numPr");
      pugi::xml_node indent = fresh_child(properties, "w:ind", PARAGRAPH_PROPERTY_ORDER);
      indent.append_attribute("w:left") =
          std::to_string(720 * (content.lists[paragraph.list].level + 1)).c_str();
      break;
    }
    case ParagraphRole::body:
      break;
  }
  if (!properties.first_child()) element.remove_child(properties);
  write_runs(element, {}, content, paragraph, blocks.run_base, blocks.part, true);
}

void RichWriter::write_table(Blocks& blocks, const RichBlock& table, pugi::xml_node parent) {
  unsigned columns = 1;
  for (const RichRow& row : table.rows) {
    unsigned spanned = 0;
    for (const RichCell& cell : row.cells) spanned += cell.columns;
    columns = std::max(columns, spanned);
  }
  const int width = std::max(1, TEXT_WIDTH / static_cast<int>(columns));
  pugi::xml_node element = parent.append_child("w:tbl");
  pugi::xml_node properties = element.append_child("w:tblPr");
  if (!styles_.table.empty()) set_value(properties.append_child("w:tblStyle"), styles_.table);
  pugi::xml_node table_width = properties.append_child("w:tblW");
  table_width.append_attribute("w:w") = "5000";
  table_width.append_attribute("w:type") = "pct";
  if (styles_.table.empty()) {
    pugi::xml_node borders = properties.append_child("w:tblBorders");
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
      pugi::xml_node border = borders.append_child(side);
      border.append_attribute("w:val") = "single";
      border.append_attribute("w:sz") = "4";
      border.append_attribute("w:space") = "0";
      border.append_attribute("w:color") = "auto";
    }
  }
  pugi::xml_node grid = element.append_child("w:tblGrid");
  for (unsigned i = 0; i < columns; ++i) {
    grid.append_child("w:gridCol").append_attribute("w:w") = width;
  }
  for (const RichRow& row : table.rows) {
    pugi::xml_node row_element = element.append_child("w:tr");
    unsigned spanned = 0;
    const auto add_cell = [&](const RichCell* cell) {
      const unsigned span = cell != nullptr ? cell->columns : 1;
      pugi::xml_node cell_element = row_element.append_child("w:tc");
      pugi::xml_node cell_properties = cell_element.append_child("w:tcPr");
      pugi::xml_node cell_width = cell_properties.append_child("w:tcW");
      cell_width.append_attribute("w:w") = width * static_cast<int>(span);
      cell_width.append_attribute("w:type") = "dxa";
      if (span > 1) {
        cell_properties.append_child("w:gridSpan").append_attribute("w:val") = span;
      }
      if (cell != nullptr) write_all(blocks, cell->blocks, cell_element, {});
      // A cell ends with a paragraph, an empty one where it holds nothing else.
      if (std::string_view(cell_element.last_child().name()) != "w:p") {
        cell_element.append_child("w:p").append_child("w:pPr");
      }
      spanned += span;
    };
    for (const RichCell& cell : row.cells) add_cell(&cell);
    while (spanned < columns) add_cell(nullptr);
  }
}

void RichWriter::write_all(Blocks& blocks, const std::vector<RichBlock>& list,
                           pugi::xml_node parent, pugi::xml_node paragraph_base) {
  for (const RichBlock& block : list) {
    if (block.is_table()) {
      write_table(blocks, block, parent);
    } else {
      write_paragraph(blocks, block.paragraph, parent, paragraph_base);
    }
  }
}

void RichWriter::write_blocks(pugi::xml_node parent, pugi::xml_node before,
                              const RichContent& content, pugi::xml_node paragraph_base,
                              pugi::xml_node run_base, std::string_view part) {
  Blocks blocks{content, part, run_base, std::vector<std::uint64_t>(content.lists.size(), 0)};
  // The blocks are written into a scratch element, then moved in place.
  pugi::xml_node scratch = parent.insert_child_before("w:scratch", before);
  pugi::xml_node base;
  pugi::xml_node section;
  if (paragraph_base) {
    base = scratch.append_copy(paragraph_base);
    section = base.child("w:sectPr");
    if (section) base.remove_child(section);
    if (!base.first_child()) {
      scratch.remove_child(base);
      base = pugi::xml_node();
    }
  }
  write_all(blocks, content.blocks, scratch, base);
  // A table may not end a cell, a note or a text box, nor stand where the section ends.
  const bool ends_with_table = std::string_view(scratch.last_child().name()) == "w:tbl";
  const bool paragraph_follows = std::string_view(before.next_sibling().name()) == "w:p";
  if (ends_with_table && (section || !paragraph_follows)) {
    pugi::xml_node paragraph = scratch.append_child("w:p");
    if (base) {
      paragraph.append_copy(base);
    } else {
      paragraph.append_child("w:pPr");
    }
  }
  if (base) scratch.remove_child(base);
  if (section) {
    pugi::xml_node last = scratch.last_child();
    pugi::xml_node properties = last.child("w:pPr");
    if (!properties) properties = last.prepend_child("w:pPr");
    if (pugi::xml_node change = properties.child("w:pPrChange")) {
      properties.insert_copy_before(section, change);
    } else {
      properties.append_copy(section);
    }
  }
  while (pugi::xml_node child = scratch.first_child()) parent.insert_move_before(child, before);
  parent.remove_child(scratch);
}

}  // namespace morvane
