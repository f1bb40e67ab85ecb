#include "xml/tree.hpp"

#include <array>
#include <cstring>

#include "base/stop.hpp"
#include "xml/copies.hpp"

namespace morvane {
namespace {

// Nodes taken out of a tree are moved under this element, kept as the last child of the document
// root, instead of being destroyed: callers still hold handles into removed subtrees (a paragraph
// of a text box inside a removed template paragraph, a row of a table nested in a removed row) and
// go on reading and editing them. The name has a space, so no parsed element can carry it; the
// serializer, the queries and the navigation operations all skip the element.
constexpr const char* REMOVED_NODES = "morvane removed nodes";

// Raw text nodes. A table or list instruction can add tens of thousands of rows or paragraphs
// whose compact text is known without building them: the template's text with plain values put in.
// Such copies go into the tree as one raw text node per run of copies, a processing instruction
// whose target holds spaces (no parsed document can carry one) and whose value numbers the run in a
// RawTexts that the instruction keeps for the operation. node_to_string writes the run in its place
// straight into the output, so the copies exist neither as nodes nor as texts of their own.
constexpr const char* RAW_TEXT_TARGET = "morvane raw text";

bool is_removed_holder(pugi::xml_node node) {
  return node.type() == pugi::node_element && node.parent().type() == pugi::node_document &&
         std::strcmp(node.name(), REMOVED_NODES) == 0;
}

// Returns the holder of removed nodes of the tree of `node`; makes it if `create`, else gives an
// empty handle when there is none.
pugi::xml_node removed_holder(pugi::xml_node node, bool create) {
  pugi::xml_node document = node.root();
  const pugi::xml_node last = document.last_child();
  if (is_removed_holder(last)) return last;
  if (!create || !document) return {};
  pugi::xml_node holder = document.append_child(pugi::node_element);
  holder.set_name(REMOVED_NODES);
  return holder;
}

bool is_inside(pugi::xml_node node, pugi::xml_node ancestor) {
  for (; node; node = node.parent()) {
    if (node == ancestor) return true;
  }
  return false;
}

}  // namespace

NodeSelection select_nodes(pugi::xml_node context, std::string_view xpath) {
  NodeSelection selection;
  try {
    const pugi::xpath_query query(std::string(xpath).c_str());
    pugi::xpath_node_set found = query.evaluate_node_set(context);
    // The steps after the first can give nodes out of order (rows of a nested table come after the
    // later rows of the outer one); pugixml's sort also holds after tree edits.
    found.sort();
    const pugi::xml_node holder = removed_holder(context, false);
    const bool hide_removed = holder && !is_inside(context, holder);
    selection.nodes.reserve(found.size());
    for (const pugi::xpath_node& hit : found) {
      if (hide_removed && is_inside(hit.node() ? hit.node() : hit.parent(), holder)) continue;
      selection.nodes.push_back(hit.node());
    }
  } catch (const pugi::xpath_exception& error) {
    selection.nodes.clear();
    selection.error = error.what();
  }
  return selection;
}

namespace {

// Escaping: & > < " ' in text and attribute values alike; nothing else.
constexpr std::array<std::string_view, 256> ESCAPES = [] {
  std::array<std::string_view, 256> escapes{};
  escapes['&'] = "&amp;";
  escapes['>'] = "&gt;";
  escapes['<'] = "&lt;";
  escapes['"'] = "&quot;";
  escapes['\''] = "&apos;";
  return escapes;
}();

constexpr std::array<bool, 256> STOPS_ESCAPE_SCAN = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : {'&', '>', '<', '"', '\'', '\0'}) stops[c] = true;
  return stops;
}();

// Appends the NUL-terminated `value` escaped, in runs between the characters to escape.
void append_escaped(std::string& out, const char* value) {
  const char* run = value;
  for (const char* p = value;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!STOPS_ESCAPE_SCAN[c]) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    if (c == '\0') return;
    out.append(ESCAPES[c]);
    run = p + 1;
  }
}

}  // namespace

void append_escaped_text(std::string& out, std::string_view text) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (ESCAPES[c].empty()) continue;
    out.append(text, run, i - run);
    out.append(ESCAPES[c]);
    run = i + 1;
  }
  out.append(text, run);
}

namespace {

void append_start_tag(std::string& out, pugi::xml_node element) {
  out += '<';
  out += element.name();
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    out += ' ';
    out += attribute.name();
    out += "=\"";
    append_escaped(out, attribute.value());
    out += '"';
  }
}

void append_leaf(std::string& out, pugi::xml_node node, const RawTexts* raw) {
  switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      append_escaped(out, node.value());
      break;
    case pugi::node_comment:
      out += "<!--";
      out += node.value();
      out += "-->";
      break;
    case pugi::node_pi:  // also the XML declaration, kept as the processing instruction "xml"
      if (raw != nullptr && std::strcmp(node.name(), RAW_TEXT_TARGET) == 0) {
        append_raw_text(out, *raw, node.value());
        break;
      }
      out += "<?";
      out += node.name();
      out += ' ';
      out += node.value();
      out += "?>";
      break;
    default:  // document type declarations are never kept
      break;
  }
}

// Appends `top` and its subtree. Walks the tree without recursion: parts can nest deeply.
void append_subtree(std::string& out, const pugi::xml_node top, const RawTexts* raw) {
  pugi::xml_node node = top;
  for (;;) {
    if (node.type() == pugi::node_element) {
      append_start_tag(out, node);
      if (const pugi::xml_node child = node.first_child()) {
        out += '>';
        node = child;
        continue;
      }
      out += "/>";
    } else {
      append_leaf(out, node, raw);
    }
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      out += "</";
      out += node.name();
      out += '>';
    }
    if (node == top) return;
    node = node.next_sibling();
  }
}

}  // namespace

void node_to_string(pugi::xml_node node, std::string& out, const RawTexts* raw) {
  if (node.type() != pugi::node_document) {
    if (node) append_subtree(out, node, raw);
    return;
  }
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) append_subtree(out, child, raw);
  }
}

std::string node_to_string(pugi::xml_node node) {
  std::string out;
  node_to_string(node, out);
  return out;
}

// Returns the value of the first attribute named exactly `name`, or nothing. The view lives until
// the attribute changes.
std::optional<std::string_view> attribute_value(pugi::xml_node element, std::string_view name) {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (name == attribute.name()) return std::string_view(attribute.value());
  }
  return std::nullopt;
}

// Sets attribute `name` in place, or appends it after the last attribute.
void set_attribute(pugi::xml_node element, std::string_view name, std::string_view value) {
  if (element.type() != pugi::node_element) return;
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (name == attribute.name()) {
      attribute.set_value(value.data(), value.size());
      return;
    }
  }
  element.append_attribute(std::string(name).c_str()).set_value(value.data(), value.size());
}

// Returns the parent of `node`; an empty handle for the document root and for a removed node.
pugi::xml_node parent_node(pugi::xml_node node) {
  const pugi::xml_node parent = node.parent();
  return is_removed_holder(parent) ? pugi::xml_node() : parent;
}

// Returns the first element of the tree of `node`, or its document root if it has none.
pugi::xml_node root_element(pugi::xml_node node) {
  const pugi::xml_node document = node.root();
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && !is_removed_holder(child)) return child;
  }
  return document;
}

// Puts a copy of `new_node` into the parent of `node`, right before it; a document root puts copies
// of its children. Does nothing for a node without parent.
void insert_before(pugi::xml_node node, pugi::xml_node new_node) {
  pugi::xml_node parent = parent_node(node);
  if (!parent) return;
  if (new_node.type() != pugi::node_document) {
    parent.insert_copy_before(new_node, node);
    return;
  }
  for (pugi::xml_node child = new_node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) parent.insert_copy_before(child, node);
  }
}

// As insert_before, right after `node`.
void insert_after(pugi::xml_node node, pugi::xml_node new_node) {
  pugi::xml_node parent = parent_node(node);
  if (!parent) return;
  if (new_node.type() != pugi::node_document) {
    parent.insert_copy_after(new_node, node);
    return;
  }
  pugi::xml_node last = node;
  for (pugi::xml_node child = new_node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) last = parent.insert_copy_after(child, last);
  }
}

// Takes `child` out of `parent`; does nothing if it is not a child of `parent` (any more).
void remove_child(pugi::xml_node parent, pugi::xml_node child) {
  if (!parent || !child || child.parent() != parent) return;
  removed_holder(parent, true).append_move(child);
}

pugi::xml_node required_parent(pugi::xml_node node) {
  const pugi::xml_node parent = parent_node(node);
  if (!parent) stop_missing_value();
  return parent;
}

bool is_raw_text(pugi::xml_node node) {
  return node.type() == pugi::node_pi && std::strcmp(node.name(), RAW_TEXT_TARGET) == 0;
}

bool insert_raw_text_before(pugi::xml_node anchor, std::size_t index) {
  pugi::xml_node parent = parent_node(anchor);
  if (!parent) return false;
  pugi::xml_node node = parent.insert_child_before(pugi::node_pi, anchor);
  node.set_name(RAW_TEXT_TARGET);
  node.set_value(std::to_string(index).c_str());
  return true;
}

bool MarkedSubtrees::inside_marked(pugi::xml_node node) {
  path_.clear();
  bool inside = false;
  for (pugi::xml_node at = node.parent(); at; at = at.parent()) {
    const auto found = inside_.find(at.internal_object());
    if (found != inside_.end()) {
      inside = found->second;
      break;
    }
    path_.push_back(at.internal_object());
  }
  // Everything on the way up shares the answer, so no later walk goes past it.
  for (const pugi::xml_node_struct* at : path_) inside_.emplace(at, inside);
  inside_.emplace(node.internal_object(), inside);
  return inside;
}

std::optional<bool> compact_text_holds_element(std::string_view text, std::string_view name,
                                               std::string_view parent) {
  std::size_t at = 0;
  if (text.starts_with("<?")) {  // the XML declaration
    at = text.find("?>");
    if (at == std::string_view::npos) return std::nullopt;
    at += 2;
  }
  // Text and attribute values are written escaped, so every "<" opens a tag.
  std::vector<std::string_view> open;
  for (at = text.find('<', at); at != std::string_view::npos; at = text.find('<', at + 1)) {
    if (at + 1 >= text.size()) return std::nullopt;
    const char next = text[at + 1];
    if (next == '!' || next == '?') return std::nullopt;
    if (next == '/') {
      if (!open.empty()) open.pop_back();
      continue;
    }
    // The writer puts a space, ">" or "/>" right after an element's name.
    const std::size_t name_end = text.find_first_of(" />", at + 1);
    if (name_end == std::string_view::npos || name_end == at + 1) return std::nullopt;
    const std::string_view tag = text.substr(at + 1, name_end - at - 1);
    if (tag == name && (parent.empty() || (!open.empty() && open.back() == parent))) return true;
    const std::size_t end = text.find('>', at);
    if (end == std::string_view::npos) return std::nullopt;
    if (text[end - 1] != '/') open.push_back(tag);
    at = end;
  }
  return false;
}

}  // namespace morvane
