#pragma once
// Rich content written as one short line, for case tables of the readers of rich values.
//
//   "P:Dear {Ada|b}, | L0:one | T[A{|b} / B ; x]   links: ...  lists: ..."
//
// Blocks are separated by " | ": "P:" a body paragraph, "H2:" a heading, "L0:" an item of list 0,
// "M0:" a further paragraph of one, "T[...]" a table (cells " / ", rows " ; ", "(2)" a span of two
// columns, "th" a header cell). A run that sets nothing is its text; any other is
// "{text|properties}", properties such as b, i0 (italic off), u=double, s, c=C00000, h=yellow,
// f=Arial, sz=24, sup, sub, base, ->0 (link 0). A line break shows as "<br>", a tab as "<tab>".

#include <string>

#include "fill/rich_content.hpp"

namespace morvane::testing {

inline std::string describe_run(const RichRun& run) {
  std::string text;
  for (const char c : run.text) {
    text += c == '\n' ? "<br>" : c == '\t' ? "<tab>" : std::string(1, c);
  }
  std::string properties;
  const auto add = [&](const std::string& property) {
    properties += properties.empty() ? "" : ",";
    properties += property;
  };
  const RunFormat& f = run.format;
  const auto flag = [&](const std::optional<bool>& value, const char* name) {
    if (value) add(std::string(name) + (*value ? "" : "0"));
  };
  flag(f.bold, "b");
  flag(f.italic, "i");
  if (f.underline) add("u=" + *f.underline);
  flag(f.strike, "s");
  if (f.color) add("c=" + *f.color);
  if (f.highlight) add("h=" + *f.highlight);
  if (f.font) add("f=" + *f.font);
  if (f.size) add("sz=" + std::to_string(*f.size));
  if (f.position == VerticalPosition::superscript) add("sup");
  if (f.position == VerticalPosition::subscript) add("sub");
  if (f.position == VerticalPosition::baseline) add("base");
  if (run.link != NO_LINK) add("->" + std::to_string(run.link));
  return properties.empty() ? text : "{" + text + "|" + properties + "}";
}

inline std::string describe_blocks(const std::vector<RichBlock>& blocks) {
  std::string out;
  for (const RichBlock& block : blocks) {
    if (!out.empty()) out += " | ";
    if (block.is_table()) {
      out += "T[";
      for (std::size_t r = 0; r < block.rows.size(); ++r) {
        if (r > 0) out += " ; ";
        for (std::size_t c = 0; c < block.rows[r].cells.size(); ++c) {
          const RichCell& cell = block.rows[r].cells[c];
          if (c > 0) out += " / ";
          if (cell.header) out += "th ";
          if (cell.columns > 1) {
            out += '(';
            out += std::to_string(cell.columns);
            out += ')';
          }
          out += describe_blocks(cell.blocks);
        }
      }
      out += "]";
      continue;
    }
    const RichParagraph& paragraph = block.paragraph;
    const char* const roles[] = {"P", "H", "L", "M"};
    out += roles[static_cast<int>(paragraph.role)];
    if (paragraph.role == ParagraphRole::heading) out += std::to_string(paragraph.level);
    if (paragraph.role == ParagraphRole::list_item || paragraph.role == ParagraphRole::list_more) {
      out += std::to_string(paragraph.list);
    }
    out += ':';
    for (const RichRun& run : paragraph.runs) out += describe_run(run);
  }
  return out;
}

// The blocks, then the links and lists when there are any.
inline std::string describe(const RichContent& content) {
  std::string out = describe_blocks(content.blocks);
  for (std::size_t i = 0; i < content.links.size(); ++i) {
    out += i == 0 ? "  links: " : ", ";
    out +=
        std::to_string(i) + "=" + (content.links[i].internal ? "#" : "") + content.links[i].target;
  }
  for (std::size_t i = 0; i < content.lists.size(); ++i) {
    const RichList& list = content.lists[i];
    out += i == 0 ? "  lists: " : ", ";
    out += std::to_string(i) + "=" + list.format + "@" + std::to_string(list.level);
    if (list.start != 1) out += " from " + std::to_string(list.start);
  }
  return out;
}

}  // namespace morvane::testing
