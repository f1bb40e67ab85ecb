#pragma once
// The names of a batch's outputs: a pattern with the record's number and members put in.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace morvane {

// The longest text a record's member may put into a file name, in bytes.
inline constexpr std::size_t MAX_NAME_PIECE = 200;

// An output-name pattern: literal text, "{n}" for the record's number and "{member}" for a
// top-level string or number member of the record; "{{" and "}}" stand for "{" and "}".
struct OutputPattern {
  struct Piece {
    enum class Kind : unsigned char { literal, number, member } kind = Kind::literal;
    std::string text;  // the literal text, or the member's name
  };
  std::vector<Piece> pieces;

  // Returns whether no two records can get the same name: the pattern holds "{n}" and names no
  // member.
  bool names_are_unique() const;
  // Returns whether the names differ from record to record at all: the pattern holds "{n}" or a
  // "{member}".
  bool names_records() const;
  // Returns the folder that every name lies in, where the text before the pattern's last "/" is
  // literal: "." for a pattern without "/", "/" for "/out-{n}.docx"; nothing where a record's
  // number or member stands in it.
  std::optional<std::string> fixed_folder() const;
};

struct OutputPatternParse {
  OutputPattern pattern;
  std::string error;  // empty on success, else why the text is no pattern
  bool ok() const { return error.empty(); }
};

// Parses `text` as an output-name pattern. Errors: a "{" without its "}", a "}" without its "{",
// an empty or nested name.
[[nodiscard]] OutputPatternParse parse_output_pattern(std::string_view text);

// Returns why `piece` may not stand in a file name as one piece of it, or empty if it may: it is
// empty, longer than MAX_NAME_PIECE bytes, "." or "..", or holds "/", "\" or a control character
// (C0, DEL or C1). Such a piece could leave the output folder or hide what it names.
std::string_view name_piece_fault(std::string_view piece);

struct OutputName {
  std::string path;   // the name, when the record gives one
  std::string error;  // else why it gives none
  bool ok() const { return error.empty(); }
};

// Returns the output name of record number `number`, whose value is `record`: the pattern with
// "{n}" replaced by the number and each "{member}" by the member's text (a number as
// value_to_text writes it). Fails on a member that is missing or not a string or number, and on a
// piece that name_piece_fault refuses.
[[nodiscard]] OutputName output_name(const OutputPattern& pattern, std::uint64_t number,
                                     const JsonValue& record);

// The output names of a batch's records so far, so that no record writes over another's output.
// Names are compared whole (a hash only finds where to look): each is kept once, but for the
// literal start that the pattern gives every name, with its size and one byte (5 bytes) and a slot
// of 8 bytes in a table a quarter to half full. A pattern whose names are all
// unique (names_are_unique) keeps nothing.
class NameClaims {
 public:
  // `hash` places the names in the table (std::hash unless given; a test gives one that makes
  // every name meet every other).
  explicit NameClaims(const OutputPattern& pattern,
                      std::uint64_t (*hash)(std::string_view) = nullptr)
      : needed_(!pattern.names_are_unique()), prefix_(literal_start(pattern)), hash_(hash) {}
  // Claims `name` (a name that output_name gave for the pattern) for a record; returns false,
  // claiming nothing, if an earlier record claimed it.
  [[nodiscard]] bool claim(std::string_view name);

 private:
  void grow();
  std::string_view name_at(std::uint64_t slot) const;

  std::uint64_t hash(std::string_view name) const {
    return hash_ != nullptr ? hash_(name) : std::hash<std::string_view>{}(name);
  }

  // Returns the literal text that the pattern's names start with.
  static std::string literal_start(const OutputPattern& pattern);

  bool needed_;
  std::string prefix_;  // the literal text every name starts with: kept once, not per name
  std::uint64_t (*hash_)(std::string_view);
  // Each name claimed: its size (4 bytes), 's' where it had the start and kept the rest, or 'w'
  // where it was kept whole, and its bytes.
  std::string names_;
  std::vector<std::uint64_t> slots_;  // open addressing: 1 + where a name begins; 0 is free
  std::size_t used_ = 0;
};

}  // namespace morvane
