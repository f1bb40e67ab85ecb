#include "fill/blocks.hpp"

#include <algorithm>
#include <deque>
#include <set>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/edit.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "fill/block_copies.hpp"
#include "fill/copy_ids.hpp"
#include "fill/rules.hpp"
#include "fill/tables.hpp"
#include "xml/parse.hpp"
#include "xml/placeholders.hpp"
#include "xml/spaces.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";
constexpr std::string_view XML_TARGET = "morvane::xml";

// Returns whether the part's text can hold a marker of the block: either marker as it stands, or a
// name with characters that the text holds escaped, which the tree alone can tell.
bool may_hold_block(std::string_view text, const BlockRequest& request) {
  const std::string_view name = request.name;
  if (name.find_first_of("&<>\"'") != std::string_view::npos) return true;
  const BlockDelimiters& d = request.delimiters;
  const std::string open = d.open + std::string(name) + d.close;
  const std::string close = d.open + "/" + std::string(name) + d.close;
  return find_in(text, open) != std::string_view::npos ||
         find_in(text, close) != std::string_view::npos;
}

// As may_hold_block, through the placeholder tokens of the text read once.
bool may_hold_block(const PlaceholderIndex& index, const BlockRequest& request) {
  const std::string_view name = request.name;
  if (name.find_first_of("&<>\"'") != std::string_view::npos) return true;
  const BlockDelimiters& d = request.delimiters;
  return index.holds(d.open + std::string(name) + d.close) ||
         index.holds(d.open + "/" + std::string(name) + d.close);
}

// Returns whether `value` is an image object or holds one, in its arrays or its members.
bool holds_image_anywhere(const JsonValue& value) {
  if (is_image_value(value)) return true;
  for (const JsonValue& item : value.items()) {
    if (holds_image_anywhere(item)) return true;
  }
  for (const auto& [key, member] : value.members()) {
    if (holds_image_anywhere(member)) return true;
  }
  return false;
}

// Places the pictures the copies asked for where each left its placeholder, in one walk.
void place_pictures(std::string& text, const std::vector<BlockFiller::Picture>& pictures,
                    const BlockRequest& request) {
  pugi::xml_document document;
  parse_document(document, text);
  ImageTree tree(*request.images, std::string(request.part), text);
  tree.set_bound(&request.bound, text.size());
  std::deque<ImageRequest> images;  // the placements point into it
  std::vector<ImageTree::Placement> placements;
  for (const BlockFiller::Picture& picture : pictures) {
    images.push_back(request.images->read(*picture.value, picture.placeholder));
    placements.push_back({picture.token, &images.back(), 1});
  }
  tree.place_each(document, {}, placements);
  text = write_document(document, RawTexts(), text.size());
}

// The names of one instruction filled on one tree, one after the other, and written once. What a
// name's fill writes stands in the tree as raw text nodes until then; a later name is filled on
// that tree only where the raw nodes cannot change what it finds (see may_fill), so that the text
// is the one that writing and reading the tree back after each name would give.
class Round {
 public:
  Round(std::string_view text, const std::vector<BlockRequest>& requests)
      : text_(text), requests_(requests), delimiters_(requests.front().delimiters) {
    parse_document(document_, text);
    tokens_.emplace(document_, delimiters_);
  }

  // Returns whether filling on one tree can give the bytes of the plain way at all: two text nodes
  // in a row, written and read back, join into one that a later name may see a marker in.
  bool usable() const { return !tokens_->has_adjacent_texts(); }

  // Fills request `k`; returns whether it found a block. Stops the run as
  // replace_content_by_query_block does.
  bool fill(std::size_t k, BlockOutcome& outcome) {
    const BlockRequest& request = requests_[k];
    const FoundBlocks found = find_blocks(*tokens_, delimiters_, request.part, request.name,
                                          request.max_replacements, &writers_);
    if (found.outermost.empty()) return false;
    outcome.found = true;
    BlockTemplateMaker maker(found, delimiters_, raw_);
    maker.count_as_paragraphs(&writers_);
    fillers_.emplace_back(request.part);
    BlockFiller& filler = fillers_.back();
    filler.place_pictures(request.images != nullptr);
    filler.fresh_ids(request.ids);
    // Every value is checked, and every copy measured, before anything is written.
    struct Measured {
      std::size_t size;
      bool leaves_paragraph;
    };
    std::vector<Measured> measured;
    const std::size_t first_template = templates_.size();
    for (const std::size_t index : found.outermost) {
      templates_.push_back(maker.make(index));
      measured.push_back(
          {filler.measure(templates_.back(), request.value), filler.leaves_paragraph()});
      raw_.added += measured.back().size;
      // The blocks' own nodes go, so this counts high by their size: never more than the limit.
      request.bound.check(std::uint64_t{text_.size()} + raw_.added);
    }
    outcome.risky = outcome.risky || filler.risky();
    for (std::size_t b = 0; b < found.outermost.size(); ++b) {
      const BlockSpan& span = found.spans[found.outermost[b]];
      const BlockTemplate& block = templates_[first_template + b];
      if (measured[b].size > 0) {
        const std::size_t output = outputs_.size();
        outputs_.push_back({k, 0, 0});
        insert_raw_writer(raw_, span.open,
                          [this, &filler, &block, &request, output](std::string& out) {
                            outputs_[output].begin = out.size();
                            filler.write(out, block, request.value);
                            outputs_[output].end = out.size();
                          });
        note_raw_node(span.open.previous_sibling(), measured[b].leaves_paragraph);
      }
      for (pugi::xml_node node = span.open; node;) {
        const pugi::xml_node next = node.next_sibling();
        remove_child(span.parent, node);
        if (node == span.close) break;
        node = next;
      }
      // Rows that a block took out of a table may have been all it had.
      if (std::string_view(span.parent.name()) == "w:tbl") remove_table_if_rowless(span.parent);
      const auto [open, close] = found.outermost_tokens[b];
      tokens_->forget(open, close);
      filled_from_.insert(open);
    }
    last_ = k;
    return true;
  }

  // Returns whether request `k` may be filled on this tree after those filled so far: no block of
  // its name holds what an earlier fill wrote, and no paragraph or row that holds one of its
  // markers does (where it would be text the marker stands beside).
  bool may_fill(std::size_t k) const {
    const std::vector<BlockToken>& all = tokens_->all();
    const std::vector<std::size_t>& named = tokens_->named(requests_[k].name);
    std::size_t depth = 0, open = 0;
    for (const std::size_t t : named) {
      if (!all[t].live) continue;
      for (const char* holder : {"w:p", "w:tr"}) {
        for (pugi::xml_node up = all[t].text.parent(); up; up = up.parent()) {
          if (std::string_view(up.name()) != holder) continue;
          if (holding_raw_.contains(up.internal_object())) return false;
          // A table its rows leave empty goes, and whether a paragraph takes its place depends on
          // what stands beside it.
          if (holder == std::string_view("w:tr") &&
              raw_parents_.contains(up.parent().parent().internal_object())) {
            return false;
          }
          break;
        }
      }
      if (!all[t].closing) {
        if (depth++ == 0) open = t;
      } else if (depth > 0 && --depth == 0) {
        const auto inside = filled_from_.lower_bound(open);
        if (inside != filled_from_.end() && *inside < t) return false;
      }
    }
    return true;
  }

  // Returns whether the names' fills may go on after request `k` on this tree: its values and
  // pictures are known to give, written, what reading it back keeps.
  bool goes_on_after(std::size_t k) const {
    const BlockFiller& filler = fillers_.back();
    return last_ != k || (!filler.risky() && !filler.asks_for_pictures());
  }

  // Returns whether a request found a block.
  bool filled_any() const { return last_ != NONE; }

  // Returns whether the tree holds any live token of request `k`'s name.
  bool holds(std::size_t k) const {
    for (const std::size_t t : tokens_->named(requests_[k].name)) {
      if (tokens_->all()[t].live) return true;
    }
    return false;
  }

  // Writes the tree, the requests before `end` looked at. Returns the text, or the first request
  // whose written text holds what a later one would have found (a marker of a name of the
  // instruction, a closing marker, a character reference): the round must end after that one.
  std::variant<std::string, std::size_t> write(std::size_t end) {
    std::string result = write_document(document_, raw_, text_.size());
    std::optional<std::size_t> first_bad;
    for (const Output& output : outputs_) {
      if (output.request + 1 == end || (first_bad && *first_bad <= output.request)) continue;
      if (!keeps_to_itself(
              std::string_view(result).substr(output.begin, output.end - output.begin))) {
        first_bad = output.request;
      }
    }
    if (first_bad) return *first_bad;
    std::vector<std::size_t> written_at;
    for (const BlockFiller& filler : fillers_) {
      written_at.insert(written_at.end(), filler.written_at().begin(), filler.written_at().end());
    }
    std::sort(written_at.begin(), written_at.end());
    preserve_spaces_at(result, written_at);
    if (!fillers_.empty() && !fillers_.back().pictures().empty()) {
      place_pictures(result, fillers_.back().pictures(), requests_[last_]);
    }
    return result;
  }

 private:
  struct Output {
    std::size_t request, begin, end;  // what one block's fill wrote, in the written text
  };

  void note_raw_node(pugi::xml_node node, bool leaves_paragraph) {
    if (leaves_paragraph) writers_.insert(node.internal_object());
    raw_parents_.insert(node.parent().internal_object());
    for (pugi::xml_node up = node.parent(); up; up = up.parent()) {
      const std::string_view name = up.name();
      if (name == "w:p" || name == "w:tr") holding_raw_.insert(up.internal_object());
    }
  }

  // Returns whether `written` (markup a fill wrote) holds nothing a later name could find: no
  // token of a requested name, no closing marker, no character reference (whose text a marker
  // could be once read back).
  bool keeps_to_itself(std::string_view written) const {
    if (written.find("&#") != std::string_view::npos) return false;
    bool keeps = true;
    const std::string_view open = delimiters_.open, close = delimiters_.close;
    for_each_placeholder_token(written, open, close, [&](std::string_view token) {
      std::string_view name = token.substr(open.size(), token.size() - open.size() - close.size());
      if (name.find_first_of("<>") != std::string_view::npos) return;  // not one text
      if (name.starts_with('/')) {
        keeps = false;
        return;
      }
      for (const BlockRequest& request : requests_) {
        if (escaped_text(request.name) == name) keeps = false;
      }
    });
    return keeps;
  }

  static std::string escaped_text(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
      switch (c) {
        case '&':
          escaped += "&amp;";
          break;
        case '<':
          escaped += "&lt;";
          break;
        case '>':
          escaped += "&gt;";
          break;
        case '"':
          escaped += "&quot;";
          break;
        case '\'':
          escaped += "&apos;";
          break;
        default:
          escaped += c;
      }
    }
    return escaped;
  }

  std::string_view text_;
  const std::vector<BlockRequest>& requests_;
  const BlockDelimiters& delimiters_;
  pugi::xml_document document_;
  std::optional<BlockTokens> tokens_;
  RawTexts raw_;
  std::deque<BlockTemplate> templates_;  // the writers point into it
  std::deque<BlockFiller> fillers_;      // one per name filled
  std::vector<Output> outputs_;
  ParagraphWriters writers_;
  std::unordered_set<pugi::xml_node_struct*> holding_raw_;  // paragraphs and rows
  std::unordered_set<pugi::xml_node_struct*> raw_parents_;  // what holds raw nodes as children
  std::set<std::size_t> filled_from_;                       // the first token of each block filled
  std::size_t last_ = NONE;                                 // the last request filled
};

void log_looking_for(const BlockRequest& request) {
  if (debug_enabled()) {
    log_debug(XML_TARGET, "(replace_content_by_query_block) contains: " + request.delimiters.open +
                              std::string(request.name) + request.delimiters.close);
  }
}

// replace_content_by_query_block without its log line.
std::optional<std::string> fill_one(std::string_view text, const BlockRequest& request,
                                    BlockOutcome& outcome) {
  if (!may_hold_block(text, request)) return std::nullopt;
  const std::vector<BlockRequest> requests = {request};
  Round round(text, requests);
  if (!round.fill(0, outcome)) return std::nullopt;
  return std::get<std::string>(round.write(1));
}

}  // namespace

std::optional<std::string> replace_content_by_query_block(std::string_view text,
                                                          const BlockRequest& request,
                                                          BlockOutcome& outcome) {
  log_looking_for(request);
  return fill_one(text, request, outcome);
}

std::optional<std::string> replace_content_by_query_blocks(
    std::string_view text, const std::vector<BlockRequest>& requests,
    std::vector<BlockOutcome>& outcomes, bool plainly) {
  outcomes.assign(requests.size(), {});
  std::optional<std::string> current;
  const auto view = [&] { return current ? std::string_view(*current) : text; };
  std::size_t next = 0, logged = 0;
  while (next < requests.size()) {
    if (plainly) {
      if (auto result = replace_content_by_query_block(view(), requests[next], outcomes[next])) {
        current = std::move(result);
      }
      ++next;
      continue;
    }
    // The names the text cannot hold are passed over without reading it into a tree.
    const PlaceholderIndex index(view(), requests[next].delimiters.open,
                                 requests[next].delimiters.close);
    while (next < requests.size() && !may_hold_block(index, requests[next])) {
      if (logged <= next) log_looking_for(requests[logged++]);
      ++next;
    }
    if (next == requests.size()) break;
    std::size_t stop_after = NONE;
    for (;;) {
      Round round(view(), requests);
      if (!round.usable()) {
        if (logged <= next) log_looking_for(requests[logged++]);
        if (auto result = fill_one(view(), requests[next], outcomes[next])) {
          current = std::move(result);
        }
        ++next;
        break;
      }
      std::vector<BlockOutcome> tried(requests.size());
      std::size_t k = next;
      for (; k < requests.size(); ++k) {
        if (logged <= k) log_looking_for(requests[logged++]);
        if (!round.holds(k)) continue;
        if (k > next && !round.may_fill(k)) break;
        round.fill(k, tried[k]);
        if (k == stop_after || !round.goes_on_after(k)) {
          ++k;
          break;
        }
      }
      if (!round.filled_any()) {
        next = k;
        break;
      }
      FreshIds* const ids = requests[next].ids;  // the part's, shared by every request
      const std::size_t given = ids != nullptr ? ids->given() : 0;
      auto written = round.write(k);
      if (const std::size_t* bad = std::get_if<std::size_t>(&written)) {
        stop_after = *bad;  // what that one wrote must be read back before the next
        if (ids != nullptr) ids->undo_to(given);
        continue;
      }
      std::copy(tried.begin() + static_cast<std::ptrdiff_t>(next),
                tried.begin() + static_cast<std::ptrdiff_t>(k),
                outcomes.begin() + static_cast<std::ptrdiff_t>(next));
      current = std::get<std::string>(std::move(written));
      next = k;
      break;
    }
  }
  return current;
}

void replace_blocks(DocxPackage& package, const JsonValue& instructions, const DataSource& source) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    // Made before the walk lends out any part, so that it sees every drawing id.
    std::optional<ImagePlacer> images;
    if (holds_image_anywhere(values)) images.emplace(package, source);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      names.push_back(value_to_text(placeholders[i]));
    }
    std::vector<bool> found(placeholders.size(), false);
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        CopyIds ids(package, name, part->text());
        std::vector<BlockRequest> requests;
        for (std::size_t i = 0; i < placeholders.size(); ++i) {
          requests.push_back({name,
                              names[i],
                              values[i],
                              read_max_replacements(instruction).value_or(0),
                              {package.open_delimiter, package.close_delimiter},
                              images ? &*images : nullptr,
                              size_bound(package, name, "replace_blocks"),
                              &ids});
        }
        std::vector<BlockOutcome> outcomes;
        std::optional<std::string> result;
        try {
          result = replace_content_by_query_blocks(part->text(), requests, outcomes);
        } catch (const FatalStop&) {
          explain_if_broken(*part);
          throw;
        }
        bool risky = false;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
          found[i] = found[i] || outcomes[i].found;
          risky = risky || outcomes[i].risky;
          if (outcomes[i].found) part->log_store();
        }
        if (result) {
          size_bound(package, name, "replace_blocks").check(result->size());
          part->text() = std::move(*result);
        } else {
          part->mark_unchanged();
        }
        if (risky) part->mark_unchecked();
        part.reset();  // given back, for the notes of its copies to be added
        ids.add_copied_notes();
      }
    }
    if (images) images->media().drop_replaced_images();
    for (std::size_t i = 0; i < placeholders.size(); ++i) {
      if (!found[i] && warn_enabled()) {
        log_warn(LOG_TARGET, "Block not found: " + value_to_text(placeholders[i]));
      }
    }
  }
}

}  // namespace morvane
