#include "fill/repeats.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace morvane {
namespace {

bool is_element(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Calls `enter(node, depth)` for every node below `top` in document order, and `leave(node)` once
// its subtree is done. Parts nest deeply, so the walk keeps no stack of its own.
template <typename Enter, typename Leave>
void walk(pugi::xml_node top, Enter enter, Leave leave) {
  std::size_t depth = 1;
  pugi::xml_node node = top.first_child();
  while (node) {
    enter(node, depth);
    if (node.first_child()) {
      node = node.first_child();
      ++depth;
      continue;
    }
    leave(node);
    while (!node.next_sibling()) {
      node = node.parent();
      --depth;
      if (node == top || !node) return;
      leave(node);
    }
    node = node.next_sibling();
  }
}

using NodeKey = const pugi::xml_node_struct*;

// An element that arrays may repeat, with its placeholders' keys.
struct Candidate {
  pugi::xml_node node;
  bool row = false;
  std::vector<std::string> keys;
  std::string group;  // for a row: the start of its first dotted name, which adjacent rows share
};

void add_key(std::vector<std::string>& keys, std::string_view key) {
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.emplace_back(key);
}

pugi::xml_node previous_element(pugi::xml_node node) {
  for (pugi::xml_node before = node.previous_sibling(); before;
       before = before.previous_sibling()) {
    if (before.type() == pugi::node_element) return before;
  }
  return {};
}

bool is_list_paragraph(pugi::xml_node paragraph) {
  return static_cast<bool>(paragraph.child("w:pPr").child("w:numPr"));
}

// Finds the candidates: walks the tree once, keeping the paragraphs, rows and blocks open at each
// point with their depths, so that each placeholder finds its element without walking up.
class CandidateFinder {
 public:
  CandidateFinder(const FoundBlocks& found, const BlockDelimiters& delimiters)
      : delimiters_(delimiters) {
    for (std::size_t s = 0; s < found.spans.size(); ++s) {
      marker_names_.insert(found.spans[s].name);
      opens_[found.spans[s].open.internal_object()] = s;
      closes_[found.spans[s].close.internal_object()] = s;
    }
  }

  std::vector<Candidate> find(pugi::xml_document& document) {
    walk(
        document, [this](pugi::xml_node node, std::size_t depth) { enter(node, depth); },
        [this](pugi::xml_node node) { leave(node); });
    return std::move(candidates_);
  }

 private:
  struct Open {
    pugi::xml_node node;
    std::size_t depth;
    bool list = false;
  };

  void enter(pugi::xml_node node, std::size_t depth) {
    if (node.type() == pugi::node_element) {
      if (is_element(node, "w:p")) paragraphs_.push_back({node, depth, is_list_paragraph(node)});
      if (is_element(node, "w:tr")) rows_.push_back({node, depth});
      if (opens_.contains(node.internal_object())) blocks_.push_back(depth - 1);
      return;
    }
    if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
        is_element(node.parent(), "w:t")) {
      scan(node.value());
    }
  }

  void leave(pugi::xml_node node) {
    if (!paragraphs_.empty() && paragraphs_.back().node == node) paragraphs_.pop_back();
    if (!rows_.empty() && rows_.back().node == node) rows_.pop_back();
    if (closes_.contains(node.internal_object()) && !blocks_.empty()) blocks_.pop_back();
  }

  void scan(std::string_view text) {
    const std::string_view open = delimiters_.open, close = delimiters_.close;
    for (std::size_t at = text.find(open); at != std::string_view::npos;) {
      const std::size_t name_at = at + open.size();
      const std::size_t end = text.find(close, name_at);
      if (end == std::string_view::npos) return;
      const std::string_view name = text.substr(name_at, end - name_at);
      if (const std::size_t again = name.find(open); again != std::string_view::npos) {
        at = name_at + again;
        continue;
      }
      if (!name.empty() && !name.starts_with('/') && !marker_names_.contains(std::string(name))) {
        placeholder(name);
      }
      at = text.find(open, end + close.size());
    }
  }

  // Registers the element that an array at `name` repeats.
  void placeholder(std::string_view name) {
    if (paragraphs_.empty()) return;
    // Only what stands inside the innermost block's content can repeat within its copies.
    const std::size_t outside = blocks_.empty() ? 0 : blocks_.back();
    const Open& paragraph = paragraphs_.back();
    if (paragraph.depth <= outside) return;
    Open chosen = paragraph;
    bool row = false;
    if (!paragraph.list && !rows_.empty() && rows_.back().depth < paragraph.depth &&
        rows_.back().depth > outside) {
      chosen = rows_.back();
      row = true;
    }
    auto [found, added] = index_.try_emplace(chosen.node.internal_object(), candidates_.size());
    if (added) candidates_.push_back({chosen.node, row, {}, {}});
    Candidate& candidate = candidates_[found->second];
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) {
      const std::string_view start = name.substr(0, dot);
      if (row && candidate.group.empty()) candidate.group = start;
      add_key(candidate.keys, start);
    }
    add_key(candidate.keys, name);
  }

  const BlockDelimiters& delimiters_;
  std::unordered_set<std::string> marker_names_;
  std::unordered_map<NodeKey, std::size_t> opens_, closes_;
  std::vector<Open> paragraphs_, rows_;
  std::vector<std::size_t> blocks_;  // per open block: the depth of its parent
  std::vector<Candidate> candidates_;
  std::unordered_map<NodeKey, std::size_t> index_;
};

// Counts the paragraphs and tables of each parent it is asked about, once per parent.
class BlockLevelCounts {
 public:
  // Returns whether `node`'s parent holds a paragraph or table besides it.
  bool has_sibling(pugi::xml_node node) {
    const pugi::xml_node parent = node.parent();
    auto [found, added] = counts_.try_emplace(parent.internal_object(), 0);
    if (added) {
      for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        found->second += is_block_level(child) ? 1 : 0;
      }
    }
    return found->second > (is_block_level(node) ? 1 : 0);
  }

 private:
  std::unordered_map<NodeKey, std::size_t> counts_;
};

// Nests the spans anew, by where their first and last nodes stand.
void nest(pugi::xml_document& document, FoundBlocks& found) {
  std::unordered_map<NodeKey, std::size_t> begins, ends;
  for (std::size_t s = 0; s < found.spans.size(); ++s) {
    found.spans[s].inner.clear();
    begins[found.spans[s].open.internal_object()] = s;
    ends[found.spans[s].close.internal_object()] = s;
  }
  found.outermost.clear();
  std::vector<std::size_t> open;
  walk(
      document,
      [&](pugi::xml_node node, std::size_t) {
        const auto begin = begins.find(node.internal_object());
        if (begin == begins.end()) return;
        auto& into = open.empty() ? found.outermost : found.spans[open.back()].inner;
        into.push_back(begin->second);
        open.push_back(begin->second);
      },
      [&](pugi::xml_node node) {
        const auto end = ends.find(node.internal_object());
        if (end != ends.end() && !open.empty() && open.back() == end->second) open.pop_back();
      });
}

// Returns whether one of the keys may name an array: its last name is one of `array_names`.
bool may_meet_an_array(const std::vector<std::string>& keys,
                       const std::unordered_set<std::string_view>& array_names) {
  for (const std::string& key : keys) {
    const std::size_t dot = key.rfind('.');
    if (array_names.contains(
            std::string_view(key).substr(dot == std::string::npos ? 0 : dot + 1))) {
      return true;
    }
  }
  return false;
}

}  // namespace

void add_repeats(pugi::xml_document& document, FoundBlocks& found,
                 const BlockDelimiters& delimiters,
                 const std::unordered_set<std::string_view>* array_names) {
  std::vector<Candidate> candidates = CandidateFinder(found, delimiters).find(document);
  if (array_names != nullptr) {
    std::erase_if(candidates, [&](const Candidate& candidate) {
      return !may_meet_an_array(candidate.keys, *array_names);
    });
  }
  if (candidates.empty()) return;
  std::unordered_map<NodeKey, std::size_t> span_of_row;  // the last row of each row group
  BlockLevelCounts block_levels;
  for (const Candidate& candidate : candidates) {
    if (candidate.row && !candidate.group.empty()) {
      const pugi::xml_node before = previous_element(candidate.node);
      const auto group = span_of_row.find(before.internal_object());
      if (group != span_of_row.end() && found.spans[group->second].name == candidate.group) {
        const std::size_t index = group->second;
        BlockSpan& span = found.spans[index];
        span.close = candidate.node;
        for (const std::string& key : candidate.keys) add_key(span.keys, key);
        span_of_row.erase(group);
        span_of_row[candidate.node.internal_object()] = index;
        continue;
      }
    }
    BlockSpan span;
    span.name =
        candidate.row && !candidate.group.empty() ? candidate.group : candidate.keys.front();
    span.kind = BlockKind::repeat;
    span.parent = candidate.node.parent();
    span.open = span.close = candidate.node;
    span.keys = candidate.keys;
    span.keeps_paragraph = !candidate.row && !block_levels.has_sibling(candidate.node);
    if (candidate.row && !candidate.group.empty()) {
      span_of_row[candidate.node.internal_object()] = found.spans.size();
    }
    found.spans.push_back(std::move(span));
  }
  nest(document, found);
}

}  // namespace morvane
