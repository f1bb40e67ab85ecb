#include "fill/rich.hpp"

#include <algorithm>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/copies.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";
constexpr const char* RELATIONSHIPS_NAMESPACE =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The root elements of the parts of the six kinds, where namespaces are declared.
constexpr std::string_view PART_ROOTS[] = {"w:document",  "w:hdr",      "w:ftr",
                                           "w:footnotes", "w:endnotes", "w:comments"};

[[noreturn]] void stop_with(std::string first, std::string_view second) {
  if (error_enabled()) {
    log_error(LOG_TARGET, first);
    log_error(LOG_TARGET, second);
  }
  stop_after_error_lines();
}

bool is_name(pugi::xml_node node, std::string_view name) { return node.name() == name; }

// Returns the text of a run text element: its text and CDATA children joined.
std::string text_of(pugi::xml_node text) {
  std::string joined;
  for (const pugi::xml_node child : text.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      joined += child.value();
    }
  }
  return joined;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Puts a run text element holding `text` before `before`, with the attributes of `before`; white
// space at either end is kept by xml:space="preserve". Returns the element.
pugi::xml_node insert_text_before(pugi::xml_node before, std::string_view text) {
  pugi::xml_node piece = before.parent().insert_child_before("w:t", before);
  for (const pugi::xml_attribute attribute : before.attributes()) {
    piece.append_attribute(attribute.name()) = attribute.value();
  }
  if (is_space(text.front()) || is_space(text.back())) {
    set_attribute(piece, "xml:space", "preserve");
  }
  piece.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
  return piece;
}

// Where a hyperlink may stand: among a paragraph's runs, or in a run-level container that holds
// paragraph content.
bool allows_hyperlinks(pugi::xml_node parent) {
  for (const std::string_view name :
       {"w:p", "w:sdtContent", "w:smartTag", "w:customXml", "w:fldSimple", "w:dir", "w:bdo"}) {
    if (is_name(parent, name)) return true;
  }
  return false;
}

// Marks that span a range (bookmarks, comments, permissions, moves): they stay where the text is.
bool is_range_mark(pugi::xml_node node) {
  const std::string_view name = node.name();
  return name == "w:bookmarkStart" || name == "w:bookmarkEnd" || name == "w:permStart" ||
         name == "w:permEnd" || name.ends_with("RangeStart") || name.ends_with("RangeEnd");
}

// Returns whether the placeholder stands alone in `paragraph`: its runs hold text only, and that
// text is the placeholder (white space around it aside).
bool stands_alone(pugi::xml_node paragraph, std::string_view placeholder) {
  std::string text;
  for (const pugi::xml_node child : paragraph.children()) {
    // Content placed before in the paragraph is markup the tree does not show.
    if (is_raw_text(child)) return false;
    if (child.type() != pugi::node_element || is_name(child, "w:pPr") ||
        is_name(child, "w:proofErr") || is_range_mark(child)) {
      continue;
    }
    if (!is_name(child, "w:r")) return false;
    for (const pugi::xml_node piece : child.children()) {
      if (is_name(piece, "w:rPr") || is_name(piece, "w:lastRenderedPageBreak")) continue;
      if (!is_name(piece, "w:t")) return false;
      text += text_of(piece);
    }
  }
  std::string_view view(text);
  while (!view.empty() && is_space(view.front())) view.remove_prefix(1);
  while (!view.empty() && is_space(view.back())) view.remove_suffix(1);
  return view == placeholder;
}

std::size_t occurrences(std::string_view text, std::string_view placeholder) {
  std::size_t count = 0;
  for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder, at + placeholder.size())) {
    ++count;
  }
  return count;
}

// Returns the text that the content shows, its paragraphs' runs joined by line feeds.
std::string shown_text(const std::vector<RichBlock>& blocks) {
  std::string text;
  for (const RichBlock& block : blocks) {
    for (const RichRow& row : block.rows) {
      for (const RichCell& cell : row.cells) text += shown_text(cell.blocks);
    }
    for (const RichRun& run : block.paragraph.runs) text += run.text;
    text += '\n';
  }
  return text;
}

bool has_external_link(const RichContent& content) {
  return std::any_of(content.links.begin(), content.links.end(),
                     [](const RichLink& link) { return !link.internal; });
}

// Returns a raw writer that appends `markup`.
RawWriter writing(std::string markup) {
  return [markup = std::move(markup)](std::string& out) { out += markup; };
}

}  // namespace

RichContent RichPlacer::read(const JsonValue& value, std::string_view placeholder,
                             std::string_view path) {
  RichRead read = read_rich_value(value, path);
  if (!read.ok()) stop_with("Reading the value of " + std::string(placeholder), read.error);
  if (warn_enabled()) {
    for (const std::string& warning : read.warnings) {
      log_warn(LOG_TARGET, "Value of " + std::string(placeholder) + ": " + warning);
    }
  }
  return std::move(read.content);
}

RichWriter& RichPlacer::writer() {
  if (!writer_) {
    styles_ = read_rich_styles(package_);
    writer_.emplace(*styles_, links_, numbering_);
    if (placeholders_as_text_) writer_->write_placeholders_as_text();
  }
  return *writer_;
}

void RichPlacer::finish() {
  links_.flush();
  numbering_.flush();
}

RichTree::RichTree(RichPlacer& placer, pugi::xml_node root, std::string part,
                   std::string_view marker)
    : placer_(placer), root_(root), part_(std::move(part)), marker_(marker) {
  std::vector<pugi::xml_node> stack = {root};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (is_name(node, "w:t")) {
      if (is_name(node.parent(), "w:r") && text_of(node).find(marker_) != std::string::npos) {
        texts_.push_back(node);
      }
      continue;
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) stack.push_back(child);
    }
  }
}

// A hyperlink to an address names a relationship: the prefix of its id is declared on the
// part's root element, where a word processor declares it, or on each hyperlink of a tree
// without such a root (a fragment held alone).
const std::string& RichTree::prefix(const RichContent& content) {
  if (prefix_ || !has_external_link(content)) {
    static const std::string none;
    return prefix_ ? *prefix_ : none;
  }
  pugi::xml_node root = root_element(root_);
  const bool part_root = std::find(std::begin(PART_ROOTS), std::end(PART_ROOTS),
                                   std::string_view(root.name())) != std::end(PART_ROOTS);
  if (part_root && !root.attribute("xmlns:r")) {
    root.append_attribute("xmlns:r") = RELATIONSHIPS_NAMESPACE;
  }
  prefix_ = part_root ? "" : std::string(" xmlns:r=\"") + RELATIONSHIPS_NAMESPACE + "\"";
  return *prefix_;
}

std::size_t RichTree::place(std::string_view placeholder, const RichContent& content,
                            std::optional<std::uint64_t> limit,
                            const std::pair<std::string, std::string>* not_alone) {
  if (placeholder.empty()) return 0;
  std::uint64_t left = limit.value_or(UINT64_MAX);
  std::size_t placed = 0;
  for (std::size_t i = 0; i < texts_.size() && left > 0;) {
    if (text_of(texts_[i]).find(placeholder) == std::string::npos) {
      ++i;
      continue;
    }
    std::size_t count = 0;
    if (content.is_inline()) {
      const std::size_t before = texts_.size();
      count = place_inline(i, placeholder, content, left);
      // The pieces of text left around the placements stand in for the text; they are passed
      // over, as text a placement put in is not searched again by it.
      i += texts_.size() + 1 - before;
    } else {
      count = place_blocks(i, placeholder, content, not_alone);
    }
    placed += count;
    left -= count;
  }
  if (placed > 0) placed_text_ += shown_text(content.blocks);
  return placed;
}

std::size_t RichTree::place_blocks(std::size_t index, std::string_view placeholder,
                                   const RichContent& content,
                                   const std::pair<std::string, std::string>* not_alone) {
  const pugi::xml_node text = texts_[index];
  const pugi::xml_node run = text.parent();
  pugi::xml_node paragraph = run.parent();
  if (!is_name(paragraph, "w:p") || !stands_alone(paragraph, placeholder)) {
    if (not_alone != nullptr) stop_with(not_alone->first, not_alone->second);
    stop_with("Placing rich text " + std::string(placeholder) + " in " + part_,
              "Content with paragraphs, headings, lists or tables needs its placeholder alone in "
              "a paragraph");
  }
  RichBase base{read_properties(run.child("w:rPr")), read_properties(paragraph.child("w:pPr")), {}};
  for (auto property = base.paragraph.begin(); property != base.paragraph.end(); ++property) {
    if (property->name != "w:sectPr") continue;
    base.section = std::move(property->markup);
    base.paragraph.erase(property);
    break;
  }
  // Marks before the placeholder stay before the content, those after it after.
  pugi::xml_node container = paragraph.parent();
  for (pugi::xml_node child = paragraph.first_child(); child && child != run;) {
    const pugi::xml_node next = child.next_sibling();
    if (is_range_mark(child)) container.insert_move_before(child, paragraph);
    child = next;
  }
  std::string markup;
  const bool paragraph_follows = is_name(paragraph.next_sibling(), "w:p");
  placer_.writer().write_blocks(markup, content, base, part_, paragraph_follows, prefix(content));
  raw_.added += markup.size();
  insert_raw_writer(raw_, paragraph, writing(std::move(markup)));
  for (pugi::xml_node child = run; child;) {
    const pugi::xml_node next = child.next_sibling();
    if (is_range_mark(child)) container.insert_move_before(child, paragraph);
    child = next;
  }
  texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index));
  container.remove_child(paragraph);
  return 1;
}

std::size_t RichTree::place_inline(std::size_t index, std::string_view placeholder,
                                   const RichContent& content, std::uint64_t left) {
  const pugi::xml_node text = texts_[index];
  pugi::xml_node run = text.parent();
  pugi::xml_node parent = run.parent();
  const pugi::xml_node base_properties = run.child("w:rPr");
  const RichBase base{read_properties(base_properties), {}, {}};
  const std::string joined = text_of(text);
  const std::size_t count = std::min<std::uint64_t>(occurrences(joined, placeholder), left);
  const bool hyperlinks = allows_hyperlinks(parent);
  std::string markup;
  if (!content.blocks.empty()) {
    placer_.writer().write_runs(markup, content, content.blocks.front().paragraph, base, part_,
                                hyperlinks, prefix(content));
  }
  std::vector<pugi::xml_node> pieces;
  const auto keep_piece = [&](std::string_view piece) {
    const pugi::xml_node made = insert_text_before(text, piece);
    if (piece.find(marker_) != std::string_view::npos) pieces.push_back(made);
  };
  std::size_t from = 0;
  for (std::size_t done = 0; done < count; ++done) {
    const std::size_t at = joined.find(placeholder, from);
    if (at > from) keep_piece(std::string_view(joined).substr(from, at - from));
    // What the run holds before the placeholder becomes a run of its own.
    pugi::xml_node head;
    for (pugi::xml_node child = run.first_child(); child != text;) {
      const pugi::xml_node next = child.next_sibling();
      if (!is_name(child, "w:rPr")) {
        if (!head) {
          head = parent.insert_child_before("w:r", run);
          for (const pugi::xml_attribute attribute : run.attributes()) {
            head.append_attribute(attribute.name()) = attribute.value();
          }
          if (base_properties) head.append_copy(base_properties);
        }
        head.append_move(child);
      }
      child = next;
    }
    if (!markup.empty()) {
      raw_.added += markup.size();
      insert_raw_writer(raw_, run, writing(markup));
    }
    from = at + placeholder.size();
  }
  if (from < joined.size()) keep_piece(std::string_view(joined).substr(from));
  texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(index));
  texts_.insert(texts_.begin() + static_cast<std::ptrdiff_t>(index), pieces.begin(), pieces.end());
  run.remove_child(text);
  bool empty = true;
  for (const pugi::xml_node child : run.children()) empty = empty && is_name(child, "w:rPr");
  if (empty) parent.remove_child(run);
  return count;
}

std::optional<std::string> place_rich_in_text(std::string_view text, RichPlacer& placer,
                                              std::string_view part,
                                              const std::vector<RichPlacement>& placements) {
  // Only run texts that begin what every placeholder begins with are looked at.
  std::string_view marker;
  if (!placements.empty()) marker = placements.front().placeholder;
  for (const RichPlacement& placement : placements) {
    std::size_t common = 0;
    while (common < marker.size() && common < placement.placeholder.size() &&
           marker[common] == placement.placeholder[common]) {
      ++common;
    }
    marker = marker.substr(0, common);
  }
  std::optional<std::string> result;
  std::string_view current = text;
  std::size_t next = 0;
  while (next < placements.size()) {
    const bool may_hold_any = std::any_of(
        placements.begin() + static_cast<std::ptrdiff_t>(next), placements.end(),
        [&](const RichPlacement& p) {
          return !is_plain(p.placeholder) || current.find(p.placeholder) != std::string_view::npos;
        });
    if (!may_hold_any) break;
    pugi::xml_document document;
    parse_document(document, current);
    RichTree tree(placer, document, std::string(part), marker);
    std::size_t placed = 0;
    // A placement whose placeholder the content placed before shows waits for the tree to be
    // written and read again, where it sees that content.
    for (; next < placements.size(); ++next) {
      const RichPlacement& placement = placements[next];
      if (tree.placed_text_holds(placement.placeholder)) break;
      placed += tree.place(placement.placeholder, *placement.content, placement.limit);
    }
    if (placed == 0) break;
    result = write_document(document, tree.raw(), current.size());
    current = *result;
  }
  return result;
}

}  // namespace morvane
