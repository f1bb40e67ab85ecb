/*
 * Each function parses the text into a fresh pugixml document, reads or edits the tree, and
 * usually writes it back with node_to_string into a string reserved near the expected size. No
 * state is shared between calls, because each call owns its documents until it returns. An XPath
 * failure reported by NodeSelection::ok() becomes nullopt. A matching node that lacks a required
 * value goes to stop_missing_value. replace_attribute_in_tag is set_attribute_in_tag with a debug
 * line in front.
 */
#include "xml/query.hpp"

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::xml";

}  // namespace

void log_attribute_replacement(std::string_view tag, std::string_view attribute,
                               std::string_view value) {
  log_debug(LOG_TARGET, "(replace_attribute_in_tag) tag: " + std::string(tag) + " attribute: " +
                            std::string(attribute) + " value: " + std::string(value));
}

std::string set_attribute_in_tag(std::string_view text, std::string_view tag,
                                 std::string_view attribute, std::string_view value) {
  pugi::xml_document document;
  parse_document(document, text);
  // The nodes are used without checking ok(), so a tag that selects nothing only rewrites the
  // text.
  for (const pugi::xml_node node : select_nodes(document, tag).nodes) {
    set_attribute(node, attribute, value);
  }
  std::string out;
  // The reserve is only a capacity hint: compact output can be shorter than the input, or longer
  // by more than the value.
  out.reserve(text.size() + value.size());
  node_to_string(document, out);
  return out;
}

std::optional<std::string> xml_parse_error(std::string_view text) {
  pugi::xml_document document;
  // The document is thrown away; only the error description that load_document gives back is kept.
  return load_document(document, text);
}

std::string rewrite_xml(std::string_view text) {
  pugi::xml_document document;
  parse_document(document, text);
  std::string out;
  out.reserve(text.size());
  node_to_string(document, out);
  return out;
}

std::optional<std::vector<std::string>> select_to_strings(std::string_view text,
                                                          std::string_view xpath) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  // A failing expression gives nullopt, which differs from an expression that selects nothing and
  // gives an empty vector.
  if (!selection.ok()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(selection.nodes.size());
  for (const pugi::xml_node node : selection.nodes) strings.push_back(node_to_string(node));
  return strings;
}

std::optional<std::vector<std::string>> get_attribute_values_by_query(
    std::string_view text, std::string_view xpath, std::string_view value_attribute,
    std::string_view filter_attribute, std::string_view filter_value) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  if (!selection.ok()) return std::nullopt;
  std::vector<std::string> values;
  for (const pugi::xml_node node : selection.nodes) {
    // attribute_value gives an optional, and a nullopt never equals a value, so a node without
    // `filter_attribute` is skipped rather than stopping the run.
    if (attribute_value(node, filter_attribute) != filter_value) continue;
    const std::optional<std::string_view> value = attribute_value(node, value_attribute);
    if (!value) stop_missing_value();
    values.emplace_back(*value);
  }
  // An empty result becomes nullopt, so callers cannot tell "no match" apart from a failed query.
  if (values.empty()) return std::nullopt;
  return values;
}

std::optional<std::vector<std::vector<std::string>>> select_attribute_values(
    std::string_view text, std::string_view xpath,
    const std::vector<std::string_view>& attributes) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  if (!selection.ok()) return std::nullopt;
  std::vector<std::vector<std::string>> rows;
  rows.reserve(selection.nodes.size());
  for (const pugi::xml_node node : selection.nodes) {
    std::vector<std::string>& row = rows.emplace_back();
    for (const std::string_view name : attributes) {
      // value_or keeps every row as long as `attributes`: for attributes {"id","name"} on <a
      // id="1"/>, the row is {"1",""}.
      row.emplace_back(attribute_value(node, name).value_or(""));
    }
  }
  return rows;
}

std::string append_to_root(std::string_view text, std::string_view fragment) {
  pugi::xml_document document;
  pugi::xml_document nodes;
  parse_document(document, text);
  parse_document(nodes, fragment);
  pugi::xml_node root = root_element(document);
  // A document with no element has no element root; appending there would put nodes outside any
  // element, so the run stops.
  if (root.type() != pugi::node_element) stop_missing_value();
  // Every top-level node of the parsed fragment is copied in order. The copies belong to
  // `document`, so `nodes` can be destroyed when the function returns.
  for (pugi::xml_node node = nodes.first_child(); node; node = node.next_sibling()) {
    root.append_copy(node);
  }
  std::string out;
  out.reserve(text.size() + fragment.size());
  node_to_string(document, out);
  return out;
}

std::optional<std::string> remove_nodes(std::string_view text, std::string_view xpath) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  // A selection that matches nothing also gives nullopt, not the unchanged text.
  if (!selection.ok() || selection.nodes.empty()) return std::nullopt;
  for (const pugi::xml_node node : selection.nodes) remove_child(node.parent(), node);
  std::string out;
  out.reserve(text.size());
  node_to_string(document, out);
  return out;
}

std::string replace_attribute_in_tag(std::string_view text, std::string_view tag,
                                     std::string_view attribute, std::string_view value) {
  // The guard keeps the message concatenation from running when debug output is off.
  if (debug_enabled()) log_attribute_replacement(tag, attribute, value);
  return set_attribute_in_tag(text, tag, attribute, value);
}

TreeEditForTesting replace_nodes_for_testing(std::string_view text, std::string_view query,
                                             std::string_view fragment, bool after,
                                             std::string_view then_query) {
  pugi::xml_document document;
  pugi::xml_document parsed_fragment;
  parse_document(document, text);
  parse_document(parsed_fragment, fragment);
  for (const pugi::xml_node node : select_nodes(document, query).nodes) {
    if (after) {
      insert_after(node, parsed_fragment);
    } else {
      insert_before(node, parsed_fragment);
    }
    // The parent is read before the first removal, so both remove_child calls name the same
    // parent.
    const pugi::xml_node parent = parent_node(node);
    remove_child(parent, node);
    remove_child(parent, node);
  }
  TreeEditForTesting result;
  node_to_string(document, result.text);
  // then_query runs on the edited tree, so it sees the inserted copies and not the removed nodes.
  for (const pugi::xml_node node : select_nodes(document, then_query).nodes) {
    result.selected.push_back(node_to_string(node));
  }
  return result;
}

}  // namespace morvane
