#pragma once
// The replace_blocks instruction: the content between ${name} and ${/name} is dropped, kept once,
// or copied once per item, each copy filled from its item.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fill/block_markers.hpp"
#include "fill/images.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

void replace_blocks(DocxPackage& package, const JsonValue& instructions,
                    const DataSource& source = {});

// One block name to fill in one part.
struct BlockRequest {
  std::string_view part;  // the part's name, for messages
  std::string_view name;  // the block's name, without delimiters
  const JsonValue& value;
  std::uint64_t max_replacements = 0;  // blocks of the name filled in the part; 0: all
  BlockDelimiters delimiters;
  // Where members that are image objects place their pictures; without it they stay as they are.
  ImagePlacer* images = nullptr;
  SizeBound bound = {};  // how large the part may grow
  // Writes the ids of markup written more than once (copies after the first); without it they
  // repeat as they stand.
  FreshIds* ids = nullptr;
};

struct BlockOutcome {
  bool found = false;  // the part holds a block of the name
  bool risky = false;  // a value written could break the markup around it
};

// Returns the part with every outermost block of the request's name filled with its value: false,
// null, 0, "false", "0", "" or [] drop the block, true, 1, "true" or "1" keep its content once,
// an object fills it once and an array of objects once per item. Markers go in every outcome. In a
// copy, ${member} takes the member's text (as replace_texts writes it), a member that is an array,
// object or boolean drives the nested block of its name, and a name that the item lacks is looked
// up in the enclosing items; what no item names stays as it is. A member that is an image object
// places its picture there, given the request's `images`. Returns nothing, leaving the part
// alone, when it holds no block of the name. Stops the run after error lines (naming the block and
// the part) on a template fault (see find_blocks) or a value that is none of the above, and, before
// anything is written, when the copies would make the part pass the request's bound. Logs under
// "morvane::xml".
std::optional<std::string> replace_content_by_query_block(std::string_view text,
                                                          const BlockRequest& request,
                                                          BlockOutcome& outcome);

// Returns the part with the blocks of each request filled in turn, exactly as
// replace_content_by_query_block called for each, on the text the one before gave, would fill
// them: the same text, outcomes and stops. Returns nothing when no request found a block. The
// requests share their delimiters. The part is read into a tree once for as many requests in a row
// as the text written for the ones before cannot change what the later ones find, and written once
// for them all: a name the part lacks costs nothing, and names whose blocks stand apart cost their
// blocks. With `plainly`, each request is filled on its own, as a test compares.
std::optional<std::string> replace_content_by_query_blocks(
    std::string_view text, const std::vector<BlockRequest>& requests,
    std::vector<BlockOutcome>& outcomes, bool plainly = false);

}  // namespace morvane
