#include "fill/block_markers.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/scan.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

using Token = BlockToken;

bool is_element(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

bool is_text(pugi::xml_node node) {
  return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Calls `visit` for every node below `top`, in document order. Parts nest deeply, so the walk
// keeps no stack of its own.
template <typename Visit>
void for_each_node(pugi::xml_node top, Visit visit) {
  pugi::xml_node node = top.first_child();
  while (node) {
    visit(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    if (node == top) return;
    node = node.next_sibling();
  }
}

void scan_tokens(pugi::xml_node text, const BlockDelimiters& delimiters, std::vector<Token>& out) {
  const std::string_view value = text.value();
  for (std::size_t at = value.find(delimiters.open); at != std::string_view::npos;) {
    const std::size_t name_at = at + delimiters.open.size();
    const std::size_t end = value.find(delimiters.close, name_at);
    if (end == std::string_view::npos) return;
    std::string_view name = value.substr(name_at, end - name_at);
    if (const std::size_t again = name.find(delimiters.open); again != std::string_view::npos) {
      at = name_at + again;
      continue;
    }
    const bool closing = name.starts_with('/');
    if (closing) name.remove_prefix(1);
    const std::size_t after = end + delimiters.close.size();
    out.push_back({text, at, after - at, std::string(name), closing});
    at = value.find(delimiters.open, after);
  }
}

pugi::xml_node nearest(pugi::xml_node node, const char* name) {
  for (pugi::xml_node up = node.parent(); up; up = up.parent()) {
    if (is_element(up, name)) return up;
  }
  return {};
}

// Returns the text a reader sees in `top` (every w:t below it), without the white space at its
// ends.
std::string seen_text(pugi::xml_node top) {
  std::string text;
  for_each_node(top, [&](pugi::xml_node node) {
    if (is_text(node) && is_element(node.parent(), "w:t")) text += node.value();
  });
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

// A property element: the w:rPr of a run, the w:sdtPr of a content control, and so on.
bool is_properties(pugi::xml_node node) {
  if (node.type() != pugi::node_element) return false;
  const std::string_view name = node.name();
  return name.size() > 2 && name.ends_with("Pr");
}

// Gives a w:t whose text begins or ends with white space the attribute that keeps it.
void keep_spaces(pugi::xml_node text_element) {
  const std::string_view text = text_element.child_value();
  if (text.empty() || (!is_xml_space(text.front()) && !is_xml_space(text.back()))) return;
  set_attribute(text_element, "xml:space", "preserve");
}

// Moves `child` and the siblings after it into a new element right after `element`, with the same
// name and attributes and copies of the property elements before `child` (a content control's
// without its id and data binding); returns it.
pugi::xml_node split_before(pugi::xml_node element, pugi::xml_node child) {
  pugi::xml_node twin = element.parent().insert_child_after(pugi::node_element, element);
  twin.set_name(element.name());
  for (const pugi::xml_attribute attribute : element.attributes()) {
    twin.append_attribute(attribute.name()).set_value(attribute.value());
  }
  for (pugi::xml_node node = element.first_child(); node && node != child;
       node = node.next_sibling()) {
    if (is_properties(node)) twin.append_copy(node);
  }
  // A content control split in two keeps its id and its data binding in its first half: the
  // document may hold an id once, and two controls bound alike would each take the other's text.
  if (pugi::xml_node properties = twin.child("w:sdtPr"); is_element(twin, "w:sdt")) {
    while (properties.remove_child("w:id")) {
    }
    while (properties.remove_child("w:dataBinding")) {
    }
  }
  for (pugi::xml_node node = child; node;) {
    const pugi::xml_node next = node.next_sibling();
    twin.append_move(node);
    node = next;
  }
  if (is_element(element, "w:t")) {
    keep_spaces(element);
    keep_spaces(twin);
  }
  return twin;
}

bool has_content_before(pugi::xml_node node) {
  for (pugi::xml_node before = node.previous_sibling(); before;
       before = before.previous_sibling()) {
    if (!is_properties(before)) return true;
  }
  return false;
}

// Gives the marker of token `k` a text node of its own. Markers of one text node are isolated from
// the last to the first, so that those before keep their node and offset; the tokens after it in
// the node move to the node that holds the rest.
void isolate(std::vector<Token>& tokens, std::size_t k) {
  Token& token = tokens[k];
  const std::string value = token.text.value();
  pugi::xml_node parent = token.text.parent();
  const std::size_t end = token.offset + token.size;
  if (end < value.size()) {
    pugi::xml_node rest = parent.insert_child_after(token.text.type(), token.text);
    rest.set_value(value.data() + end, value.size() - end);
    for (std::size_t after = k + 1; after < tokens.size() && tokens[after].text == token.text;
         ++after) {
      tokens[after].text = rest;
      tokens[after].offset -= end;
    }
  }
  if (token.offset > 0) {
    pugi::xml_node own = parent.insert_child_after(token.text.type(), token.text);
    own.set_value(value.data() + token.offset, token.size);
    token.text.set_value(value.data(), token.offset);
    token.text = own;
  } else {
    token.text.set_value(value.data(), token.size);
  }
  token.offset = 0;
}

// Splits every element between the text node `marker` and `ancestor` around the marker, so that
// one child of `ancestor` holds the marker and nothing else; returns that child.
pugi::xml_node lift(pugi::xml_node marker, pugi::xml_node ancestor) {
  pugi::xml_node node = marker;
  while (node.parent() != ancestor) {
    const pugi::xml_node parent = node.parent();
    if (node.next_sibling()) split_before(parent, node.next_sibling());
    if (has_content_before(node)) split_before(parent, node);
    node = node.parent();
  }
  return node;
}

// Returns the nearest element holding both nodes whose children are runs or what holds runs.
pugi::xml_node phrase_holder(pugi::xml_node a, pugi::xml_node b) {
  std::vector<pugi::xml_node> chain;
  for (pugi::xml_node up = a; up; up = up.parent()) chain.push_back(up);
  pugi::xml_node common = b;
  while (common && std::find(chain.begin(), chain.end(), common) == chain.end()) {
    common = common.parent();
  }
  while (is_text(common) || is_element(common, "w:t") || is_element(common, "w:r")) {
    common = common.parent();
  }
  return common;
}

constexpr std::size_t OUTERMOST = static_cast<std::size_t>(-1);

class BlockFinder {
 public:
  // Without a name, finds the blocks of every name (see find_all_blocks).
  BlockFinder(BlockTokens& tokens, const BlockDelimiters& delimiters, std::string_view part,
              std::optional<std::string_view> name, const ParagraphWriters* writers)
      : tokens_(tokens),
        all_(tokens.all()),
        delimiters_(delimiters),
        part_(part),
        name_(name.value_or("")),
        every_name_(!name),
        writers_(writers) {}

  FoundBlocks find(std::uint64_t limit) {
    if (!every_name_) check_closed();
    for (const auto& [open, close] : every_name_ ? pair_every_outermost() : pair_outermost(limit)) {
      if (every_name_) name_ = all_[open].name;
      found_.outermost.push_back(found_.spans.size());
      found_.outermost_tokens.emplace_back(open, close);
      read_nested(open, close);
    }
    for (std::size_t s = 0; s < found_.spans.size(); ++s) classify(s);
    isolate_phrase_markers();
    for (std::size_t s = 0; s < found_.spans.size(); ++s) place(s);
    mark_paragraph_keepers();
    return std::move(found_);
  }

 private:
  [[noreturn]] void fault(const std::string& text) const {
    stop_on_block_fault(part_, name_, text);
  }

  std::string marker(std::string_view name, bool closing) const {
    return delimiters_.open + (closing ? "/" : "") + std::string(name) + delimiters_.close;
  }

  // A token is a marker when some closing marker of the part names it.
  bool is_marker(std::size_t k) const { return all_[k].live && tokens_.closed(all_[k].name); }

  // An opening token of the name without any closing marker of the name is a fault.
  void check_closed() const {
    if (tokens_.closed(name_)) return;
    for (const std::size_t k : tokens_.named(name_)) {
      if (all_[k].live) {
        fault("The opening marker " + marker(name_, false) + " has no closing marker " +
              marker(name_, true));
      }
    }
  }

  std::vector<std::pair<std::size_t, std::size_t>> pair_outermost(std::uint64_t limit) const {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    std::size_t depth = 0, open = 0;
    for (const std::size_t k : tokens_.named(name_)) {
      if (!is_marker(k)) continue;
      if (!all_[k].closing) {
        if (depth++ == 0) open = k;
        continue;
      }
      if (depth == 0) {
        fault("The closing marker " + marker(name_, true) + " comes before its opening marker " +
              marker(name_, false));
      }
      if (--depth == 0 && (limit == 0 || pairs.size() < limit)) pairs.emplace_back(open, k);
    }
    if (depth > 0) {
      fault("The opening marker " + marker(name_, false) + " has no closing marker " +
            marker(name_, true));
    }
    return pairs;
  }

  // Pairs the markers of the blocks that no other block holds, whatever their names: each opening
  // marker met outside a block with the closing marker of its name that ends it.
  std::vector<std::pair<std::size_t, std::size_t>> pair_every_outermost() {
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t k = 0; k < all_.size(); ++k) {
      if (!is_marker(k)) continue;
      name_ = all_[k].name;
      if (all_[k].closing) {
        fault("The closing marker " + marker(name_, true) + " comes before its opening marker " +
              marker(name_, false));
      }
      const std::vector<std::size_t>& named = tokens_.named(name_);
      std::size_t depth = 0, close = all_.size();
      for (auto at = std::lower_bound(named.begin(), named.end(), k); at != named.end(); ++at) {
        if (!is_marker(*at)) continue;
        if (!all_[*at].closing) {
          ++depth;
        } else if (--depth == 0) {
          close = *at;
          break;
        }
      }
      if (close == all_.size()) {
        fault("The opening marker " + marker(name_, false) + " has no closing marker " +
              marker(name_, true));
      }
      pairs.emplace_back(k, close);
      k = close;
    }
    return pairs;
  }

  std::size_t add_span(std::size_t open_marker, std::size_t enclosing) {
    found_.spans.push_back({});
    found_.spans.back().name = all_[open_marker].name;
    markers_of_.emplace_back(open_marker, open_marker);
    enclosing_.push_back(enclosing);
    return found_.spans.size() - 1;
  }

  bool opens_before(std::string_view name, std::size_t end) const {
    for (const std::size_t k : tokens_.named(name)) {
      if (k >= end) break;
      if (is_marker(k) && !all_[k].closing) return true;
    }
    return false;
  }

  bool closes_after(std::string_view name, std::size_t start) const {
    for (const std::size_t k : tokens_.named(name)) {
      if (k >= start && is_marker(k) && all_[k].closing) return true;
    }
    return false;
  }

  // Builds the span of the outermost block (open, close) and of every block inside it, checking
  // that the markers inside pair up without crossing.
  void read_nested(std::size_t open, std::size_t close) {
    std::vector<std::size_t> stack = {add_span(open, OUTERMOST)};
    markers_of_.back().second = close;
    for (std::size_t k = open + 1; k < close; ++k) {
      if (!is_marker(k)) continue;
      const Token& token = all_[k];
      if (!token.closing) {
        if (stack.size() >= MAX_BLOCK_DEPTH) {
          fault("Blocks nest deeper than " + std::to_string(MAX_BLOCK_DEPTH) + " levels at " +
                marker(token.name, false));
        }
        const std::size_t span = add_span(k, stack.back());
        found_.spans[stack.back()].inner.push_back(span);
        stack.push_back(span);
        continue;
      }
      const std::string& innermost = found_.spans[stack.back()].name;
      if (stack.size() > 1 && innermost == token.name) {
        markers_of_[stack.back()].second = k;
        stack.pop_back();
        continue;
      }
      report_stray_close(stack, token.name, open);
    }
    if (stack.size() > 1) {
      const std::string& unclosed = found_.spans[stack[1]].name;
      if (closes_after(unclosed, close + 1)) {
        fault("Blocks " + name_ + " and " + unclosed + " cross: " + marker(unclosed, false) +
              " stands inside " + name_ + " and " + marker(unclosed, true) + " after it");
      }
      fault("The opening marker " + marker(unclosed, false) + " has no closing marker " +
            marker(unclosed, true));
    }
  }

  [[noreturn]] void report_stray_close(const std::vector<std::size_t>& stack,
                                       const std::string& closed, std::size_t outer_open) const {
    for (std::size_t level = 1; level < stack.size(); ++level) {
      if (found_.spans[stack[level]].name != closed) continue;
      const std::string& inside = found_.spans[stack.back()].name;
      fault("Blocks " + closed + " and " + inside + " cross: " + marker(inside, false) +
            " stands inside " + closed + " and " + marker(closed, true) + " before " +
            marker(inside, true));
    }
    if (opens_before(closed, outer_open)) {
      fault("Blocks " + name_ + " and " + closed + " cross: " + marker(closed, false) +
            " stands before " + marker(name_, false) + " and " + marker(closed, true) + " inside " +
            name_);
    }
    fault("The closing marker " + marker(closed, true) + " comes before its opening marker " +
          marker(closed, false));
  }

  bool alone(pugi::xml_node holder, const Token& token) const {
    return holder && seen_text(holder) == marker(token.name, token.closing);
  }

  static void set_nodes(BlockSpan& span, BlockKind kind, pugi::xml_node open,
                        pugi::xml_node close) {
    span.kind = kind;
    span.parent = open.parent();
    span.open = open;
    span.close = close;
  }

  void classify(std::size_t s) {
    BlockSpan& span = found_.spans[s];
    const Token& open = all_[markers_of_[s].first];
    const Token& close = all_[markers_of_[s].second];
    const pugi::xml_node open_paragraph = nearest(open.text, "w:p");
    const pugi::xml_node close_paragraph = nearest(close.text, "w:p");
    if (open_paragraph && open_paragraph == close_paragraph) {
      span.kind = BlockKind::phrase;
      return;
    }
    if (open_paragraph && close_paragraph && open_paragraph.parent() == close_paragraph.parent() &&
        alone(open_paragraph, open) && alone(close_paragraph, close)) {
      set_nodes(span, BlockKind::paragraphs, open_paragraph, close_paragraph);
      return;
    }
    const pugi::xml_node open_row = nearest(open.text, "w:tr");
    const pugi::xml_node close_row = nearest(close.text, "w:tr");
    if (open_row && close_row && open_row != close_row && open_row.parent() == close_row.parent() &&
        alone(open_row, open) && alone(close_row, close)) {
      set_nodes(span, BlockKind::rows, open_row, close_row);
      return;
    }
    fault("The markers " + marker(span.name, false) + " and " + marker(span.name, true) +
          " must each stand alone in a paragraph of one parent, each alone in a row of one table, "
          "or both in one paragraph; " +
          marker(span.name, false) + " stands " + place_of(open, open_paragraph) + ", " +
          marker(span.name, true) + " " + place_of(close, close_paragraph));
  }

  // Tells where a marker stands, for the fault of markers that stand apart.
  std::string place_of(const Token& token, pugi::xml_node paragraph) const {
    if (!paragraph) return "outside any paragraph";
    if (!alone(paragraph, token)) return "in a paragraph with other text";
    const pugi::xml_node row = nearest(paragraph, "w:tr");
    if (row && alone(row, token)) return "alone in a table row";
    return "alone in a paragraph of a " + std::string(paragraph.parent().name());
  }

  void isolate_phrase_markers() {
    std::vector<std::size_t> phrase_markers;
    for (std::size_t s = 0; s < found_.spans.size(); ++s) {
      if (found_.spans[s].kind != BlockKind::phrase) continue;
      phrase_markers.push_back(markers_of_[s].first);
      phrase_markers.push_back(markers_of_[s].second);
    }
    std::sort(phrase_markers.begin(), phrase_markers.end());
    for (auto k = phrase_markers.rbegin(); k != phrase_markers.rend(); ++k) isolate(all_, *k);
  }

  // Outer blocks come first: lifting their markers may move what holds the inner ones.
  void place(std::size_t s) {
    BlockSpan& span = found_.spans[s];
    if (span.kind != BlockKind::phrase) return;
    const pugi::xml_node open = all_[markers_of_[s].first].text;
    const pugi::xml_node close = all_[markers_of_[s].second].text;
    span.parent = phrase_holder(open, close);
    span.open = lift(open, span.parent);
    span.close = lift(close, span.parent);
  }

  // A parent whose every paragraph and table stands inside blocks could be left with none. The
  // outermost block of the parent keeps one; those inside it tell it whether they left any.
  void mark_paragraph_keepers() {
    std::unordered_map<pugi::xml_node_struct*, std::vector<std::size_t>> by_parent;
    for (std::size_t s = 0; s < found_.spans.size(); ++s) {
      if (found_.spans[s].kind != BlockKind::paragraphs) continue;
      by_parent[found_.spans[s].parent.internal_object()].push_back(s);
    }
    for (const auto& [parent, spans] : by_parent) {
      std::unordered_map<pugi::xml_node_struct*, pugi::xml_node> close_of;
      for (const std::size_t s : spans) {
        close_of[found_.spans[s].open.internal_object()] = found_.spans[s].close;
      }
      bool holds_paragraph = false;
      for (pugi::xml_node child = pugi::xml_node(parent).first_child(); child && !holds_paragraph;
           child = child.next_sibling()) {
        if (const auto range = close_of.find(child.internal_object()); range != close_of.end()) {
          child = range->second;
          continue;
        }
        holds_paragraph = is_block_level(child, writers_);
      }
      if (holds_paragraph) continue;
      for (const std::size_t s : spans) {
        const std::size_t enclosing = enclosing_[s];
        found_.spans[s].keeps_paragraph =
            enclosing == OUTERMOST || found_.spans[enclosing].parent != found_.spans[s].parent;
      }
    }
  }

  BlockTokens& tokens_;
  std::vector<Token>& all_;
  const BlockDelimiters& delimiters_;
  std::string_view part_;
  std::string name_;
  bool every_name_;
  const ParagraphWriters* writers_;
  std::vector<std::pair<std::size_t, std::size_t>> markers_of_;  // per span: its two tokens
  std::vector<std::size_t> enclosing_;  // per span: the span whose content holds it
  FoundBlocks found_;
};

}  // namespace

bool is_block_level(pugi::xml_node node, const ParagraphWriters* writers) {
  return is_element(node, "w:p") || is_element(node, "w:tbl") || is_element(node, "w:sdt") ||
         is_element(node, "w:customXml") ||
         (writers != nullptr && writers->contains(node.internal_object()));
}

BlockTokens::BlockTokens(pugi::xml_node top, const BlockDelimiters& delimiters) {
  for_each_node(top, [&](pugi::xml_node node) {
    if (!is_text(node)) return;
    if (is_text(node.next_sibling())) adjacent_texts_ = true;
    if (is_element(node.parent(), "w:t")) scan_tokens(node, delimiters, tokens_);
  });
  for (std::size_t k = 0; k < tokens_.size(); ++k) {
    by_name_[tokens_[k].name].push_back(k);
    if (tokens_[k].closing) ++closing_[tokens_[k].name];
  }
}

const std::vector<std::size_t>& BlockTokens::named(std::string_view name) const {
  static const std::vector<std::size_t> none;
  const auto found = by_name_.find(name);
  return found == by_name_.end() ? none : found->second;
}

bool BlockTokens::closed(std::string_view name) const {
  const auto found = closing_.find(name);
  return found != closing_.end() && found->second > 0;
}

void BlockTokens::forget(std::size_t first, std::size_t last) {
  for (std::size_t k = first; k <= last && k < tokens_.size(); ++k) {
    if (!tokens_[k].live) continue;
    tokens_[k].live = false;
    if (tokens_[k].closing) --closing_.find(tokens_[k].name)->second;
  }
}

void stop_on_block_fault(std::string_view part, std::string_view block, std::string_view fault) {
  if (error_enabled()) {
    log_error(LOG_TARGET, "Filling block " + std::string(block) + " in " + std::string(part));
    log_error(LOG_TARGET, fault);
  }
  stop_after_error_lines();
}

FoundBlocks find_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                        std::string_view part, std::string_view name, std::uint64_t limit) {
  BlockTokens tokens(document, delimiters);
  return BlockFinder(tokens, delimiters, part, name, nullptr).find(limit);
}

FoundBlocks find_blocks(BlockTokens& tokens, const BlockDelimiters& delimiters,
                        std::string_view part, std::string_view name, std::uint64_t limit,
                        const ParagraphWriters* writers) {
  return BlockFinder(tokens, delimiters, part, name, writers).find(limit);
}

FoundBlocks find_all_blocks(pugi::xml_document& document, const BlockDelimiters& delimiters,
                            std::string_view part) {
  BlockTokens tokens(document, delimiters);
  return BlockFinder(tokens, delimiters, part, std::nullopt, nullptr).find(0);
}

}  // namespace morvane
