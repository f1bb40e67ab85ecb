#pragma once
// The replace_lists instruction: a template paragraph becomes one paragraph per item, nested
// arrays one list level deeper.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"
#include "xml/copies.hpp"

namespace morvane {

void replace_lists(DocxPackage& package, const JsonValue& instructions);

// Returns the part with every w:p that `query` selects and whose text holds `placeholder` replaced
// by one paragraph per item of `list` (nested arrays one w:ilvl level deeper); nothing if the query
// fails or selects nothing. `max_replacements` 0 means no limit. Logs under "morvane::xml". Stops
// the run before a copy would make the part pass the bound of `facts`; a compact text that lacks
// the placeholder comes back as it is, unparsed.
std::optional<std::string> replace_content_by_query_list(
    std::string_view text, std::string_view query, std::string_view placeholder,
    const JsonValue& list, std::uint64_t max_replacements,
    CopyMode mode = CopyMode::verbatim_where_plain, const PartFacts& facts = {});

}  // namespace morvane
