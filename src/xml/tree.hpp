#pragma once
// The object model the structure instructions are written with, on pugixml trees: selecting by
// XPath, reading and setting attributes, moving between nodes, inserting and removing, and writing
// a tree back in compact form.
//
// A tree is a pugi::xml_document that the caller owns for one operation. A fragment to insert is
// parsed into a document of its own and passed whole (insert_before copies its top-level nodes) or
// as root_element(fragment). Node handles stay valid as long as their document, also after
// remove_child: removed nodes are parked, hidden, in the same tree, so a list of selected nodes can
// be walked while nodes of it are removed, and a node inside a removed subtree can still be read.

#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

struct RawTexts;  // xml/copies.hpp

struct NodeSelection {
  std::vector<pugi::xml_node> nodes;  // document order, each node once
  std::optional<std::string> error;   // the XPath error text, when the expression failed
  bool ok() const { return !error.has_value(); }
};

// Returns the nodes that `xpath` selects from `context`, in document order, without removed
// nodes. An attribute that the expression selects is kept as an empty handle, which writes as
// nothing. A failing expression gives no nodes and the error text.
NodeSelection select_nodes(pugi::xml_node context, std::string_view xpath);

// Appends the compact text of `node` to `out`: no added whitespace, childless elements as
// <name/>, attributes double-quoted in source order, & > < " ' escaped in text and attribute
// values, CDATA as escaped text. The document root writes its children. Raw text nodes write the
// copies that `raw` holds for them (nothing without `raw`).
void node_to_string(pugi::xml_node node, std::string& out, const RawTexts* raw = nullptr);
// Returns the compact text of `node`.
std::string node_to_string(pugi::xml_node node);

// Appends `text` with & > < " ' escaped, as the compact writer writes text and attribute values.
void append_escaped_text(std::string& out, std::string_view text);

// Returns the value of the first attribute named exactly `name`, or nothing. The view lives until
// the attribute changes.
std::optional<std::string_view> attribute_value(pugi::xml_node element, std::string_view name);

// Sets attribute `name` in place, or appends it after the last attribute.
void set_attribute(pugi::xml_node element, std::string_view name, std::string_view value);

// Returns the parent of `node`; an empty handle for the document root and for a removed node.
pugi::xml_node parent_node(pugi::xml_node node);

// Returns the parent of `node`; stops the run (missing value) if there is none.
pugi::xml_node required_parent(pugi::xml_node node);

// Returns the first element of the tree of `node`, or its document root if it has none.
pugi::xml_node root_element(pugi::xml_node node);

// Puts a copy of `new_node` into the parent of `node`, right before it; a document root puts copies
// of its children. Does nothing for a node without parent.
void insert_before(pugi::xml_node node, pugi::xml_node new_node);
// As insert_before, right after `node`.
void insert_after(pugi::xml_node node, pugi::xml_node new_node);

// Takes `child` out of `parent`; does nothing if it is not a child of `parent` (any more).
void remove_child(pugi::xml_node parent, pugi::xml_node child);

// Returns whether `node` is a raw text node (see insert_raw_text_before).
bool is_raw_text(pugi::xml_node node);

// Inserts, right before `anchor`, a raw text node standing for run `index` of the RawTexts that
// the tree is written with. Returns false (inserting nothing) when `anchor` has no parent.
bool insert_raw_text_before(pugi::xml_node anchor, std::size_t index);

// Tells, for the nodes of a selection taken in document order, whether a node marked before is an
// ancestor. A node whose text lacks what an instruction looks for has no descendant whose text
// holds it, so its descendants can be passed over without writing each of them out again. Every
// node is looked at about once, however deep the nesting.
class MarkedSubtrees {
 public:
  // Returns whether a marked node is an ancestor of `node`. Nodes must be asked about in document
  // order, and a node marked before any of its descendants is asked about.
  bool inside_marked(pugi::xml_node node);
  // Marks `node`: its descendants are inside a marked subtree.
  void mark(pugi::xml_node node) { inside_[node.internal_object()] = true; }

 private:
  std::unordered_map<const pugi::xml_node_struct*, bool> inside_;  // marked or under a marked node
  std::vector<const pugi::xml_node_struct*> path_;                 // scratch
};

// Returns whether `text`, the compact writer's own output, holds an element named `name` (whose
// parent is named `parent`, unless that is empty); nothing when the text holds a comment or
// processing instruction (other than a leading XML declaration), whose text could pass for markup.
std::optional<bool> compact_text_holds_element(std::string_view text, std::string_view name,
                                               std::string_view parent = {});

}  // namespace morvane
