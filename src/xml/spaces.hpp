#pragma once
// White space that readers keep: a w:t whose text begins or ends with white space keeps it only
// with xml:space="preserve"; without it, readers drop those spaces ("a " + "fee" reads "afee").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/edit.hpp"

namespace morvane {

// Gives xml:space="preserve" to every w:t whose text holds one of `positions` (byte offsets of
// text the program wrote or changed) and begins or ends with white space, unless it has it. Other
// w:t elements and the rest of the text stay as they are. Returns whether anything changed.
bool preserve_spaces_at(std::string& text, const std::vector<std::size_t>& positions);

// As preserve_spaces_at; with `plainly`, each position's w:t is looked for anew, as the plain twin
// of the search that reads the markup before many positions once. For the tests.
bool preserve_spaces_at_for_testing(std::string& text, const std::vector<std::size_t>& positions,
                                    bool plainly);

// Returns whether a copy of `text` with the `placeholders` filled by plain values (see is_plain)
// would need xml:space="preserve" on a w:t that holds one of them: its own text begins or ends
// with white space and it lacks the mark.
bool spaces_need_preserving(std::string_view text,
                            const std::vector<std::string_view>& placeholders);

// Moves `positions` (offsets in a text, ascending) to where they stand once `splices` are applied,
// and adds the offsets where the splices' replacements begin and end; the result stays ascending.
void track_splices(std::vector<std::size_t>& positions, const std::vector<Splice>& splices);

// As replace_all, and tracks the replacements in `positions` (see track_splices).
void replace_all_tracked(std::string& text, std::string_view from, std::string_view to,
                         std::vector<std::size_t>& positions);

}  // namespace morvane
