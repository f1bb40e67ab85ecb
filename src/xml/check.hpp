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
// unclosed elements at the end, undefined entities, characters XML forbids, repeated attributes,
// prefixes that no namespace declaration in scope binds.
std::optional<XmlProblem> strict_xml_problem(std::string_view text);

// Returns the first problem of an XML part's `bytes` read as a reader reads them: in UTF-16 where a
// byte order mark (or a first "<" written in UTF-16) says so, else in UTF-8. Bytes that are not
// valid in that encoding are a problem, and so is a declaration of UTF-16 in a part that is not,
// or of another encoding than these two in a part that holds a byte outside ASCII. Problems of a
// UTF-16 part are placed in its text as UTF-8. `valid_utf8`: the bytes are known to be UTF-8.
std::optional<XmlProblem> strict_part_problem(std::string_view bytes, bool valid_utf8 = false);

// Returns the problem written for a reader: "line 3, column 17: a repeated attribute w:val".
std::string describe(const XmlProblem& problem);

// Returns the described problem of `text`, or nothing if it is well-formed.
std::optional<std::string> strict_xml_error(std::string_view text);

}  // namespace morvane
