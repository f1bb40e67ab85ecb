#pragma once
// Byte-level markup scanning, shared by every step that reads XML without a tree: the rules for
// names, quotes, references and the ends of comments, CDATA sections, processing instructions,
// declarations and tags live here once.

#include <cstddef>
#include <string_view>

namespace morvane {

inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// ---- Characters ---------------------------------------------------------------------------------

constexpr bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
constexpr bool is_quote(char c) { return c == '"' || c == '\''; }
// A name starts with a letter, "_", ":" or any byte of a non-ASCII character.
constexpr bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
constexpr bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Returns the name at `from` (empty if none starts there).
std::string_view read_name(std::string_view text, std::size_t from);

// Returns whether XML allows the character `code` in a document.
bool is_xml_character(char32_t code);

// Returns whether `text` holds a character that XML does not allow anywhere: a control character
// other than tab, line feed and carriage return, or U+FFFE or U+FFFF.
bool has_forbidden_character(std::string_view text);

// Returns the length of the forbidden character at `text[at]`, or 0 if it is allowed.
std::size_t forbidden_character_at(std::string_view text, std::size_t at);

// ---- References ---------------------------------------------------------------------------------

// A character reference "&#...;" or "&#x...;". `none`: no ";" ends it before the end of its text
// (a "<", ">", "&", quote or NUL comes first), so readers keep it as literal text; `allowed`: it
// names a character XML allows; `forbidden`: its digits cannot be read, or it names a character
// XML does not allow (a control character, a surrogate, U+FFFE, U+FFFF, past U+10FFFF).
enum class ReferenceKind { none, allowed, forbidden };

struct CharacterReference {
  ReferenceKind kind;
  std::size_t end;  // one past the ";"; for `none`, the position after "&#"
};

// Reads the character reference whose "&#" stands at `amp`.
CharacterReference scan_character_reference(std::string_view text, std::size_t amp);

// Returns the length of the reference at `text[0]` == "&": one of the five predefined entities or
// an allowed character reference; 0 if it is neither.
std::size_t reference_length(std::string_view text);

// ---- Constructs ---------------------------------------------------------------------------------

enum class MarkupKind { tag, comment, cdata, instruction, declaration };

// Returns the kind of the construct that the "<" at `text[at]` opens.
MarkupKind markup_kind(std::string_view text, std::size_t at);

// Returns the position after the construct that the "<" at `text[at]` opens, or npos if the text
// ends first: a comment at its "-->", a CDATA section at "]]>", a processing instruction at "?>",
// a declaration at the ">" that closes it (nested "<" ">" pairs counted, quoted values skipped),
// a tag at its first ">" outside quotes.
std::size_t markup_end(std::string_view text, std::size_t at);

// Returns whether `text` holds a "<!" declaration other than a comment or a CDATA section, such as
// a document type declaration.
bool holds_declaration(std::string_view text);

// Returns whether `text` holds a comment, a CDATA section or a declaration ("<!" constructs, whose
// text is read by rules of their own): a value put into one, or a line break taken out of it, can
// end it early or break its rules ("--" in a comment).
bool holds_comment_cdata_or_declaration(std::string_view text);

// Returns the name of the first element of `text`, past the XML declaration, comments, processing
// instructions, a document type declaration and white space; empty if there is none.
std::string_view first_element_name(std::string_view text);

// Follows a text as markup, forwards only, to tell what a position lies in. Jumps from one
// character that changes the state to the next, so a pass over a whole part stays linear.
class MarkupCursor {
 public:
  explicit MarkupCursor(std::string_view text) : text_(text) {}

  enum class State { content, tag, quoted, comment, cdata, target, instruction };

  // Returns what `at` lies in. `at` must not be less than at the call before.
  State state_at(std::size_t at);

 private:
  void skip_past(std::string_view what, std::size_t limit, State next);
  void step(std::size_t limit);

  std::string_view text_;
  std::size_t position_ = 0;
  State state_ = State::content;
  char quote_ = 0;
};

}  // namespace morvane
