#pragma once
// Rich content written as WordprocessingML into a part's tree: runs in the placeholder's run
// formatting with what each run sets, hyperlinks, paragraphs in the placeholder paragraph's
// formatting, headings, list paragraphs numbered by definitions of their own, and tables.

#include <array>
#include <pugixml.hpp>
#include <string>
#include <string_view>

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

// Writes rich content into the trees of one instruction's parts. Links and list numbering go
// through the books, which the caller flushes once the parts are back in the package.
class RichWriter {
 public:
  RichWriter(const RichStyles& styles, LinkBook& links, NumberingBook& numbering)
      : styles_(styles), links_(links), numbering_(numbering) {}

  // Inserts the runs of `paragraph` into `parent` before `before` (at the end for an empty
  // handle), each in the run properties `base` (a w:rPr; an empty handle for none) with what the
  // run sets. Its links become hyperlinks of part `part` where `hyperlinks` allows (a hyperlink
  // cannot stand in another), else plain runs.
  void write_runs(pugi::xml_node parent, pugi::xml_node before, const RichContent& content,
                  const RichParagraph& paragraph, pugi::xml_node base, std::string_view part,
                  bool hyperlinks);

  // Inserts the blocks of `content` into `parent` before `before`: paragraphs in the paragraph
  // properties `paragraph_base` (a w:pPr, or an empty handle), their runs in `run_base`. Only the
  // last paragraph keeps the section properties of `paragraph_base`; a table that would end the
  // content is followed by an empty paragraph, since a cell, a note or a section must end with
  // one. Each call numbers its lists with definitions of their own, so that they start at their
  // own first number.
  void write_blocks(pugi::xml_node parent, pugi::xml_node before, const RichContent& content,
                    pugi::xml_node paragraph_base, pugi::xml_node run_base, std::string_view part);

 private:
  struct Blocks;
  pugi::xml_node write_run(pugi::xml_node parent, pugi::xml_node before, const RichRun& run,
                           const RunFormat& defaults, pugi::xml_node base, bool link_formatting);
  void write_paragraph(Blocks& blocks, const RichParagraph& paragraph, pugi::xml_node parent,
                       pugi::xml_node paragraph_base);
  void write_table(Blocks& blocks, const RichBlock& table, pugi::xml_node parent);
  void write_all(Blocks& blocks, const std::vector<RichBlock>& list, pugi::xml_node parent,
                 pugi::xml_node paragraph_base);
  std::uint64_t numbering_of(Blocks& blocks, std::size_t list);

  const RichStyles& styles_;
  LinkBook& links_;
  NumberingBook& numbering_;
};

}  // namespace morvane
