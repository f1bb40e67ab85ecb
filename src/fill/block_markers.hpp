#pragma once
// Where the blocks of replace_blocks stand in a part's tree: the markers ${name} and ${/name} found
// in the text, paired and checked, and the sibling nodes that each block spans.

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace morvane {

// The texts around a block's name in its markers: "${" + name + "}" opens it, "${/" + name + "}"
// closes it.
struct BlockDelimiters {
  std::string open = "${", close = "}";
};

// Blocks nest at most this deep: copies are made and filled by recursion over the nesting.
inline constexpr std::size_t MAX_BLOCK_DEPTH = 100;

enum class BlockKind : unsigned char {
  paragraphs,  // each marker alone in a paragraph; the paragraphs between are the content
  rows,        // each marker alone in a table row; the rows between are the content
  phrase,      // both markers in one paragraph; the runs between are the content
  repeat,      // no markers: a paragraph or adjacent table rows, `open` to `close` included, that
               // the values fill repeats once per item of an array named by one of its `keys`
};

// One block in the tree. Its content is the siblings strictly between `open` and `close`, both
// children of `parent`; `open` and `close` hold its markers (a whole paragraph or row, or, for a
// phrase, the runs the markers were moved into) and go in every outcome.
struct BlockSpan {
  std::string name;
  BlockKind kind = BlockKind::paragraphs;
  pugi::xml_node parent, open, close;
  std::vector<std::size_t> inner;  // the blocks directly inside the content (FoundBlocks::spans)
  // Set when taking the block out without putting a paragraph in its place could leave `parent`
  // without any paragraph or table, which readers refuse for a cell, a text box or a body. Only
  // the outermost block of a parent has it: the blocks inside it tell it what they left.
  bool keeps_paragraph = false;
  // For `repeat`: the names whose array value repeats it, in the order they stand in it.
  std::vector<std::string> keys;
};

struct FoundBlocks {
  std::vector<BlockSpan> spans;        // every block found, outer ones before those inside them
  std::vector<std::size_t> outermost;  // the blocks of the requested name, in document order
  // For each outermost block, the positions of its two markers among the tree's tokens.
  std::vector<std::pair<std::size_t, std::size_t>> outermost_tokens;
};

// A "${...}" in the text of a w:t element, where a reader sees it.
struct BlockToken {
  pugi::xml_node text;  // the text node holding it
  std::size_t offset = 0, size = 0;
  std::string name;  // without the delimiters, and without the "/" of a closing marker
  bool closing = false;
  bool live = true;  // false once the nodes that held it left the tree
};

// The tokens of a tree, read in one walk, in document order. The blocks of several names can be
// found through it one after the other on the same tree, the blocks of each name filled before
// the next is looked for: forget() tells what a fill took out of the tree, add_closing() the
// closing markers that the text written in its place holds.
class BlockTokens {
 public:
  BlockTokens(pugi::xml_node top, const BlockDelimiters& delimiters);
  BlockTokens(const BlockTokens&) = delete;
  BlockTokens& operator=(const BlockTokens&) = delete;

  std::vector<BlockToken>& all() { return tokens_; }
  const std::vector<BlockToken>& all() const { return tokens_; }
  // Returns the positions in all() of the tokens named `name`, ascending; empty if none.
  const std::vector<std::size_t>& named(std::string_view name) const;
  // Returns whether a closing marker of `name` stands in the tree: then its tokens are markers.
  bool closed(std::string_view name) const;
  // Marks the tokens at positions `first` to `last` as gone from the tree.
  void forget(std::size_t first, std::size_t last);
  // Counts a closing marker of `name` that stands in text written in place of nodes.
  void add_closing(const std::string& name) { ++closing_[name]; }
  // Returns whether an element of the tree holds two text nodes in a row: written and read back
  // they become one, which may hold a token that neither held.
  bool has_adjacent_texts() const { return adjacent_texts_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<BlockToken> tokens_;
  std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> by_name_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> closing_;  // live ones
  bool adjacent_texts_ = false;
};

// Raw text nodes (xml/copies.hpp) that write a paragraph or table at their own level: to the
// rules of blocks they stand for such a node, as they will once written and read back.
using ParagraphWriters = std::unordered_set<pugi::xml_node_struct*>;

// Returns the blocks named `name` that no other block of that name holds, the first `limit` of
// them (0: all), with every block nested inside them. The markers of a phrase are moved into runs
// of their own first (a run split at a marker keeps its properties on both sides), so that every
// block spans whole siblings. Names `part` in fault messages; stops the run after error lines on a
// template fault: an opening marker without its closing one, a closing marker first, blocks that
// cross, markers that do not stand alone in paragraphs or rows of one parent nor together in one
// paragraph, blocks nested deeper than MAX_BLOCK_DEPTH.
FoundBlocks find_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                        std::string_view part, std::string_view name, std::uint64_t limit);

// As find_blocks, through the tokens of the tree read before: for filling several names on one
// tree. `writers` (may be null) names the raw text nodes that count as paragraphs.
FoundBlocks find_blocks(BlockTokens& tokens, const BlockDelimiters& delimiters,
                        std::string_view part, std::string_view name, std::uint64_t limit,
                        const ParagraphWriters* writers);

// Returns every block of the part, whatever its name: `outermost` lists those that no other block
// holds, in document order. Stops the run on a template fault as find_blocks does, naming the
// outermost block it found it in.
FoundBlocks find_all_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                            std::string_view part);

// Logs "Filling block " + block + " in " + part and then `fault` as error lines, and stops the run.
[[noreturn]] void stop_on_block_fault(std::string_view part, std::string_view block,
                                      std::string_view fault);

// Returns whether `node` is an element that holds paragraph-level content of its own: a paragraph,
// a table, or a content control or custom XML element around them; or one of `writers`.
bool is_block_level(pugi::xml_node node, const ParagraphWriters* writers = nullptr);

}  // namespace morvane
