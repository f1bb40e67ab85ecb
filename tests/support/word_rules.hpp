#pragma once
// The rules Word holds a document to when it opens it, beyond well-formed XML, for the tests and
// the fill fuzz target: ids that may stand once, marks that come in pairs, tables and content
// controls that keep what they need. docx-check --word judges saved files by the same rules; these
// judge a package in memory. Each finding is one line: "rule: part: detail".

#include <cstdint>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "package/parts.hpp"

namespace morvane::testing {

namespace word_rules_detail {

inline bool named(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
}

// Calls `visit(element)` for every element below `top` in document order, leaving out the
// fallback branches of mc:AlternateContent, which Word does not read.
template <typename Visit>
void for_each_element(pugi::xml_node top, Visit visit) {
  for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element || named(child, "mc:Fallback")) continue;
    visit(child);
    for_each_element(child, visit);
  }
}

inline bool is_block_holder(pugi::xml_node node) {
  for (const char* name : {"w:body", "w:tc", "w:txbxContent", "w:hdr", "w:ftr", "w:footnote",
                           "w:endnote", "w:comment"}) {
    if (named(node, name)) return true;
  }
  return false;
}

// Returns the element whose level a content control takes: the nearest ancestor that is neither
// a content control's content nor custom XML.
inline pugi::xml_node level_holder(pugi::xml_node sdt) {
  pugi::xml_node holder = sdt.parent();
  while (named(holder, "w:sdtContent") || named(holder, "w:customXml")) {
    holder = named(holder, "w:sdtContent") ? holder.parent().parent() : holder.parent();
  }
  return holder;
}

}  // namespace word_rules_detail

// Returns the findings of the Word rules in the story parts (body, headers, footers, notes,
// comments) of `package`; none for a document Word opens without repairing it.
inline std::vector<std::string> word_rule_findings(const DocxPackage& package) {
  using namespace word_rules_detail;
  std::vector<std::string> findings;
  std::map<std::string, std::vector<std::string>> drawing_ids, bookmark_ids, bookmark_names,
      control_ids, note_references, comment_marks;
  for (const auto kind : {"document", "headers", "footers", "footnotes", "endnotes", "comments"}) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      const PartMap::Entry* entry = package.parts.find(name);
      if (entry == nullptr) continue;
      pugi::xml_document document;
      if (!document.load_buffer(entry->content.data(), entry->content.size(),
                                pugi::parse_default | pugi::parse_ws_pcdata)) {
        findings.push_back("xml: " + name + ": does not parse");
        continue;
      }
      std::map<std::string, int> paragraph_ids, starts, ends, range_starts, range_ends;
      const auto add = [&](const std::string& rule, const std::string& detail) {
        findings.push_back(rule + ": " + name + ": " + detail);
      };
      for_each_element(document, [&](pugi::xml_node node) {
        const std::string_view element = node.name();
        if (element.ends_with(":docPr")) {
          drawing_ids[node.attribute("id").value()].push_back(name);
        } else if (element == "w:bookmarkStart") {
          bookmark_ids[node.attribute("w:id").value()].push_back(name);
          bookmark_names[node.attribute("w:name").value()].push_back(name);
          ++starts[node.attribute("w:id").value()];
        } else if (element == "w:bookmarkEnd") {
          ++ends[node.attribute("w:id").value()];
        } else if (element == "w:id" && named(node.parent(), "w:sdtPr")) {
          control_ids[node.attribute("w:val").value()].push_back(name);
        } else if (element == "w:footnoteReference" || element == "w:endnoteReference") {
          note_references[std::string(element) + " " + node.attribute("w:id").value()].push_back(
              name);
        } else if (element == "w:commentRangeStart" || element == "w:commentRangeEnd" ||
                   element == "w:commentReference") {
          comment_marks[std::string(element) + " " + node.attribute("w:id").value()].push_back(
              name);
          if (element == "w:commentRangeStart") ++range_starts[node.attribute("w:id").value()];
          if (element == "w:commentRangeEnd") ++range_ends[node.attribute("w:id").value()];
        } else if (element == "w:tbl") {
          if (!node.child("w:tr")) add("table", "a table without a row");
        } else if (element == "w:tr") {
          if (!node.child("w:tc")) add("table", "a row without a cell");
        } else if (element == "w:tc") {
          pugi::xml_node last;
          for (pugi::xml_node child : node.children()) {
            if (named(child, "w:p") || named(child, "w:tbl") || named(child, "w:sdt")) {
              last = child;
            }
          }
          if (!named(last, "w:p") && !named(last, "w:sdt")) {
            add("table", "a cell that does not end with a paragraph");
          }
        } else if (element == "w:sdt" && is_block_holder(level_holder(node))) {
          bool holds = false;
          for (pugi::xml_node child : node.child("w:sdtContent").children()) {
            holds = holds || named(child, "w:p") || named(child, "w:tbl") ||
                    named(child, "w:sdt") || named(child, "w:customXml");
          }
          if (!holds) add("sdt-content", "a block-level content control without a paragraph");
        } else if (element == "w:body") {
          int sections = 0;
          pugi::xml_node last;
          for (pugi::xml_node child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            last = child;
            if (named(child, "w:sectPr")) ++sections;
          }
          if (sections > 1 || (sections == 1 && !named(last, "w:sectPr"))) {
            add("sect-pr", "the body's own w:sectPr is not its last child alone");
          }
        }
        for (const char* attribute : {"w14:paraId", "w14:textId"}) {
          const pugi::xml_attribute id = node.attribute(attribute);
          if (!id) continue;
          const std::uint64_t value = std::strtoull(id.value(), nullptr, 16);
          const bool paragraph = std::strcmp(attribute, "w14:paraId") == 0;
          if (value >= 0x80000000 || (paragraph && value == 0)) {
            add("para-id", std::string(attribute) + " " + id.value() + " out of range");
          }
          if (paragraph && ++paragraph_ids[id.value()] == 2) {
            add("para-id", std::string("w14:paraId ") + id.value() + " is used more than once");
          }
        }
      });
      for (const auto& [id, count] : starts) {
        if (ends[id] != count) add("bookmark", "w:bookmarkStart " + id + " is not paired");
      }
      for (const auto& [id, count] : ends) {
        if (starts[id] != count) add("bookmark", "w:bookmarkEnd " + id + " is not paired");
      }
      for (const auto& [id, count] : range_starts) {
        if (range_ends[id] != count) add("comment", "w:commentRangeStart " + id + " is not paired");
      }
    }
  }
  const auto once = [&](const std::map<std::string, std::vector<std::string>>& uses,
                        const std::string& rule, const std::string& what) {
    for (const auto& [value, parts] : uses) {
      if (parts.size() > 1) {
        findings.push_back(rule + ": " + parts.front() + ": " + what + " " + value + " is used " +
                           std::to_string(parts.size()) + " times");
      }
    }
  };
  once(drawing_ids, "docpr-id", "wp:docPr id");
  once(bookmark_ids, "bookmark", "w:bookmarkStart id");
  once(bookmark_names, "bookmark", "bookmark name");
  once(control_ids, "sdt-id", "w:sdt id");
  once(note_references, "notes", "note reference");
  once(comment_marks, "comment", "comment mark");
  return findings;
}

}  // namespace morvane::testing
