#include "fill/rich.hpp"

#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/copies.hpp"
#include "xml/parse.hpp"
#include "xml/tree.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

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
// space at either end is kept by xml:space="preserve".
void insert_text_before(pugi::xml_node before, std::string_view text) {
  pugi::xml_node piece = before.parent().insert_child_before("w:t", before);
  for (const pugi::xml_attribute attribute : before.attributes()) {
    piece.append_attribute(attribute.name()) = attribute.value();
  }
  if (is_space(text.front()) || is_space(text.back())) {
    set_attribute(piece, "xml:space", "preserve");
  }
  piece.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
}

// Returns the run texts (w:t of a w:r) under `root` whose text holds `placeholder`, in document
// order.
std::vector<pugi::xml_node> texts_holding(pugi::xml_node root, std::string_view placeholder) {
  std::vector<pugi::xml_node> found;
  std::vector<pugi::xml_node> stack = {root};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (is_name(node, "w:t")) {
      if (is_name(node.parent(), "w:r") && text_of(node).find(placeholder) != std::string::npos) {
        found.push_back(node);
      }
      continue;
    }
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) {
      if (child.type() == pugi::node_element) stack.push_back(child);
    }
  }
  return found;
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
  }
  return *writer_;
}

std::size_t RichPlacer::place(pugi::xml_node root, std::string_view part,
                              std::string_view placeholder, const RichContent& content,
                              std::optional<std::uint64_t> limit) {
  if (placeholder.empty()) return 0;
  std::uint64_t left = limit.value_or(UINT64_MAX);
  std::size_t placed = 0;
  for (const pugi::xml_node text : texts_holding(root, placeholder)) {
    if (left == 0) break;
    pugi::xml_node run = text.parent();
    pugi::xml_node parent = run.parent();
    const pugi::xml_node base = run.child("w:rPr");
    if (!content.is_inline()) {
      if (!is_name(parent, "w:p") || !stands_alone(parent, placeholder)) {
        stop_with("Placing rich text " + std::string(placeholder) + " in " + std::string(part),
                  "Content with paragraphs, headings, lists or tables needs its placeholder alone "
                  "in a paragraph");
      }
      // Marks before the placeholder stay before the content, those after it after.
      pugi::xml_node container = parent.parent();
      pugi::xml_node child = parent.first_child();
      for (; child && child != run;) {
        const pugi::xml_node next = child.next_sibling();
        if (is_range_mark(child)) container.insert_move_before(child, parent);
        child = next;
      }
      writer().write_blocks(container, parent, content, parent.child("w:pPr"), base, part);
      for (child = run; child;) {
        const pugi::xml_node next = child.next_sibling();
        if (is_range_mark(child)) container.insert_move_before(child, parent);
        child = next;
      }
      container.remove_child(parent);
      ++placed;
      --left;
      continue;
    }
    const std::string joined = text_of(text);
    const std::size_t count = std::min<std::uint64_t>(occurrences(joined, placeholder), left);
    const bool hyperlinks = allows_hyperlinks(parent);
    std::size_t from = 0;
    for (std::size_t done = 0; done < count; ++done) {
      const std::size_t at = joined.find(placeholder, from);
      if (at > from) insert_text_before(text, std::string_view(joined).substr(from, at - from));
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
            if (base) head.append_copy(base);
          }
          head.append_move(child);
        }
        child = next;
      }
      if (!content.blocks.empty()) {
        writer().write_runs(parent, run, content, content.blocks.front().paragraph, base, part,
                            hyperlinks);
      }
      from = at + placeholder.size();
    }
    if (from < joined.size()) insert_text_before(text, std::string_view(joined).substr(from));
    run.remove_child(text);
    bool empty = true;
    for (const pugi::xml_node child : run.children()) empty = empty && is_name(child, "w:rPr");
    if (empty) parent.remove_child(run);
    placed += count;
    left -= count;
  }
  return placed;
}

void RichPlacer::finish() {
  links_.flush();
  numbering_.flush();
}

std::optional<std::string> place_rich_in_text(std::string_view text, RichPlacer& placer,
                                              std::string_view part, std::string_view placeholder,
                                              const RichContent& content,
                                              std::optional<std::uint64_t> limit) {
  if (is_plain(placeholder) && text.find(placeholder) == std::string_view::npos) {
    return std::nullopt;
  }
  pugi::xml_document document;
  parse_document(document, text);
  if (placer.place(document, part, placeholder, content, limit) == 0) return std::nullopt;
  return write_document(document, RawTexts(), text.size());
}

}  // namespace morvane
