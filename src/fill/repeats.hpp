#pragma once
// What the values fill repeats without markers: the paragraph or table rows that hold a
// placeholder, once per item of an array that the placeholder (or the start of its name) names.

#include <pugixml.hpp>
#include <string_view>
#include <unordered_set>

#include "fill/block_markers.hpp"

namespace morvane {

// Adds to `found` (the blocks of the part, from find_all_blocks) a span of kind `repeat` for every
// element that an array could repeat, and nests all spans anew (`inner`, `outermost`).
//
// A placeholder in the text of a run repeats the innermost list paragraph (one with w:numPr) that
// holds it; else the innermost table row; else its paragraph. A table row whose placeholder names
// have a dot (${items.name}) repeats together with the adjacent rows that share the name's start
// (items). The keys of a repeat are the starts of its dotted names and its placeholders' names, in
// the order they stand. A repeat is never made around the markers of a block that the placeholder
// stands in: such a placeholder is left without one.
//
// With `array_names` (the names of every member that is an array, anywhere in the values), only
// elements with a key whose last name is among them are added: no other can meet an array.
void add_repeats(pugi::xml_document& document, FoundBlocks& found,
                 const BlockDelimiters& delimiters,
                 const std::unordered_set<std::string_view>* array_names = nullptr);

}  // namespace morvane
