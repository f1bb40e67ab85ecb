#pragma once
// The replace_tables instruction: template rows become one copy per data row.

#include <cstdint>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "fill/images.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"
#include "xml/copies.hpp"

namespace morvane {

// Cells whose value is an image object (an object holding "path" or "data") place that picture;
// relative paths are read from the folder of `source`.
void replace_tables(DocxPackage& package, const JsonValue& instructions,
                    const DataSource& source = {});

// Returns the part with every block of table rows that holds the group's `placeholders` replaced by
// one copy per data row of `values` (given column by column); nothing if the query fails or selects
// no row. `max_replacements` 0 means no limit. With `images` (the placer and the part's name), a
// cell whose value is an image object places its picture at the placeholder; without, it is text
// like any other value. Logs under "morvane::xml". Stops the run before a copy would make the
// part pass the bound of `facts`; a compact text that holds none of the placeholders comes back as
// it is, unparsed.
std::optional<std::string> replace_content_by_query_table(
    std::string_view text, std::string_view query, const std::vector<std::string>& placeholders,
    const JsonValue& values, std::uint64_t max_replacements,
    CopyMode mode = CopyMode::verbatim_where_plain, ImagePlacer* images = nullptr,
    std::string_view part = {}, const PartFacts& facts = {});

// Removes `table` if it holds no row (nor copies standing in for rows) any more: readers take a
// table without rows for damage. Where the table was all that held a cell, the body, a header, a
// footer, a note, a comment or a text box together with a paragraph, an empty paragraph takes its
// place, written with an end tag ("<w:p></w:p>") so that finishing keeps it.
void remove_table_if_rowless(pugi::xml_node table);

// Takes `child` (a table or paragraph) out of `container`; where that leaves a cell, the body, a
// header, a footer, a note, a comment, a text box or a content control's content without any
// paragraph or table, an empty paragraph takes its place (written "<w:p></w:p>").
void remove_keeping_a_paragraph(pugi::xml_node container, pugi::xml_node child);

}  // namespace morvane
