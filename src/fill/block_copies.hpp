#pragma once
// The copies of replace_blocks: a block's content is written back once into a template cut where
// its placeholders and nested blocks stand; every copy is then that template with the item's
// values put in, written straight into the part's text. No copy is ever parsed or made of nodes.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "fill/block_markers.hpp"
#include "json/json.hpp"
#include "xml/copies.hpp"
#include "xml/ids.hpp"

namespace morvane {

struct BlockTemplate;

// Markup written as it stands the first time, its id marks written afresh every later time.
struct MarkedText {
  std::string text;
  std::vector<IdMark> marks;
};

// Where a placeholder stands in markup, which decides what a value can become there.
enum class PlaceholderPlace : unsigned char {
  run_text,             // in the text of a w:t: text, line breaks and tabs, or a picture
  checkbox_marker,      // the w:val of a content control's w:tag or a form field's w:statusText
  picture_description,  // the descr or title of a picture's wp:docPr or pic:cNvPr
  attribute,            // in another attribute value
  other,                // in other text (w:instrText, a comment, ...)
};

// A block's content in compact form, cut where its placeholders, nested blocks and id marks stand.
struct ContentTemplate {
  struct Segment {
    // `level`: the digits of the list level of a repeated list paragraph (see level_at).
    enum class Kind : unsigned char { text, placeholder, block, mark, level };
    Kind kind = Kind::text;
    std::size_t begin = 0, size = 0;  // a stretch of `text` (for a placeholder, its own text)
    std::size_t index = 0;            // a placeholder's entry of `names`, a block's of `blocks`
    bool same_parent = false;         // a nested block whose markers are siblings of the content
    IdMark::Kind mark = IdMark::Kind::single;  // a mark's kind
  };
  std::string text;
  std::vector<Segment> segments;
  std::vector<std::string> names;        // placeholder names as data files write them
  std::vector<PlaceholderPlace> places;  // where each of them stands
  std::vector<BlockTemplate> blocks;
  bool holds_paragraph = false;  // a paragraph or table stands at the top of the content
  // A comment or processing instruction is written as it stands, so a value put into one could end
  // it early: every value written into such content sends the part to the check before saving.
  bool holds_verbatim_markup = false;
  int level = 0;  // for a repeated list paragraph: the level its w:ilvl gives (a level segment)
};

struct BlockTemplate {
  std::string name;
  BlockKind kind = BlockKind::paragraphs;
  MarkedText open, close;       // the marker nodes, written around a block that nothing names
  std::string empty_paragraph;  // written when the block leaves its parent no paragraph, if needed
  // What a marker paragraph or row leaves before (opening marker) or after (closing marker) the
  // block, whatever it becomes. One that holds more than its marker (a picture, a break, a field,
  // a reference) stays without the marker's text; one that ends a section leaves its properties
  // in an empty paragraph, so that the section keeps its page setup, headers and footers; the
  // range marks of one that holds nothing else (a bookmark, a comment's range) stay on their own.
  MarkedText open_left, close_left;
  bool left_paragraph = false;  // either holds a paragraph
  // Written where the block is dropped: the range marks of its content whose partners stand
  // outside it, and references to comments whose ranges do, so that none is left alone.
  MarkedText dropped_left;
  ContentTemplate content;
  // A repeated paragraph or rows (BlockKind::repeat): the names whose array repeats it; `open` and
  // `close` are empty.
  std::vector<std::string> keys;
};

// Makes the templates of blocks found in a tree. A nested block's nodes leave the tree once it is
// part of the template around it; the block's own marker and content nodes stay, for the caller.
class BlockTemplateMaker {
 public:
  // `raw` numbers the raw text nodes that stand in for nested blocks while content is written; it
  // must outlive the maker and is written with the tree later.
  BlockTemplateMaker(const FoundBlocks& found, const BlockDelimiters& delimiters, RawTexts& raw)
      : found_(found), delimiters_(delimiters), raw_(raw) {}
  BlockTemplateMaker(const BlockTemplateMaker&) = delete;
  BlockTemplateMaker& operator=(const BlockTemplateMaker&) = delete;

  // Returns the template of block `index` of the blocks found.
  BlockTemplate make(std::size_t index);

  // Returns the whole part as one template kept once: its root element is the content, the blocks
  // found that no other block holds are cut out of it, and what stands before and after the root
  // (the XML declaration) are its `open` and `close`.
  BlockTemplate make_whole(pugi::xml_document& document);

  // Counts `writers` (may be null) as paragraphs where content is looked at for them.
  void count_as_paragraphs(const ParagraphWriters* writers) { writers_ = writers; }

 private:
  struct Cut {
    std::size_t at, block;
  };
  // Writes the nodes from `first` up to `stop` (not included; to the end when empty), or up to
  // `last` (included, if given), as the content, the blocks `inner` (FoundBlocks::spans) cut out.
  void write_content(ContentTemplate& content, const std::vector<std::size_t>& inner,
                     pugi::xml_node first, pugi::xml_node stop, pugi::xml_node parent,
                     pugi::xml_node last = {});
  void cut_text(ContentTemplate& content, std::size_t begin, std::size_t end) const;
  static void cut_marks(ContentTemplate& content, const std::vector<IdMark>& sections);

  const FoundBlocks& found_;
  const BlockDelimiters& delimiters_;
  RawTexts& raw_;
  std::vector<Cut>* cuts_ = nullptr;  // where the content being written records nested blocks
  const ParagraphWriters* writers_ = nullptr;
};

// Fills the blocks of one part: names the part in fault messages and records whether a value
// written could break the markup around it.
class BlockFiller {
 public:
  explicit BlockFiller(std::string_view part) : part_(part) {}

  // Returns the size of what `write` appends for `block` filled with `value`. Stops the run after
  // error lines on a value that says neither to keep nor to drop nor how to fill the block: the
  // first such value met, the block's path (offers[1].features) and part named.
  std::size_t measure(const BlockTemplate& block, const JsonValue& value);

  // Appends `block` filled with `value`: nothing, its content once, or one copy per item, with
  // placeholders that the items (innermost first) name put in and nested blocks filled alike.
  // `value` must have been measured first.
  void write(std::string& out, const BlockTemplate& block, const JsonValue& value);

  // Returns whether a value measured could break the markup it was written into.
  bool risky() const { return risky_; }
  // Returns whether the block last measured leaves a paragraph or table at its place.
  bool leaves_paragraph() const { return leaves_paragraph_; }
  // Returns whether the values measured ask for pictures.
  bool asks_for_pictures() const { return pictures_measured_ > 0; }

  // Returns where the values written stand in the text written to (the start and end of each),
  // ascending: a w:t that one leaves beginning or ending with white space needs
  // xml:space="preserve".
  const std::vector<std::size_t>& written_at() const { return written_at_; }

  // A picture a copy asks for: a member that is an image object leaves a placeholder of its own
  // in the copy ("${photo#3}"), where the picture is placed once the copies are written.
  struct Picture {
    std::string token;        // the placeholder left in the copy
    std::string placeholder;  // the member's placeholder, as error lines name it
    const JsonValue* value;
  };

  // With `pictures`, members that are image objects leave placeholders of their own for pictures
  // (see Picture) instead of staying as they are.
  void place_pictures(bool pictures) { pictures_wanted_ = pictures; }

  // With `ids`, markup written again (a copy after the first, a marker of a block that nothing
  // names in a later copy) gets fresh ids; without, it repeats them.
  void fresh_ids(FreshIds* ids) { ids_ = ids; }
  const std::vector<Picture>& pictures() const { return pictures_; }

 private:
  template <typename Sink>
  friend class BlockRenderer;

  std::string_view part_;
  bool risky_ = false;
  bool leaves_paragraph_ = false;
  bool pictures_wanted_ = false;
  std::size_t pictures_measured_ = 0;  // numbers the tokens alike while measuring and writing
  std::vector<std::size_t> written_at_;
  std::vector<Picture> pictures_;
  FreshIds* ids_ = nullptr;
  std::unordered_set<const void*> written_;  // the content and markers written once already
};

}  // namespace morvane
