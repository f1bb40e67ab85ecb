#pragma once
// Rich content written as WordprocessingML markup: runs in the placeholder's run formatting with
// what each run sets, hyperlinks, paragraphs in the placeholder paragraph's formatting, headings,
// list paragraphs numbered by definitions of their own, and tables. The markup is written as text,
// to stand in a part's tree as a raw text node.

#include <array>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fill/rich_content.hpp"
#include "package/links.hpp"
#include "package/numbering.hpp"
#include "package/parts.hpp"

namespace morvane {

// The template's styles that rich content uses, by what they are for; empty where it has none.
struct RichStyles {
  std::string hyperlink;                // the character style "Hyperlink"
  std::array<std::string, 6> headings;  // the paragraph styles "heading 1" to "heading 6"
  std::string table;                    // the table style "Table Grid"
};

// Returns the styles of the document's styles part (the one the main document names, else
// "word/styles.xml"), found by their names in any case (or, lacking a name, by their ids
// "Hyperlink", "Heading1"... "TableGrid"). Stops the run if that part is not well-formed.
RichStyles read_rich_styles(const DocxPackage& package);

// The children of a w:rPr or w:pPr as markup, kept in the order the format gives them.
struct Property {
  std::string name;
  std::string markup;
};
using Properties = std::vector<Property>;

// Returns the children of `properties` (a w:rPr or w:pPr; an empty handle gives none) as markup.
Properties read_properties(pugi::xml_node properties);

// What a run or paragraph is written in: the placeholder's run properties and, for paragraphs,
// its paragraph properties without the section break, which `section` holds.
struct RichBase {
  Properties run;
  Properties paragraph;
  std::string section;  // the placeholder paragraph's w:sectPr, or empty
};

// Writes rich content as markup for the parts of one instruction. Links and list numbering go
// through the books, which the caller flushes once the parts are back in the package.
class RichWriter {
 public:
  RichWriter(const RichStyles& styles, LinkBook& links, NumberingBook& numbering)
      : styles_(styles), links_(links), numbering_(numbering) {}

  // Appends the runs of `paragraph`, each in the run properties of `base` with what the run sets.
  // Its links become hyperlinks of part `part` where `hyperlinks` allows (a hyperlink cannot
  // stand in another), else plain runs. `prefix` is what a hyperlink element declares itself
  // (" xmlns:r=..." where the part's root lacks it), else empty.
  void write_runs(std::string& out, const RichContent& content, const RichParagraph& paragraph,
                  const RichBase& base, std::string_view part, bool hyperlinks,
                  std::string_view prefix = {});

  // Appends the blocks of `content`: paragraphs in the paragraph properties of `base`, their
  // runs in its run properties. Only the last paragraph keeps the section break; a table that
  // would end the content is followed by an empty paragraph where `paragraph_follows` is false or
  // there is a section break, since a cell, a note or a section ends with a paragraph. Each call
  // numbers its numbered lists with instances of their own, so that they start at their own first
  // number.
  void write_blocks(std::string& out, const RichContent& content, const RichBase& base,
                    std::string_view part, bool paragraph_follows, std::string_view prefix = {});

  // Has a "${" of the content's text written "&#36;{", so that what fills the part afterwards
  // sees no placeholder in it (as the values fill writes text values).
  void write_placeholders_as_text() { placeholders_as_text_ = true; }

 private:
  struct Blocks;
  void write_run(std::string& out, const RichRun& run, const RunFormat& defaults,
                 const Properties& base, bool link_formatting);
  void write_paragraph(std::string& out, Blocks& blocks, const RichParagraph& paragraph,
                       const Properties& base, std::string_view section);
  void write_table(std::string& out, Blocks& blocks, const RichBlock& table);
  void write_all(std::string& out, Blocks& blocks, const std::vector<RichBlock>& list,
                 const Properties& paragraph_base, std::string_view last_section);
  std::uint64_t numbering_of(Blocks& blocks, std::size_t list);

  const RichStyles& styles_;
  LinkBook& links_;
  NumberingBook& numbering_;
  bool placeholders_as_text_ = false;
};

}  // namespace morvane
