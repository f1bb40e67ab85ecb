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

#include "fill/rich_content.hpp"
#include "fill/rich_markup.hpp"
#include "json/json.hpp"
#include "package/links.hpp"
#include "package/numbering.hpp"
#include "package/parts.hpp"

namespace morvane {

// The rich values of one instruction (or one fill): the template's styles read once, each link a
// relationship of its part, each list a numbering definition, written when the fill is done.
class RichPlacer {
 public:
  explicit RichPlacer(DocxPackage& package)
      : package_(package), links_(package), numbering_(package) {}

  // Returns `value` (see rich_kind) read for `placeholder` (its text, as error lines show it);
  // `path` names the value's member in error lines (empty: the value stands alone). Stops the run
  // after error lines ("Reading the value of " + placeholder, then what is wrong) when the value
  // cannot be meant; logs what it leaves out as warnings.
  RichContent read(const JsonValue& value, std::string_view placeholder,
                   std::string_view path = {});

  // Places `content` at the occurrences of `placeholder` (its text) in the run texts under
  // `root`, a tree of part `part`, in document order, at most `limit` of them (all for none);
  // returns how many. Stops the run after error lines ("Placing rich text " + placeholder + " in "
  // + part) when content that is more than one paragraph has a placeholder that does not stand
  // alone in its paragraph.
  std::size_t place(pugi::xml_node root, std::string_view part, std::string_view placeholder,
                    const RichContent& content, std::optional<std::uint64_t> limit = {});

  // Writes the relationships and numbering definitions the placed content needs. Call it once the
  // parts are back in the package (no PartText lent out).
  void finish();

 private:
  RichWriter& writer();

  DocxPackage& package_;
  LinkBook links_;
  NumberingBook numbering_;
  std::optional<RichStyles> styles_;  // read at first use
  std::optional<RichWriter> writer_;
};

// Returns `text` (a part's text) with `content` placed at the occurrences of `placeholder` as
// RichPlacer::place does, written back in compact form; nothing when the text holds none.
std::optional<std::string> place_rich_in_text(std::string_view text, RichPlacer& placer,
                                              std::string_view part, std::string_view placeholder,
                                              const RichContent& content,
                                              std::optional<std::uint64_t> limit = {});

}  // namespace morvane
