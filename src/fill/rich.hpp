#pragma once
// Rich values at text placeholders: a link, formatted runs or HTML (see rich_content.hpp) put in
// where a placeholder stands, in the placeholder's run formatting. Inline content (runs, links, one
// paragraph) may stand inside a sentence: the placeholder's run is cut around it. Content with
// paragraphs, headings, lists or tables needs its placeholder alone in a paragraph, which it
// replaces.

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fill/rich_content.hpp"
#include "fill/rich_markup.hpp"
#include "json/json.hpp"
#include "package/links.hpp"
#include "package/numbering.hpp"
#include "package/parts.hpp"
#include "xml/copies.hpp"

namespace morvane {

// The rich values of one instruction (or one fill): the template's styles read once, each link a
// relationship of its part, each list a numbering definition, written when the fill is done.
class RichPlacer {
 public:
  // With `placeholders_as_text`, a "${" of the content's text is no placeholder for what fills
  // the part afterwards (see RichWriter::write_placeholders_as_text).
  explicit RichPlacer(DocxPackage& package, bool placeholders_as_text = false)
      : package_(package),
        links_(package),
        numbering_(package),
        placeholders_as_text_(placeholders_as_text) {}

  // Returns `value` (see rich_kind) read for `placeholder` (its text, as error lines show it);
  // `path` names the value's member in error lines (empty: the value stands alone). Stops the run
  // after error lines ("Reading the value of " + placeholder, then what is wrong) when the value
  // cannot be meant; logs what it leaves out as warnings.
  RichContent read(const JsonValue& value, std::string_view placeholder,
                   std::string_view path = {});

  // Writes the relationships and numbering definitions the placed content needs. Call it once the
  // parts are back in the package (no PartText lent out).
  void finish();

  // Returns the writer, the template's styles read at the first call.
  RichWriter& writer();

 private:
  DocxPackage& package_;
  LinkBook links_;
  NumberingBook numbering_;
  std::optional<RichStyles> styles_;
  std::optional<RichWriter> writer_;
  bool placeholders_as_text_;
};

// The rich values placed in one tree, a part's whole tree: each placement's markup stands in the
// tree as a raw text node, written with it (write_document with raw()). Lives no longer than the
// tree.
class RichTree {
 public:
  // `root` is the tree of part `part`. Only run texts that hold `marker` are ever looked at: what
  // every placeholder to be placed begins with ("${").
  RichTree(RichPlacer& placer, pugi::xml_node root, std::string part, std::string_view marker);

  // Places `content` at the occurrences of `placeholder` (its text) in the run texts, in document
  // order, at most `limit` of them (all for none); returns how many. Stops the run after error
  // lines ("Placing rich text " + placeholder + " in " + part, then what is wrong; or the two
  // lines of `not_alone`, when given) when content that is more than one paragraph has a
  // placeholder that does not stand alone in its paragraph.
  std::size_t place(std::string_view placeholder, const RichContent& content,
                    std::optional<std::uint64_t> limit = {},
                    const std::pair<std::string, std::string>* not_alone = nullptr);

  // Returns whether the text of the content placed so far holds `placeholder`: the tree does not
  // see into it, so such a placeholder is placed after the tree is written and read again.
  bool placed_text_holds(std::string_view placeholder) const {
    return placed_text_.find(placeholder) != std::string::npos;
  }

  const RawTexts& raw() const { return raw_; }

 private:
  std::size_t place_blocks(std::size_t index, std::string_view placeholder,
                           const RichContent& content,
                           const std::pair<std::string, std::string>* not_alone);
  std::size_t place_inline(std::size_t index, std::string_view placeholder,
                           const RichContent& content, std::uint64_t left);
  const std::string& prefix(const RichContent& content);

  RichPlacer& placer_;
  pugi::xml_node root_;
  std::string part_;
  std::string marker_;
  std::vector<pugi::xml_node> texts_;  // the run texts holding the marker, in document order
  RawTexts raw_;
  std::string placed_text_;  // the text of the content placed, pieces joined by "\n"
  std::optional<std::string> prefix_;
};

// One rich value to place: at the occurrences of `placeholder` (its text), at most `limit`.
struct RichPlacement {
  std::string placeholder;
  const RichContent* content = nullptr;
  std::optional<std::uint64_t> limit;
};

// Returns `text` (a part's text) with the placements made one after the other as RichTree::place
// makes them, written back in compact form; nothing when the text holds none of their
// placeholders.
std::optional<std::string> place_rich_in_text(std::string_view text, RichPlacer& placer,
                                              std::string_view part,
                                              const std::vector<RichPlacement>& placements);

}  // namespace morvane
