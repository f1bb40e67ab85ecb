/*
 * Turns RichContent into WordprocessingML text, on top of the placeholder's own run and paragraph
 * properties. read_rich_styles finds the template's hyperlink, table and heading styles once.
 * write_blocks then runs write_all, which sends each block to write_paragraph or write_table
 * (tables recurse into write_all for their cells), and every paragraph's runs pass through
 * write_runs and write_run. Properties are kept as named markup pieces that set_property
 * re-inserts in schema order. Link targets become relationships of the part through links_, and
 * each list gets one numbering instance per write_blocks call through numbering_.
 */
#include "fill/rich_markup.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "package/document_parts.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

// Used when the package has no styles relationship, so a template without it still has its usual
// styles part looked up.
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
// set_property ranks by position in this list. w:rPr and w:sectPr sit near the end, so a section
// added to a paragraph goes after everything except w:pPrChange.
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

constexpr std::string_view LINK_COLOR = "0563C1";               // the blue of Word's own links
// Used only for headings whose level has no template style; 32 half-points makes level 1 sixteen
// points.
constexpr unsigned HEADING_SIZES[] = {32, 26, 24, 22, 22, 22};  // half-points, without styles
// Split evenly among a table's grid columns, e.g. three columns get 3120 twips each.
constexpr int TEXT_WIDTH = 9360;  // twips: a letter page's 6.5 inches, split among columns
// Three bullet glyphs, cycled by level % 3, so levels 0, 3 and 6 share one glyph.
constexpr std::string_view BULLETS[] = {"\xE2\x80\xA2", "\xE2\x97\xA6", "\xE2\x96\xAA"};

using Order = std::span<const std::string_view>;

// Names the order lacks rank at the order's size, after every known name.
std::size_t order_of(Order order, std::string_view name) {
  const auto found = std::find(order.begin(), order.end(), name);
  return static_cast<std::size_t>(found - order.begin());  // the order's size for names it lacks
}

// Puts `markup` in as property `name`, where the order wants it, in place of any property of
// that name. Properties the order does not know stay last.
void set_property(Properties& properties, std::string_view name, std::string markup, Order order) {
  // Any earlier property of the name is dropped first, so a run's setting replaces the
  // placeholder's instead of doubling it.
  std::erase_if(properties, [&](const Property& property) { return property.name == name; });
  const std::size_t rank = order_of(order, name);
  // The new property goes before the first one ranking strictly higher. w:color lands before an
  // existing w:sz. Properties of equal rank, such as unknown names, keep their existing order, and
  // a new one goes after them.
  const auto next = std::find_if(properties.begin(), properties.end(),
                                 [&](const Property& p) { return order_of(order, p.name) > rank; });
  properties.insert(next, {std::string(name), std::move(markup)});
}

void remove_property(Properties& properties, std::string_view name) {
  std::erase_if(properties, [&](const Property& property) { return property.name == name; });
}

// Returns `<name w:val="value"/>`, the value escaped.
std::string valued(std::string_view name, std::string_view value) {
  // Example: valued("w:sz", "21") gives <w:sz w:val="21"/>; the value's characters are escaped for
  // an attribute.
  std::string markup = "<" + std::string(name) + " w:val=\"";
  append_escaped_text(markup, value);
  markup += "\"/>";
  return markup;
}

void set_value(Properties& properties, std::string_view name, std::string_view value, Order order) {
  set_property(properties, name, valued(name, value), order);
}

void on_off(Properties& properties, std::string_view name, bool on) {
  // Off is written as w:val="0" rather than by leaving the element out, so it overrides an on
  // inherited from the base or the style.
  set_property(properties, name, on ? "<" + std::string(name) + "/>" : valued(name, "0"),
               RUN_PROPERTY_ORDER);
}

// Only fields the format sets touch `properties`; everything else stays as the base had it. Bold
// and italic also set their complex-script twins so scripts of either kind follow.
void apply_format(Properties& properties, const RunFormat& format) {
  if (format.font) {
    std::string fonts = "<w:rFonts";
    // One font name fills all four script slots, so the run shows in that font whatever script its
    // text is in.
    for (const char* attribute : {" w:ascii=\"", " w:hAnsi=\"", " w:eastAsia=\"", " w:cs=\""}) {
      fonts += attribute;
      append_escaped_text(fonts, *format.font);
      fonts += '"';
    }
    set_property(properties, "w:rFonts", fonts + "/>", RUN_PROPERTY_ORDER);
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
  if (format.color) set_value(properties, "w:color", *format.color, RUN_PROPERTY_ORDER);
  if (format.size) {
    const std::string size = std::to_string(*format.size);
    set_value(properties, "w:sz", size, RUN_PROPERTY_ORDER);
    set_value(properties, "w:szCs", size, RUN_PROPERTY_ORDER);
  }
  if (format.highlight) set_value(properties, "w:highlight", *format.highlight, RUN_PROPERTY_ORDER);
  if (format.underline) set_value(properties, "w:u", *format.underline, RUN_PROPERTY_ORDER);
  // baseline is written explicitly as well, so a run can undo a placeholder that was raised or
  // lowered.
  if (format.position != VerticalPosition::unset) {
    const char* value = format.position == VerticalPosition::superscript ? "superscript"
                        : format.position == VerticalPosition::subscript ? "subscript"
                                                                         : "baseline";
    set_value(properties, "w:vertAlign", value, RUN_PROPERTY_ORDER);
  }
}

// Appends `<name>` the properties `</name>`; nothing when there are none, or `<name/>` with
// `keep_empty`.
void append_properties(std::string& out, std::string_view name, const Properties& properties,
                       bool keep_empty = false) {
  // append_properties(out, "w:rPr", {}) adds nothing, while keep_empty gives "<w:rPr/>".
  if (properties.empty()) {
    if (keep_empty) out += "<" + std::string(name) + "/>";
    return;
  }
  out += '<';
  out += name;
  out += '>';
  for (const Property& property : properties) out += property.markup;
  out += "</";
  out += name;
  out += '>';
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

void append_text_piece(std::string& out, std::string_view text, bool placeholders_as_text) {
  if (text.empty()) return;
  // Text with leading or trailing whitespace needs xml:space="preserve", or the word processor
  // drops those spaces.
  out += is_space(text.front()) || is_space(text.back()) ? "<w:t xml:space=\"preserve\">" : "<w:t>";
  if (placeholders_as_text) {
    // Each "${" is written with its '$' as the reference &#36;. "a${b}" becomes "a&#36;{b}", so
    // the written markup never holds the marker literally. Dropping only the '$' makes the next
    // search start at '{'.
    for (std::size_t at = text.find("${"); at != std::string_view::npos; at = text.find("${")) {
      append_escaped_text(out, text.substr(0, at));
      out += "&#36;";
      text.remove_prefix(at + 1);
    }
  }
  append_escaped_text(out, text);
  out += "</w:t>";
}

// Writes `text` as run content: "\n" as line breaks, "\t" as tabs.
void append_text(std::string& out, std::string_view text, bool placeholders_as_text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\t') continue;
    append_text_piece(out, text.substr(start, i - start), placeholders_as_text);
    out += text[i] == '\n' ? "<w:br/>" : "<w:tab/>";
    start = i + 1;
  }
  append_text_piece(out, text.substr(start), placeholders_as_text);
}

// The levels of a list's numbering definition: the list's own level in its format, the others as
// a word processor's defaults; each indented a step further. Bulleted lists all share one.
std::string levels_of(const RichList& list) {
  // All nine levels 0 to 8 are written each time; only the list's own level carries its format.
  // Other levels fall back to bullets in a bulleted list and to decimal otherwise.
  const bool bullets = list.format == "bullet";
  std::string levels;
  for (unsigned level = 0; level < 9; ++level) {
    const bool own = level == list.level;
    const std::string format = own ? list.format : bullets ? "bullet" : "decimal";
    // "%1." numbers with the first level's counter; nine levels need one digit.
    const char number[] = {'%', static_cast<char>('1' + level), '.', '\0'};
    const std::string_view text = format == "bullet" ? BULLETS[level % 3] : number;
    // Every level starts at 1 here; a numbered list's own start reaches it through the instance
    // override in numbering_of. The indent grows 720 twips a level with a 360 hanging: level 0
    // sits at 720, level 1 at 1440.
    levels += "<w:lvl w:ilvl=\"" + std::to_string(level) +
              "\"><w:start w:val=\"1\"/><w:numFmt w:val=\"" + format + "\"/><w:lvlText w:val=\"" +
              std::string(text) + "\"/><w:lvlJc w:val=\"left\"/><w:pPr><w:ind w:left=\"" +
              std::to_string(720 * (level + 1)) + "\" w:hanging=\"360\"/></w:pPr></w:lvl>";
  }
  return levels;
}

}  // namespace

// Keeps element children only, in document order, each as its name and its whole serialized
// markup, ready for set_property and append_properties.
Properties read_properties(pugi::xml_node properties) {
  Properties read;
  for (const pugi::xml_node child : properties.children()) {
    if (child.type() != pugi::node_element) continue;
    read.push_back({child.name(), node_to_string(child)});
  }
  return read;
}

// A missing styles part gives empty styles, and every writer fallback applies: blue links,
// bordered tables, bold sized headings.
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
  // For each slot the first style whose name matches wins, and separately the first with the
  // expected id. Name matches are preferred, and id matches are used only where no name matched.
  for (const pugi::xml_node style : select_nodes(document, "/w:styles/w:style").nodes) {
    const std::string_view type = style.attribute("w:type").value();
    const std::string_view id = style.attribute("w:styleId").value();
    const std::string_view shown = style.child("w:name").attribute("w:val").value();
    // A style without an id cannot be referenced from markup, so it is not considered.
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
  // Id matches fill only slots that stayed empty after the name pass.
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
  const Properties& run_base;
  std::string_view prefix;
  // One entry per list of the content, so every paragraph of a list shares a numId within this
  // call.
  std::vector<std::uint64_t> numbering;  // by list; 0 until its first paragraph
};

// Runs start from the placeholder's run properties. Link formatting is layered on next, and the
// run's own formatting goes last, so anything the run sets wins.
void RichWriter::write_run(std::string& out, const RichRun& run, const RunFormat& defaults,
                           const Properties& base, bool link_formatting) {
  Properties properties = base;
  const RunFormat format = with_defaults(run.format, defaults);
  if (link_formatting) {
    // A link looks like one: the template's link style, else blue and underlined.
    if (!styles_.hyperlink.empty()) {
      set_value(properties, "w:rStyle", styles_.hyperlink, RUN_PROPERTY_ORDER);
      if (!format.color) remove_property(properties, "w:color");
      if (!format.underline) remove_property(properties, "w:u");
    } else {
      // Without a link style, a link gets blue and a single underline, again only where the run
      // itself sets neither.
      if (!format.color) set_value(properties, "w:color", LINK_COLOR, RUN_PROPERTY_ORDER);
      if (!format.underline) set_value(properties, "w:u", "single", RUN_PROPERTY_ORDER);
    }
  }
  apply_format(properties, format);
  out += "<w:r>";
  append_properties(out, "w:rPr", properties);
  append_text(out, run.text, placeholders_as_text_);
  out += "</w:r>";
}

// Consecutive runs with the same link share one <w:hyperlink>. A run with another link, or without
// one, closes it. With `hyperlinks` false no link element is written and runs get no link
// formatting.
void RichWriter::write_runs(std::string& out, const RichContent& content,
                            const RichParagraph& paragraph, const RichBase& base,
                            std::string_view part, bool hyperlinks, std::string_view prefix) {
  RunFormat defaults;
  // Heading defaults apply only when the template lacks that level's style; otherwise the
  // paragraph style formats the heading.
  if (paragraph.role == ParagraphRole::heading && paragraph.level >= 1 && paragraph.level <= 6 &&
      styles_.headings[paragraph.level - 1].empty()) {
    defaults.bold = true;
    defaults.size = HEADING_SIZES[paragraph.level - 1];
  }
  std::size_t open_link = NO_LINK;
  for (const RichRun& run : paragraph.runs) {
    // Empty runs write nothing and leave an open link open, so a link split by an empty run stays
    // one element.
    if (run.text.empty()) continue;
    const bool linked = hyperlinks && run.link != NO_LINK;
    if (run.link != open_link && open_link != NO_LINK) {
      out += "</w:hyperlink>";
      open_link = NO_LINK;
    }
    if (linked && run.link != open_link) {
      const RichLink& link = content.links[run.link];
      out += "<w:hyperlink";
      if (link.internal) {
        out += " w:anchor=\"";
        append_escaped_text(out, link.target);
      } else {
        // External links refer to a relationship of `part` by id; links_ gives the id for this
        // part and target. The prefix text is written inside the element just before r:id.
        out += prefix;
        out += " r:id=\"";
        append_escaped_text(out, links_.relationship(part, link.target));
      }
      out += "\" w:history=\"1\">";
      open_link = run.link;
    }
    write_run(out, run, defaults, base.run, linked);
  }
  if (open_link != NO_LINK) out += "</w:hyperlink>";
}

// Made at a list's first paragraph and then cached in `blocks`, so later items continue the same
// numbering.
std::uint64_t RichWriter::numbering_of(Blocks& blocks, std::size_t list) {
  std::uint64_t& id = blocks.numbering[list];
  if (id != 0) return id;
  // A bulleted list counts nothing; a numbered one starts at its own first number, wherever it
  // stands.
  const RichList& rich = blocks.content.lists[list];
  // Numbered lists pass their level and start, so a list of start 3 begins at 3 even if the
  // definition says 1.
  id = rich.format == "bullet"
           ? numbering_.instance(levels_of(rich))
           : numbering_.instance(levels_of(rich), std::pair{rich.level, rich.start});
  return id;
}

// Starts from the placeholder's paragraph properties and adds what the role needs. Every
// paragraph's runs start from the same run base.
void RichWriter::write_paragraph(std::string& out, Blocks& blocks, const RichParagraph& paragraph,
                                 const Properties& base, std::string_view section) {
  Properties properties = base;
  const RichContent& content = blocks.content;
  switch (paragraph.role) {
    case ParagraphRole::heading: {
      // A styled heading takes the template's style. An unstyled one gets an outline level one
      // below its heading level, so level 1 gets 0, and write_runs makes it bold and sized.
      const std::string& style = styles_.headings[paragraph.level - 1];
      if (!style.empty()) {
        set_value(properties, "w:pStyle", style, PARAGRAPH_PROPERTY_ORDER);
      } else {
        set_value(properties, "w:outlineLvl", std::to_string(paragraph.level - 1),
                  PARAGRAPH_PROPERTY_ORDER);
      }
      break;
    }
    case ParagraphRole::list_item:
      set_property(properties, "w:numPr",
                   "<w:numPr><w:ilvl w:val=\"" +
                       std::to_string(content.lists[paragraph.list].level) +
                       "\"/><w:numId w:val=\"" +
                       std::to_string(numbering_of(blocks, paragraph.list)) + "\"/></w:numPr>",
                   PARAGRAPH_PROPERTY_ORDER);
      // The base indent is removed so the numbering level's indent applies to the item.
      remove_property(properties, "w:ind");
      break;
    case ParagraphRole::list_more:
      // A further paragraph of an item is not numbered. Its left indent is 720 times (level + 1),
      // the same as its level's indent in levels_of, so it lines up with the item's text.
      remove_property(properties, "w:numPr");
      set_property(properties, "w:ind",
                   "<w:ind w:left=\"" +
                       std::to_string(720 * (content.lists[paragraph.list].level + 1)) + "\"/>",
                   PARAGRAPH_PROPERTY_ORDER);
      break;
    case ParagraphRole::body:
      break;
  }
  // Only the last paragraph of a block list receives the placeholder's section properties;
  // write_all passes an empty view to the others.
  if (!section.empty()) {
    set_property(properties, "w:sectPr", std::string(section), PARAGRAPH_PROPERTY_ORDER);
  }
  out += "<w:p>";
  append_properties(out, "w:pPr", properties);
  RichBase runs_base{blocks.run_base, {}, {}};
  write_runs(out, content, paragraph, runs_base, blocks.part, true, blocks.prefix);
  out += "</w:p>";
}

void RichWriter::write_table(std::string& out, Blocks& blocks, const RichBlock& table) {
  // The grid has as many columns as the widest row spans. Example: rows spanning 1+1 and 2+1 give
  // three columns of 3120 twips, and the first row gets one filler cell.
  unsigned columns = 1;
  for (const RichRow& row : table.rows) {
    unsigned spanned = 0;
    for (const RichCell& cell : row.cells) spanned += cell.columns;
    columns = std::max(columns, spanned);
  }
  const int width = std::max(1, TEXT_WIDTH / static_cast<int>(columns));
  out += "<w:tbl><w:tblPr>";
  if (!styles_.table.empty()) out += valued("w:tblStyle", styles_.table);
  // 5000 in pct units (fiftieths of a percent) makes the table as wide as the text.
  out += "<w:tblW w:w=\"5000\" w:type=\"pct\"/>";
  // Without a template table style, single borders on all sides and inside keep the grid visible.
  if (styles_.table.empty()) {
    out += "<w:tblBorders>";
    for (const char* side : {"w:top", "w:left", "w:bottom", "w:right", "w:insideH", "w:insideV"}) {
      out +=
          "<" + std::string(side) + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>";
    }
    out += "</w:tblBorders>";
  }
  out += "</w:tblPr><w:tblGrid>";
  for (unsigned i = 0; i < columns; ++i) {
    out += "<w:gridCol w:w=\"" + std::to_string(width) + "\"/>";
  }
  out += "</w:tblGrid>";
  const Properties no_properties;
  for (const RichRow& row : table.rows) {
    out += "<w:tr>";
    unsigned spanned = 0;
    const auto add_cell = [&](const RichCell* cell) {
      const unsigned span = cell != nullptr ? cell->columns : 1;
      out += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(width * static_cast<int>(span)) +
             "\" w:type=\"dxa\"/>";
      if (span > 1) out += "<w:gridSpan w:val=\"" + std::to_string(span) + "\"/>";
      out += "</w:tcPr>";
      // Cell paragraphs start from no paragraph properties, not the placeholder's, and no section.
      // Their runs still use the placeholder's run properties.
      if (cell != nullptr) write_all(out, blocks, cell->blocks, no_properties, {});
      // A cell ends with a paragraph, an empty one where it holds nothing else.
      if (cell == nullptr || cell->blocks.empty() || cell->blocks.back().is_table()) {
        out += "<w:p><w:pPr/></w:p>";
      }
      out += "</w:tc>";
      spanned += span;
    };
    for (const RichCell& cell : row.cells) add_cell(&cell);
    while (spanned < columns) add_cell(nullptr);
    out += "</w:tr>";
  }
  out += "</w:tbl>";
}

// The section goes only to the last block and only if it is a paragraph; a trailing table drops it
// here, and write_blocks places it on a closing paragraph.
void RichWriter::write_all(std::string& out, Blocks& blocks, const std::vector<RichBlock>& list,
                           const Properties& paragraph_base, std::string_view last_section) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const RichBlock& block = list[i];
    if (block.is_table()) {
      write_table(out, blocks, block);
    } else {
      write_paragraph(out, blocks, block.paragraph, paragraph_base,
                      i + 1 == list.size() ? last_section : std::string_view());
    }
  }
}

void RichWriter::write_blocks(std::string& out, const RichContent& content, const RichBase& base,
                              std::string_view part, bool paragraph_follows,
                              std::string_view prefix) {
  // Numbering is fresh for each call, so lists placed at different placeholders number
  // independently.
  Blocks blocks{content, part, base.run, prefix,
                std::vector<std::uint64_t>(content.lists.size(), 0)};
  // A table may not end a cell, a note or a text box, nor stand where the section ends.
  const bool ends_with_table = !content.blocks.empty() && content.blocks.back().is_table();
  // A closing paragraph is added after a trailing table when the placeholder carried section
  // properties or when no paragraph follows in the enclosing element.
  const bool closing_paragraph = ends_with_table && (!base.section.empty() || !paragraph_follows);
  write_all(out, blocks, content.blocks, base.paragraph,
            closing_paragraph ? std::string_view() : std::string_view(base.section));
  if (!closing_paragraph) return;
  // The closing paragraph keeps the placeholder's paragraph properties and takes the section. With
  // keep_empty it writes <w:pPr/> even when there is nothing to hold.
  Properties properties = base.paragraph;
  if (!base.section.empty()) {
    set_property(properties, "w:sectPr", base.section, PARAGRAPH_PROPERTY_ORDER);
  }
  out += "<w:p>";
  append_properties(out, "w:pPr", properties, true);
  out += "</w:p>";
}

}  // namespace morvane
