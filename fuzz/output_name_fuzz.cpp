// Output-name patterns and records on any bytes: the first line is the pattern, the rest one
// record. A pattern parses or is refused with a known text; a parsed pattern written back (braces
// doubled) parses to the same pieces; and a name is the pattern with each piece put in, where every
// member's piece is a plain file-name piece: no folder can be left or named through a record.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.hpp"
#include "cli/output_names.hpp"
#include "fuzz_check.hpp"
#include "json/json.hpp"

namespace {

using morvane::OutputPattern;
using morvane::fuzzing::expect;
using Kind = OutputPattern::Piece::Kind;

bool is_known_error(std::string_view error) {
  return error == "a \"{\" without its \"}\" (write \"{{\" for a brace)" ||
         error == "a \"}\" without its \"{\" (write \"}}\" for a brace)" ||
         error == "\"{}\" names no member";
}

// Returns `pattern` written as text again, braces of literals doubled.
std::string written(const OutputPattern& pattern) {
  std::string text;
  for (const auto& piece : pattern.pieces) {
    if (piece.kind != Kind::literal) {
      text += "{" + piece.text + "}";
      continue;
    }
    for (const char c : piece.text) {
      text += c;
      if (c == '{' || c == '}') text += c;
    }
  }
  return text;
}

bool same_pieces(const OutputPattern& a, const OutputPattern& b) {
  if (a.pieces.size() != b.pieces.size()) return false;
  for (std::size_t i = 0; i < a.pieces.size(); ++i) {
    if (a.pieces[i].kind != b.pieces[i].kind || a.pieces[i].text != b.pieces[i].text) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  const std::string_view pattern_text = input.substr(0, line_end);
  const std::string_view record_text =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);

  const morvane::OutputPatternParse parsed = morvane::parse_output_pattern(pattern_text);
  if (!parsed.ok()) {
    expect(is_known_error(parsed.error), "a refused pattern has a known text", parsed.error);
    return 0;
  }
  const OutputPattern& pattern = parsed.pattern;
  const morvane::OutputPatternParse again = morvane::parse_output_pattern(written(pattern));
  expect(again.ok() && same_pieces(again.pattern, pattern), "a pattern written back is the same",
         written(pattern));

  if (!morvane::is_valid_utf8(record_text)) return 0;
  const morvane::JsonParseResult record = morvane::parse_json(record_text);
  if (!record.ok()) return 0;
  const morvane::OutputName name = morvane::output_name(pattern, 7, record.value);
  if (!name.ok()) {
    expect(name.path.empty(), "a refused name has no path");
    return 0;
  }
  // Walk the name along the pattern: literals as written, the number as 7, and each member's
  // text, which must be a plain piece.
  std::string_view rest = name.path;
  for (const auto& piece : pattern.pieces) {
    std::string expected = piece.text;
    if (piece.kind == Kind::number) expected = "7";
    if (piece.kind == Kind::member) {
      expected = morvane::value_to_text(record.value[std::string_view(piece.text)]);
      expect(morvane::name_piece_fault(expected).empty(), "a member's piece is plain", expected);
      expect(expected.find_first_of("/\\") == std::string::npos, "no folder in a piece", expected);
    }
    expect(rest.starts_with(expected), "the name follows the pattern", name.path);
    rest.remove_prefix(expected.size());
  }
  expect(rest.empty(), "the name ends with the pattern", name.path);
  return 0;
}
