/*
 * Parses output-name patterns into literal, number and member pieces, and fills them in per record
 * to build file names. A member's text is refused when it could leave the output folder.
 * NameClaims keeps every name a batch produces in an open-addressing table whose slots point into
 * one byte string, so a repeated name is refused; a pattern that holds {n} and no member keeps
 * nothing.
 */
#include "cli/output_names.hpp"

#include <algorithm>
#include <functional>
#include <utility>

namespace morvane {
namespace {

// Returns whether the UTF-8 text holds a control character: C0, DEL, or C1 (U+0080 to U+009F,
// encoded as 0xC2 0x80 to 0xC2 0x9F).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    // Only the lead byte 0xC2 starts a C1 character; the bounds check keeps a trailing 0xC2 from
    // reading past the end.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

void append_literal(OutputPattern& pattern, char c) {
  // Consecutive literal characters merge into one piece, so "a{{b" yields the single literal
  // "a{b".
  if (pattern.pieces.empty() || pattern.pieces.back().kind != OutputPattern::Piece::Kind::literal) {
    pattern.pieces.push_back({OutputPattern::Piece::Kind::literal, {}});
  }
  pattern.pieces.back().text += c;
}

}  // namespace

bool OutputPattern::names_are_unique() const {
  bool numbered = false;
  for (const auto& piece : pieces) {
    // One member is enough to allow repeats; a pattern of literals only also returns false, since
    // every record then gets the same name.
    if (piece.kind == Piece::Kind::member) return false;
    numbered = numbered || piece.kind == Piece::Kind::number;
  }
  return numbered;
}

bool OutputPattern::names_records() const {
  for (const auto& piece : pieces) {
    if (piece.kind != Piece::Kind::literal) return true;
  }
  return false;
}

std::optional<std::string> OutputPattern::fixed_folder() const {
  std::size_t last = pieces.size();  // the last piece with a "/", which only literal text holds
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (pieces[i].kind == Piece::Kind::literal && pieces[i].text.find('/') != std::string::npos) {
      last = i;
    }
  }
  if (last == pieces.size()) return ".";
  std::string folder;
  for (std::size_t i = 0; i < last; ++i) {
    // A number or member before the last slash, as in "a/{n}/b", makes the folder differ per
    // record.
    if (pieces[i].kind != Piece::Kind::literal) return std::nullopt;
    folder += pieces[i].text;
  }
  // For "out/", {n}, ".docx", last is 0 and the folder is "out"; an empty result means the slash
  // was the first byte, so the folder is the root.
  folder += pieces[last].text.substr(0, pieces[last].text.rfind('/'));
  return folder.empty() ? "/" : folder;
}

OutputPatternParse parse_output_pattern(std::string_view text) {
  OutputPatternParse parsed;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Doubling is checked first, so "}}" is a literal brace and never reaches the unmatched "}"
    // error.
    const bool doubled = i + 1 < text.size() && text[i + 1] == c;
    if ((c == '{' || c == '}') && doubled) {
      append_literal(parsed.pattern, c);
      ++i;
      continue;
    }
    if (c == '}') {
      parsed.error = "a \"}\" without its \"{\" (write \"}}\" for a brace)";
      return parsed;
    }
    if (c != '{') {
      append_literal(parsed.pattern, c);
      continue;
    }
    // A "{" found before any "}" means a nested or unclosed name; both get the same message.
    const std::size_t close = text.find_first_of("{}", i + 1);
    if (close == std::string_view::npos || text[close] != '}') {
      parsed.error = "a \"{\" without its \"}\" (write \"{{\" for a brace)";
      return parsed;
    }
    const std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty()) {
      parsed.error = "\"{}\" names no member";
      return parsed;
    }
    using Kind = OutputPattern::Piece::Kind;
    // Only the exact name "n" means the record number; "{N}" names a member.
    parsed.pattern.pieces.push_back({name == "n" ? Kind::number : Kind::member, std::string(name)});
    i = close;
  }
  return parsed;
}

std::string_view name_piece_fault(std::string_view piece) {
  if (piece.empty()) return "is empty";
  if (piece.size() > MAX_NAME_PIECE) return "is longer than 200 bytes";
  if (piece == "." || piece == "..") return "is \".\" or \"..\"";
  if (piece.find_first_of("/\\") != std::string_view::npos) return "holds \"/\" or \"\\\"";
  if (holds_control_character(piece)) return "holds a control character";
  return {};
}

OutputName output_name(const OutputPattern& pattern, std::uint64_t number,
                       const JsonValue& record) {
  using Kind = OutputPattern::Piece::Kind;
  std::string path;
  for (const auto& piece : pattern.pieces) {
    if (piece.kind == Kind::literal) {
      path += piece.text;
      continue;
    }
    if (piece.kind == Kind::number) {
      path += std::to_string(number);
      continue;
    }
    const JsonValue& member = record[std::string_view(piece.text)];
    if (member.kind() != JsonKind::string && member.kind() != JsonKind::number) {
      return {{}, "{" + piece.text + "} is not a string or number member of the record"};
    }
    const std::string text = value_to_text(member);
    // Each member's text is checked as a piece on its own, so a value like "../x" is refused;
    // literal text is not checked here.
    if (const auto fault = name_piece_fault(text); !fault.empty()) {
      return {{}, "{" + piece.text + "} " + std::string(fault)};
    }
    path += text;
  }
  return {std::move(path), {}};
}

std::string_view NameClaims::name_at(std::uint64_t slot) const {
  // Slots hold one more than the offset so that 0 can mark a free slot; the four size bytes there
  // are read low byte first and count the flag byte too.
  const std::size_t at = static_cast<std::size_t>(slot - 1);
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    size |= static_cast<std::uint32_t>(static_cast<unsigned char>(names_[at + i])) << (8 * i);
  }
  return std::string_view(names_).substr(at + 4, size);
}

std::string NameClaims::literal_start(const OutputPattern& pattern) {
  std::string start;
  for (const OutputPattern::Piece& piece : pattern.pieces) {
    if (piece.kind != OutputPattern::Piece::Kind::literal) break;
    start += piece.text;
  }
  return start;
}

bool NameClaims::claim(std::string_view name) {
  if (!needed_) return true;
  // A name is kept without the start that the pattern gives every name, behind one byte that
  // tells whether it had that start.
  const char start = name.starts_with(prefix_) ? 's' : 'w';
  if (start == 's') name.remove_prefix(prefix_.size());
  // Growing before the table passes half full gives 1024 slots on the first claim and ensures the
  // probe loop always meets a free slot.
  if ((used_ + 1) * 2 > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash(name) & mask;; slot = (slot + 1) & mask) {
    if (slots_[slot] == 0) {
      slots_[slot] = names_.size() + 1;
      const auto size = static_cast<std::uint32_t>(name.size() + 1);
      for (int i = 0; i < 4; ++i) names_ += static_cast<char>(size >> (8 * i) & 0xFF);
      names_ += start;
      names_ += name;
      ++used_;
      return true;
    }
    const std::string_view kept = name_at(slots_[slot]);
    // The hash only locates candidates; equality is decided on the flag and the full kept bytes.
    if (kept.front() == start && kept.substr(1) == name) return false;
  }
}

void NameClaims::grow() {
  // The larger vector is swapped in and the old slots are reinserted; offsets into names_ are
  // unchanged, so only slot positions move.
  std::vector<std::uint64_t> old(slots_.empty() ? 1024 : slots_.size() * 2, 0);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t entry : old) {
    if (entry == 0) continue;
    // The hash skips the flag byte, matching the hash of the prefix-stripped name in claim.
    std::size_t slot = hash(name_at(entry).substr(1)) & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = entry;
  }
}

}  // namespace morvane
