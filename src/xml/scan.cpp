/*
 * Scans XML as bytes, without building a tree: it checks names and characters, reads entity and
 * character references, and finds the kind and end of each construct that a "<" opens. The free
 * functions keep no state. MarkupCursor keeps its position, state and open quote across calls. It
 * never moves backwards, so callers must query it at positions that do not decrease.
 */
#include "xml/scan.hpp"

#include <algorithm>
#include <cstdint>

#include "base/edit.hpp"

namespace morvane {
namespace {

constexpr std::string_view COMMENT_OPEN = "<!--", COMMENT_CLOSE = "-->";
constexpr std::string_view CDATA_OPEN = "<![CDATA[", CDATA_CLOSE = "]]>";
constexpr std::string_view INSTRUCTION_OPEN = "<?", INSTRUCTION_CLOSE = "?>";

// U+FFFE and U+FFFF, the two characters outside the control range that XML does not allow.
constexpr std::string_view NON_CHARACTER_PREFIX = "\xEF\xBF";

// Gives -1 for anything that is not a digit in `base`, so "a" is rejected in base 10 and accepted
// as 10 in base 16.
int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Returns the position after `terminator`, searched from `from`, or npos.
std::size_t end_after(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t found = text.find(terminator, from);
  return found == std::string_view::npos ? found : found + terminator.size();
}

// Starts at the "<" of "<!", so depth reaches 1 at once. In "<!DOCTYPE a [<!ENTITY e 'x>'>]>", the
// inner "<" raises depth to 2, the quoted ">" is ignored, the next ">" lowers it to 1, and the
// last ">" returns.
std::size_t declaration_end(std::string_view text, std::size_t at) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>' && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The scan starts past the "<", and a ">" inside quotes does not end the tag: <a b=">"> ends after
// its final ">".
std::size_t tag_end(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

// ---- Characters ---------------------------------------------------------------------------------

std::string_view read_name(std::string_view text, std::size_t from) {
  // A name must begin with a name-start character, so "1a" gives an empty name even though "1" may
  // appear later in a name.
  if (from >= text.size() || !is_name_start(text[from])) return {};
  std::size_t end = from;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return text.substr(from, end - from);
}

// The gaps in these ranges leave out the surrogates D800–DFFF, FFFE and FFFF: 0xD800 gives false.
bool is_xml_character(char32_t code) {
  return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
         (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

std::size_t forbidden_character_at(std::string_view text, std::size_t at) {
  const auto byte = static_cast<unsigned char>(text[at]);
  // Each disallowed control character is a single byte.
  if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return 1;
  // The UTF-8 forms of U+FFFE and U+FFFF are EF BF BE and EF BF BF. The mask with 0xFE accepts
  // both third bytes, and the bounds check comes before reading the third byte.
  if (byte == 0xEF && text.substr(at, 2) == NON_CHARACTER_PREFIX && at + 2 < text.size() &&
      (static_cast<unsigned char>(text[at + 2]) & 0xFE) == 0xBE) {
    return 3;
  }
  return 0;
}

bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (forbidden_character_at(text, i) != 0) return true;
  }
  return false;
}

// ---- References ---------------------------------------------------------------------------------

CharacterReference scan_character_reference(std::string_view text, std::size_t amp) {
  // The caller must have "&#" at `amp`; the digits start right after it.
  const std::size_t digits_start = amp + 2;
  std::size_t semicolon = digits_start;
  // The loop looks for the ";". If the text ends first, or a delimiter that cannot sit inside a
  // reference comes first, the result is `none`.
  for (;; ++semicolon) {
    if (semicolon == text.size()) return {ReferenceKind::none, digits_start};
    const char c = text[semicolon];
    if (c == ';') break;
    if (c == '<' || c == '>' || c == '&' || c == '\0' || is_quote(c)) {
      return {ReferenceKind::none, digits_start};
    }
  }
  // From here on, every failure ends past the ";", so a caller skips the whole bad reference.
  const CharacterReference forbidden{ReferenceKind::forbidden, semicolon + 1};
  std::string_view digits = text.substr(digits_start, semicolon - digits_start);
  unsigned base = 10;
  // Only a lowercase "x" selects hex, so "&#X41;" reads "X" as a bad digit and is `forbidden`.
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return forbidden;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return forbidden;
    // Clamping at 0x110000 keeps value*base within 32 bits, and no digit can undo it.
    // "&#99999999999;" therefore saturates to 0x110000, which is_xml_character rejects.
    value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(digit), 0x110000);
  }
  // "&#65;" is allowed and ends after its ";", while "&#0;" is forbidden.
  if (!is_xml_character(value)) return forbidden;
  return {ReferenceKind::allowed, semicolon + 1};
}

std::size_t reference_length(std::string_view text) {
  // Only exact prefixes count: "&amp;x" gives 5, and "&ampx" falls through to 0.
  for (const std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    if (text.starts_with(entity)) return entity.size();
  }
  if (!text.starts_with("&#")) return 0;
  const CharacterReference reference = scan_character_reference(text, 0);
  // With `amp` at 0, the end position equals the length: "&#x41;" gives 6.
  return reference.kind == ReferenceKind::allowed ? reference.end : 0;
}

// ---- Constructs ---------------------------------------------------------------------------------

MarkupKind markup_kind(std::string_view text, std::size_t at) {
  // Comments and CDATA both begin with "<!", so they are tested before the general declaration
  // case. Anything else, including "</", counts as a tag.
  const std::string_view rest = text.substr(at);
  if (rest.starts_with(COMMENT_OPEN)) return MarkupKind::comment;
  if (rest.starts_with(CDATA_OPEN)) return MarkupKind::cdata;
  if (rest.starts_with(INSTRUCTION_OPEN)) return MarkupKind::instruction;
  if (rest.starts_with("<!")) return MarkupKind::declaration;
  return MarkupKind::tag;
}

std::size_t markup_end(std::string_view text, std::size_t at) {
  switch (markup_kind(text, at)) {
    case MarkupKind::comment:
      return end_after(text, at + COMMENT_OPEN.size(), COMMENT_CLOSE);
    case MarkupKind::cdata:
      return end_after(text, at + CDATA_OPEN.size(), CDATA_CLOSE);
    case MarkupKind::instruction:
      return end_after(text, at + INSTRUCTION_OPEN.size(), INSTRUCTION_CLOSE);
    case MarkupKind::declaration:
      return declaration_end(text, at);
    case MarkupKind::tag:
      break;
  }
  return tag_end(text, at);
}

bool holds_declaration(std::string_view text) {
  // Comments and CDATA sections also begin with "<!", so each hit is classified before it counts.
  for (std::size_t at = text.find("<!"); at != std::string_view::npos;
       at = text.find("<!", at + 2)) {
    if (markup_kind(text, at) == MarkupKind::declaration) return true;
  }
  return false;
}

bool holds_comment_cdata_or_declaration(std::string_view text) {
  return find_in(text, "<!") != std::string_view::npos;
}

std::string_view first_element_name(std::string_view text) {
  // After a construct that is not a tag, the search resumes from markup_end, which skips whatever
  // the construct holds. A construct with no end gives an empty name.
  for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
    if (markup_kind(text, at) == MarkupKind::tag) {
      // A closing tag that comes first also gives an empty name: "</a><b>" gives "".
      return at + 1 < text.size() && text[at + 1] == '/' ? std::string_view()
                                                         : read_name(text, at + 1);
    }
    at = markup_end(text, at);
    if (at == std::string_view::npos) return {};
  }
  return {};
}

// ---- Cursor -------------------------------------------------------------------------------------

MarkupCursor::State MarkupCursor::state_at(std::size_t at) {
  while (position_ < at) step(at);
  return state_;
}

// Moves to just after the next `what` found before `limit`, in `next` state; else to `limit`.
void MarkupCursor::skip_past(std::string_view what, std::size_t limit, State next) {
  // Searching only the text before `limit` keeps the cursor from moving past the position asked
  // about.
  const std::size_t found = text_.substr(0, limit).find(what, position_);
  if (found == std::string_view::npos) {
    position_ = limit;
    return;
  }
  position_ = found + what.size();
  state_ = next;
}

void MarkupCursor::step(std::size_t limit) {
  const std::string_view before = text_.substr(0, limit);
  switch (state_) {
    case State::content: {
      // In content, the cursor jumps straight to the next "<" and enters the state for that
      // construct, just past its opening delimiter. A declaration is followed like a tag, so its
      // first unquoted ">" returns the cursor to content.
      const std::size_t open = before.find('<', position_);
      if (open == std::string_view::npos) {
        position_ = limit;
        return;
      }
      switch (markup_kind(text_, open)) {
        case MarkupKind::comment:
          state_ = State::comment, position_ = open + COMMENT_OPEN.size();
          return;
        case MarkupKind::cdata:
          state_ = State::cdata, position_ = open + CDATA_OPEN.size();
          return;
        case MarkupKind::instruction:
          state_ = State::target, position_ = open + INSTRUCTION_OPEN.size();
          return;
        case MarkupKind::declaration:
        case MarkupKind::tag:
          state_ = State::tag, position_ = open + 1;
          return;
      }
      return;
    }
    case State::tag: {
      // Inside a tag, only quotes and ">" change the state. The opening quote is remembered, so
      // the other kind of quote inside a value stays literal.
      const std::size_t stop = before.find_first_of("\"'>", position_);
      if (stop == std::string_view::npos) {
        position_ = limit;
        return;
      }
      position_ = stop + 1;
      if (text_[stop] == '>') {
        state_ = State::content;
      } else {
        state_ = State::quoted, quote_ = text_[stop];
      }
      return;
    }
    case State::quoted:
      return skip_past(std::string_view(&quote_, 1), limit, State::tag);
    case State::comment:
      return skip_past(COMMENT_CLOSE, limit, State::content);
    case State::cdata:
      return skip_past(CDATA_CLOSE, limit, State::content);
    case State::target: {
      // The processing-instruction target ends at white space or "?". The cursor stops on that
      // character rather than past it, so in "<?xml?>" the "?>" right after the name is still
      // found.
      const std::size_t stop = before.find_first_of(" \t\r\n?", position_);
      if (stop == std::string_view::npos) {
        position_ = limit;
        return;
      }
      state_ = State::instruction, position_ = stop;
      return;
    }
    case State::instruction:
      return skip_past(INSTRUCTION_CLOSE, limit, State::content);
  }
}

}  // namespace morvane
