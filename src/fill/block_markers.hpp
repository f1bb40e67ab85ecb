#pragma once
// Where the blocks of replace_blocks stand in a part's tree: the markers ${name} and ${/name} found
// in the text, paired and checked, and the sibling nodes that each block spans.

#include <cstddef>
#include <cstdint>
#include <pugixml.hpp>
#include <string>
#include <string_view>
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
};

// Returns the blocks named `name` that no other block of that name holds, the first `limit` of
// them (0: all), with every block nested inside them. The markers of a phrase are moved into runs
// of their own first (a run split at a marker keeps its properties on both sides), so that every
// block spans whole siblings. Names `part` in fault messages; stops the run after error lines on a
// template fault: an opening marker without its closing one, a closing marker first, blocks that
// cross, markers that do not stand alone in paragraphs or rows of one parent nor together in one
// paragraph, blocks nested deeper than MAX_BLOCK_DEPTH.
FoundBlocks find_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                        std::string_view part, std::string_view name, std::uint64_t limit);

// Returns every block of the part, whatever its name: `outermost` lists those that no other block
// holds, in document order. Stops the run on a template fault as find_blocks does, naming the
// outermost block it found it in.
FoundBlocks find_all_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                            std::string_view part);

// Logs "Filling block " + block + " in " + part and then `fault` as error lines, and stops the run.
[[noreturn]] void stop_on_block_fault(std::string_view part, std::string_view block,
                                      std::string_view fault);

// Returns whether `node` is an element that holds paragraph-level content of its own: a paragraph,
// a table, or a content control or custom XML element around them.
bool is_block_level(pugi::xml_node node);

}  // namespace morvane
