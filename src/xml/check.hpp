#pragma once
// The strict well-formedness check: what a strict XML reader rejects, found without a tree.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// Where and why a text is not well-formed XML.
struct XmlProblem {
  std::size_t offset = 0;            // byte offset in the text
  std::size_t line = 1, column = 1;  // counted from 1; the column in characters
  std::string what;                  // such as "end tag w:p does not match w:r"
};

// Returns the first place where `text` is not well-formed XML as a strict reader sees it, or
// nothing. Stricter than the editing parser, which forgives what a word processor does not:
// unclosed elements at the end, undefined entities, characters XML forbids, repeated attributes.
std::optional<XmlProblem> strict_xml_problem(std::string_view text);

// Returns the problem written for a reader: "line 3, column 17: a repeated attribute w:val".
std::string describe(const XmlProblem& problem);

// Returns the described problem of `text`, or nothing if it is well-formed.
std::optional<std::string> strict_xml_error(std::string_view text);

}  // namespace morvane
