/*
 * Builds the two listings from a package. get_variables gathers placeholder names from the parts
 * of each content kind, get_styles reads style ids from the styles part by type, and
 * listing_to_json writes either map as one line of compact JSON. Both are std::map, so keys come
 * out sorted.
 */
#include "fill/listings.hpp"

#include <iterator>

#include "json/json.hpp"
#include "xml/placeholders.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view STYLES_PART = "word/styles.xml";

}  // namespace

VariableMap get_variables(const DocxPackage& package) {
  VariableMap variables;
  // Every kind gets an entry, even when none of its parts holds a placeholder; names keep part
  // order and repeat once per occurrence.
  for (const auto kind : CONTENT_KINDS) {
    std::vector<std::string> names;
    for (const auto& part : get_content_by_content_type(package, kind)) {
      const auto content = get_content(package, part);
      if (!content) continue;
      auto found = find_placeholder_names(as_utf8_text(*content));
      // The first part's names are moved in whole; later parts append theirs.
      if (names.empty()) {
        names = std::move(found);
      } else {
        names.insert(names.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
      }
    }
    variables.emplace(std::string(kind), std::move(names));
  }
  return variables;
}

StyleMap get_styles(const DocxPackage& package) {
  StyleMap styles;
  const auto content = get_content(package, STYLES_PART);
  // Without a styles part the map is empty, not three empty lists.
  if (!content) return styles;
  for (const std::string_view type : {"character", "paragraph", "table"}) {
    auto ids = get_attribute_values_by_query(as_utf8_text(*content), "//w:style", "w:styleId",
                                             "w:type", type);
    // A failed query gives an empty list for that type rather than leaving the type out.
    styles.emplace(std::string(type), ids ? std::move(*ids) : std::vector<std::string>{});
  }
  return styles;
}

std::string listing_to_json(const std::map<std::string, std::vector<std::string>>& listing) {
  std::string json = "{";
  bool first_member = true;
  for (const auto& [key, values] : listing) {
    if (!first_member) json += ',';
    first_member = false;
    append_json_string(json, key);
    json += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) json += ',';
      append_json_string(json, values[i]);
    }
    json += ']';
  }
  json += '}';
  return json;
}

}  // namespace morvane
