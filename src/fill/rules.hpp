#pragma once
// The rules every instruction shares, and the walk the structure instructions share.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// Where a data file's instructions come from: paths in its values are read from its folder.
struct DataSource {
  std::string folder;  // the data file's folder; empty for the current directory
};

// Returns the source of the data file at `path`: its folder, as the path names it.
DataSource data_source_of(std::string_view path);

// Returns `path` as read from the folder of `source`: a relative path joined to the folder, an
// absolute one as it is.
std::string path_from(const DataSource& source, std::string_view path);

// Returns whether `instruction` applies to the parts of content kind `kind`.
bool selects_content_kind(const JsonValue& instruction, std::string_view kind);

// Returns the instruction's "max_replacements", or nothing when absent or null. Logs "Invalid
// max_replacements " + the value and stops the run when it is not an unsigned integer.
std::optional<std::uint64_t> read_max_replacements(const JsonValue& instruction);

// Returns "${" + value_to_text(name) + "}" with the package's delimiters.
std::string placeholder_text(const DocxPackage& package, const JsonValue& name);

// Returns whether `text`, written into a part as it is, could change what a reader makes of the
// markup around it: it holds < > " ' or a character XML does not allow.
bool is_risky_insert(std::string_view text);

// Logs error lines naming the place where `part` is not well-formed, if it is not known to be and
// the strict check finds it broken: for a stop on a part that the tree cannot be built from, whose
// own message is the parser's description.
void explain_if_broken(const PartText& part);

// A structure instruction's step for placeholder (or group) `index` of an instruction: gives the
// part's new text, or nothing when it leaves the part alone.
using StructureStep = std::function<std::optional<std::string>(
    const std::string& text, std::size_t index, std::uint64_t max_replacements)>;

// As StructureStep, also told the name of the part whose text it works on.
using PartStructureStep =
    std::function<std::optional<std::string>(const std::string& part, const std::string& text,
                                             std::size_t index, std::uint64_t max_replacements)>;

// The walk the structure instructions share, for one instruction: every part of the selected
// kinds, every placeholder in order. Each new text is logged as stored at once and becomes the text
// the next placeholder works on; the package gets the last one when the part is done, so a large
// part is never copied for the sake of storing it in between.
void walk_structure_instruction(DocxPackage& package, const JsonValue& instruction,
                                const StructureStep& step);
void walk_structure_instruction(DocxPackage& package, const JsonValue& instruction,
                                const PartStructureStep& step);

}  // namespace morvane
