#include "xml/check.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// Parts run to tens of megabytes and every part is checked once per fill, so the check is written
// for speed: text runs are skipped sixteen bytes at a time, and characters are classified by
// table.
enum : unsigned char {
  NAME_START = 1,
  NAME_CHAR = 2,
  SPACE = 4,
  TEXT_STOP = 8,    // ends a run of plain text: < & ] a control character, a U+FFFx lead byte
  VALUE_STOP = 16,  // ends a run of a plain attribute value: < & a control character, U+FFFx
  DOUBLE_QUOTE = 32,
  SINGLE_QUOTE = 64
};

constexpr std::array<unsigned char, 256> CLASSES = [] {
  std::array<unsigned char, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    const auto b = static_cast<char>(c);
    unsigned char bits = 0;
    if (is_name_start(b)) bits |= NAME_START;
    if (is_name_char(b)) bits |= NAME_CHAR;
    if (is_xml_space(b)) bits |= SPACE;
    const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
    if (control || c == '<' || c == '&' || c == 0xEF) bits |= TEXT_STOP | VALUE_STOP;
    if (c == ']') bits |= TEXT_STOP;
    if (c == '"') bits |= DOUBLE_QUOTE;
    if (c == '\'') bits |= SINGLE_QUOTE;
    classes[static_cast<std::size_t>(c)] = bits;
  }
  return classes;
}();

bool has(char c, unsigned char bits) {
  return (CLASSES[static_cast<unsigned char>(c)] & bits) != 0;
}

// Compares two names. Names are a few bytes long: a loop costs less than a call to memcmp.
bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// A name as a tag holds it, with where its first colon stands, read once.
struct Name {
  std::string_view text;
  std::size_t colon = std::string_view::npos;  // of the first colon, or npos
  bool colons = false;                         // more than one colon
  std::string_view prefix() const { return text.substr(0, colon); }
};

// Returns the position of the first byte at or after `at` that ends a run of plain text.
std::size_t skip_plain_text(std::string_view text, std::size_t at) {
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), amp = _mm_set1_epi8('&'), bracket = _mm_set1_epi8(']');
  const __m128i lead = _mm_set1_epi8(static_cast<char>(0xEF)), low = _mm_set1_epi8(0x1F);
  const __m128i tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
  while (at + 16 <= text.size()) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i control =
        _mm_andnot_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)),
                                      _mm_cmpeq_epi8(v, cr)),
                         _mm_cmpeq_epi8(_mm_min_epu8(v, low), v));
    const __m128i stops = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, amp)),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, bracket), _mm_cmpeq_epi8(v, lead)), control));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(stops));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (at < text.size() && !has(text[at], TEXT_STOP)) ++at;
  return at;
}

// One pass over a text; each construct has its own reader, which moves `i_` past it or records
// what is wrong and where.
class StrictChecker {
 public:
  explicit StrictChecker(std::string_view text)
      : text_(text), i_(text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0) {}

  std::optional<XmlProblem> check() {
    while (i_ < text_.size() && !failed_) {
      if (text_[i_] == '<') {
        markup();
        continue;
      }
      if (!open_.empty()) {
        i_ = skip_plain_text(text_, i_);
        if (i_ >= text_.size()) break;
      }
      const char c = text_[i_];
      if (c == '<') {
        markup();
      } else if (c == '&') {
        reference_in_text();
      } else {
        character_in_text();
      }
    }
    if (!failed_ && !open_.empty()) {
      fail(text_.size(), "element " + std::string(open_.back()) + " is not closed");
    }
    if (!failed_ && !root_seen_) fail(text_.size(), "no root element");
    if (!failed_) return std::nullopt;
    return problem_;
  }

 private:
  void fail(std::size_t at, std::string what) {
    failed_ = true;
    problem_.offset = at;
    problem_.what = std::move(what);
  }

  // Fails if a character XML does not allow stands at `at`; returns whether one does.
  bool forbidden_character(std::size_t at) {
    if (forbidden_character_at(text_, at) == 0) return false;
    const auto byte = static_cast<unsigned char>(text_[at]);
    fail(at, byte < 0x20 ? "a control character XML does not allow"
                         : "a non-character XML does not allow");
    return true;
  }

  void reference_in_text() {
    const std::size_t length = reference_length(text_.substr(i_));
    if (length == 0) return fail(i_, "an undefined entity or invalid character reference");
    if (open_.empty()) return fail(i_, "a reference outside the root element");
    i_ += length;
  }

  void character_in_text() {
    const char c = text_[i_];
    if (forbidden_character(i_)) return;
    if (open_.empty() && !is_xml_space(c)) return fail(i_, "text outside the root element");
    if (c == ']' && text_.substr(i_).starts_with("]]>")) return fail(i_ + 2, "\"]]>\" in text");
    ++i_;
  }

  void markup() {
    const char next = i_ + 1 < text_.size() ? text_[i_ + 1] : '\0';
    if (next == '/') return end_tag();
    if (next != '!' && next != '?') return start_tag();
    const MarkupKind kind = markup_kind(text_, i_);
    switch (kind) {
      case MarkupKind::comment:
        return comment();
      case MarkupKind::cdata:
        return cdata();
      case MarkupKind::instruction:
        return instruction();
      case MarkupKind::declaration:
        return declaration();
      case MarkupKind::tag:
        return text_[i_ + 1] == '/' ? end_tag() : start_tag();
    }
  }

  // A processing instruction: a target name, then white space or its end. A target "xml" (in any
  // case) is a declaration, which no element may hold.
  void instruction() {
    const std::size_t end = markup_end(text_, i_);
    if (end == std::string_view::npos) return fail(i_, "an unterminated processing instruction");
    const std::string_view target = name_at(i_ + 2);
    if (target.empty()) return fail(i_ + 2, "a processing instruction without a target");
    const std::size_t after = i_ + 2 + target.size();
    if (after + 2 != end && !is_xml_space(text_[after])) {
      return fail(after, "a malformed processing instruction");
    }
    const auto lower = [](char c) { return static_cast<char>(c | 0x20); };
    if (target.size() == 3 && lower(target[0]) == 'x' && lower(target[1]) == 'm' &&
        lower(target[2]) == 'l' && !open_.empty()) {
      return fail(i_, "a declaration inside an element");
    }
    i_ = end;
  }

  // A comment may not hold "--", nor end with "-" ("--->"): strict readers refuse both.
  void comment() {
    const std::size_t end = markup_end(text_, i_);
    if (end == std::string_view::npos) return fail(i_, "an unterminated comment");
    const std::string_view body = text_.substr(i_ + 4, end - 3 - (i_ + 4));
    const std::size_t dashes = body.find("--");
    if (dashes != std::string_view::npos) return fail(i_ + 4 + dashes, "\"--\" in a comment");
    if (body.ends_with('-')) return fail(end - 4, "a comment ending with \"-\"");
    i_ = end;
  }

  void cdata() {
    if (open_.empty()) return fail(i_, "CDATA outside the root element");
    const std::size_t end = markup_end(text_, i_);
    if (end == std::string_view::npos) return fail(i_, "an unterminated CDATA section");
    for (std::size_t j = i_ + 9; j + 3 < end; ++j) {
      if (forbidden_character(j)) return;
    }
    i_ = end;
  }

  void declaration() {
    if (root_seen_ || !open_.empty()) return fail(i_, "a declaration inside the document");
    const std::size_t end = markup_end(text_, i_);
    if (end == std::string_view::npos) return fail(i_, "an unterminated declaration");
    i_ = end;
  }

  std::string_view name_at(std::size_t at) const { return read_name(at).text; }

  Name read_name(std::size_t at) const {
    Name name;
    if (at >= text_.size() || !has(text_[at], NAME_START)) return name;
    if (text_[at] == ':') name.colon = 0;
    std::size_t end = at + 1;
    for (; end < text_.size() && has(text_[end], NAME_CHAR); ++end) {
      if (text_[end] != ':') continue;
      if (name.colon == std::string_view::npos) {
        name.colon = end - at;
      } else {
        name.colons = true;
      }
    }
    name.text = text_.substr(at, end - at);
    return name;
  }

  std::size_t after_space(std::size_t at) const {
    while (at < text_.size() && has(text_[at], SPACE)) ++at;
    return at;
  }

  void end_tag() {
    // Most end tags close the element that is open: its name is compared, not read again.
    if (!open_.empty()) {
      const std::string_view open = open_.back();
      const std::size_t after = i_ + 2 + open.size();
      if (after < text_.size() && same(text_.substr(i_ + 2, open.size()), open) &&
          !has(text_[after], NAME_CHAR)) {
        const std::size_t j = after_space(after);
        if (j < text_.size() && text_[j] == '>') return close_element(j);
      }
    }
    const std::string_view name = name_at(i_ + 2);
    const std::size_t j = after_space(i_ + 2 + name.size());
    if (name.empty() || j >= text_.size() || text_[j] != '>') {
      return fail(i_, "a malformed end tag");
    }
    if (open_.empty() || !same(open_.back(), name)) {
      std::string what = "end tag ";
      what.append(name).append(" does not match");
      if (!open_.empty()) what.append(" ").append(open_.back());
      return fail(i_, std::move(what));
    }
    close_element(j);
  }

  // Closes the open element whose end tag ends at `end` (its ">").
  void close_element(std::size_t end) {
    open_.pop_back();
    unbind_deeper_than(open_.size());
    if (open_.empty()) root_seen_ = true;
    i_ = end + 1;
  }

  void start_tag() {
    const Name tag = read_name(i_ + 1);
    const std::string_view name = tag.text;
    if (name.empty()) return fail(i_, "a malformed start tag");
    if (open_.empty() && root_seen_) return fail(i_, "a second root element");
    attributes_.clear();
    // Cleared, a set keeps its buckets and clearing walks them all: after a tag of many attributes
    // every later tag would pay for them. A fresh set costs nothing until a tag needs it.
    if (!repeated_.empty()) repeated_ = std::unordered_set<std::string_view>();
    std::size_t j = i_ + 1 + name.size();
    unbound_.clear();
    bool empty = false;
    for (;;) {
      const std::size_t before_space = j;
      j = after_space(j);
      if (j >= text_.size()) return fail(i_, "an unterminated start tag");
      if (text_[j] == '>') break;
      if (text_[j] == '/' && j + 1 < text_.size() && text_[j + 1] == '>') {
        ++j;
        empty = true;
        break;
      }
      if (j == before_space) return fail(j, "attributes without space between them");
      if (!attribute(j)) return;
    }
    // The tag's own declarations count for its name and attributes, wherever they stand in it.
    if (!prefix_bound(i_ + 1, tag)) return;
    for (const auto& [at, attribute] : unbound_) {
      if (!prefix_bound(at, attribute)) return;
    }
    if (!empty) {
      open_.push_back(name);
    } else {
      unbind_deeper_than(open_.size());
      if (open_.empty()) root_seen_ = true;
    }
    i_ = j + 1;
  }

  // ---- Namespaces: every prefix of an element or attribute name is declared where it is used.

  // Returns whether the prefix of `name` (at `at`) is declared; fails there if not. A name without
  // a colon needs no declaration, nor one of the "xml" prefix.
  bool prefix_bound(std::size_t at, const Name& name) {
    if (name.colon == std::string_view::npos) return true;
    // Most names in a row share the prefix just found declared.
    if (last_generation_ == generation_ && !name.colons && name.colon + 1 < name.text.size() &&
        same(name.prefix(), last_prefix_)) {
      return true;
    }
    return prefix_bound_slowly(at, name);
  }

  bool prefix_bound_slowly(std::size_t at, const Name& name) {
    const std::string_view prefix = name.prefix();
    if (name.colons || prefix.empty() || name.colon + 1 == name.text.size()) {
      fail(at, "a name with a misplaced colon " + std::string(name.text));
      return false;
    }
    if (is_declared(prefix)) {
      last_prefix_ = prefix;
      last_generation_ = generation_;
      return true;
    }
    fail(at, "the prefix " + std::string(prefix) + " of " + std::string(name.text) +
                 " is not declared");
    return false;
  }

  // Parts use a few prefixes for thousands of names: the last answer for a prefix stands until a
  // declaration comes or goes.
  bool is_declared(std::string_view prefix) {
    if (same(prefix, "xml")) return true;
    Remembered& slot = remembered_[(static_cast<unsigned char>(prefix.front()) * 31u +
                                    static_cast<unsigned char>(prefix.back()) + prefix.size()) %
                                   remembered_.size()];
    if (slot.generation == generation_ && same(slot.prefix, prefix)) return true;
    for (auto binding = bindings_.rbegin(); binding != bindings_.rend(); ++binding) {
      if (!same(binding->prefix, prefix)) continue;
      slot = {prefix, generation_};
      return true;
    }
    return false;
  }

  // Records a declaration made by the tag being read; it holds until that element ends.
  bool declare(std::size_t at, std::string_view name, bool empty_value) {
    if (name.size() == 5) return true;  // the default namespace, which names need no prefix for
    const std::string_view prefix = name.substr(6);
    if (prefix.find(':') != std::string_view::npos || prefix.empty()) {
      fail(at, "a malformed namespace declaration " + std::string(name));
      return false;
    }
    if (empty_value) {
      fail(at, "the prefix " + std::string(prefix) + " is declared without a namespace");
      return false;
    }
    bindings_.push_back({prefix, open_.size() + 1});
    ++generation_;
    return true;
  }

  void unbind_deeper_than(std::size_t depth) {
    if (bindings_.empty() || bindings_.back().depth <= depth) return;
    while (!bindings_.empty() && bindings_.back().depth > depth) bindings_.pop_back();
    ++generation_;
  }

  // Returns whether `name` is new among the attributes of the tag being read. Most tags have a
  // few attributes, compared one by one; a tag with many gets a set, so that a tag of thousands
  // of attributes costs no more than their number.
  bool first_of_its_name(std::string_view name) {
    constexpr std::size_t SET_FROM = 16;
    if (attributes_.size() < SET_FROM) {
      for (const std::string_view seen : attributes_) {
        if (same(seen, name)) return false;
      }
      attributes_.push_back(name);
      if (attributes_.size() == SET_FROM) repeated_.insert(attributes_.begin(), attributes_.end());
      return true;
    }
    return repeated_.insert(name).second;
  }

  // Reads one attribute at `j`, moving `j` past its closing quote; returns false on a problem.
  bool attribute(std::size_t& j) {
    const std::size_t name_start = j;
    const Name attribute_name = read_name(j);
    const std::string_view name = attribute_name.text;
    if (name.empty()) return fail(j, "a malformed attribute"), false;
    if (!first_of_its_name(name))
      return fail(j, "a repeated attribute " + std::string(name)), false;
    j = after_space(j + name.size());
    if (j >= text_.size() || text_[j] != '=') return fail(j, "an attribute without a value"), false;
    j = after_space(j + 1);
    if (j >= text_.size() || !is_quote(text_[j])) {
      return fail(j, "an unquoted attribute value"), false;
    }
    const std::size_t value_start = j;
    const unsigned char stop = VALUE_STOP | (text_[j] == '"' ? DOUBLE_QUOTE : SINGLE_QUOTE);
    const char quote = text_[j++];
    for (;; ++j) {
      while (j < text_.size() && !has(text_[j], stop)) ++j;
      if (j >= text_.size()) return fail(text_.size(), "an unterminated attribute value"), false;
      const char c = text_[j];
      if (c == quote) break;
      if (c == '<') return fail(j, "\"<\" in an attribute value"), false;
      if (c == '&') {
        const std::size_t length = reference_length(text_.substr(j));
        if (length == 0) {
          return fail(j, "an undefined entity or invalid character reference"), false;
        }
        j += length - 1;
        continue;
      }
      if (forbidden_character(j)) return false;
    }
    ++j;
    const std::size_t colon = attribute_name.colon;
    if ((name.size() == 5 || colon == 5) && name.starts_with("xmlns")) {
      return declare(name_start, name, j == value_start + 2);
    }
    // A declaration later in the tag may bind the prefix: looked at once the tag is read.
    if (colon != std::string_view::npos && !(colon == 3 && name.starts_with("xml:"))) {
      unbound_.emplace_back(name_start, attribute_name);
    }
    return true;
  }

  std::string_view text_;
  std::size_t i_;
  std::vector<std::string_view> open_;
  std::vector<std::string_view> attributes_;       // of the start tag being read
  std::unordered_set<std::string_view> repeated_;  // the same, for a tag with many
  struct Binding {
    std::string_view prefix;
    std::size_t depth;  // of the element that declares it
  };
  struct Remembered {
    std::string_view prefix;
    std::uint64_t generation = 0;
  };
  std::vector<Binding> bindings_;               // in scope, innermost last
  std::uint64_t generation_ = 1;                // changes whenever `bindings_` does
  std::array<Remembered, 16> remembered_ = {};  // prefixes found declared, by a hash of their bytes
  std::string_view last_prefix_;                // the last of them
  std::uint64_t last_generation_ = 0;
  std::vector<std::pair<std::size_t, Name>> unbound_;  // prefixed attributes of the tag being read
  bool root_seen_ = false;
  bool failed_ = false;
  XmlProblem problem_;
};

// Fills in the line and column of `problem` from its offset.
void locate(std::string_view text, XmlProblem& problem) {
  const std::string_view before = text.substr(0, std::min(problem.offset, text.size()));
  std::size_t line_start = 0;
  problem.line = 1;
  for (std::size_t at = before.find('\n'); at != std::string_view::npos;
       at = before.find('\n', at + 1)) {
    ++problem.line;
    line_start = at + 1;
  }
  problem.column = 1;
  for (std::size_t at = line_start; at < before.size();) {
    const std::size_t length = utf8_character_length(before, at);
    at += length == 0 ? 1 : length;
    ++problem.column;
  }
}

// ---- Encodings ----------------------------------------------------------------------------------

// Returns the position of the first byte at or after `from` that is not part of a well-formed
// UTF-8 character, or npos.
std::size_t first_bad_utf8(std::string_view text, std::size_t from = 0) {
  for (std::size_t i = from; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = utf8_character_length(text, i);
    if (length == 0) return i;
    i += length;
  }
  return std::string_view::npos;
}

std::size_t first_non_ascii(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return i;
  }
  return std::string_view::npos;
}

enum class Encoding : unsigned char { utf8, utf16_little, utf16_big };

// A part's encoding as its first bytes give it: a byte order mark, or a first "<" written in
// UTF-16 (a declaration that names UTF-16 without a mark).
Encoding encoding_of(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with(std::string_view("<\0", 2))) {
    return Encoding::utf16_little;
  }
  if (bytes.starts_with("\xFE\xFF") || bytes.starts_with(std::string_view("\0<", 2))) {
    return Encoding::utf16_big;
  }
  return Encoding::utf8;
}

// Returns `bytes` (UTF-16, its byte order mark left out) as UTF-8, or the position of the first
// code unit that does not make a character (a lone surrogate, an odd byte at the end).
struct Decoded {
  std::string text;
  std::size_t bad_at = std::string_view::npos;
};

Decoded decode_utf16(std::string_view bytes, bool big_endian) {
  Decoded decoded;
  decoded.text.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char32_t>(big_endian ? first << 8 | second : second << 8 | first);
  };
  const auto bad = [&](std::size_t at) {
    decoded.bad_at = at;
    return std::move(decoded);
  };
  std::size_t at = bytes.starts_with(big_endian ? "\xFE\xFF" : "\xFF\xFE") ? 2 : 0;
  while (at < bytes.size()) {
    if (at + 2 > bytes.size()) return bad(at);
    char32_t code = unit(at);
    if (code >= 0xDC00 && code <= 0xDFFF) return bad(at);
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (at + 4 > bytes.size()) return bad(at);
      const char32_t low = unit(at + 2);
      if (low < 0xDC00 || low > 0xDFFF) return bad(at);
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
      at += 2;
    }
    append_utf8(decoded.text, code);
    at += 2;
  }
  return decoded;
}

// Returns the encoding that the XML declaration at the start of `text` names, or empty.
std::string_view declared_encoding(std::string_view text) {
  if (text.starts_with(BYTE_ORDER_MARK)) text.remove_prefix(BYTE_ORDER_MARK.size());
  if (!text.starts_with("<?xml") || text.size() < 6 || !is_xml_space(text[5])) return {};
  const std::string_view declaration = text.substr(0, text.find("?>"));
  const std::size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  std::size_t at = key + 8;
  while (at < declaration.size() && (is_xml_space(declaration[at]) || declaration[at] == '=')) {
    ++at;
  }
  if (at >= declaration.size() || !is_quote(declaration[at])) return {};
  const std::size_t end = declaration.find(declaration[at], at + 1);
  if (end == std::string_view::npos) return {};
  return declaration.substr(at + 1, end - at - 1);
}

bool names_encoding(std::string_view declared, std::string_view name) {
  if (declared.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((declared[i] | 0x20) != (name[i] | 0x20)) return false;
  }
  return true;
}

XmlProblem located(std::string_view text, std::size_t offset, std::string what) {
  XmlProblem problem;
  problem.offset = offset;
  problem.what = std::move(what);
  locate(text, problem);
  return problem;
}

}  // namespace

std::optional<XmlProblem> strict_part_problem(std::string_view bytes, bool valid_utf8) {
  const Encoding encoding = encoding_of(bytes);
  if (encoding != Encoding::utf8) {
    const Decoded decoded = decode_utf16(bytes, encoding == Encoding::utf16_big);
    if (decoded.bad_at != std::string_view::npos) {
      return located(decoded.text, decoded.text.size(),
                     "bytes that are not UTF-16 at byte " + std::to_string(decoded.bad_at));
    }
    return strict_xml_problem(decoded.text);
  }
  const std::string_view declared = declared_encoding(bytes);
  if (declared.empty() || names_encoding(declared, "UTF-8")) {
    if (!valid_utf8) {
      if (const std::size_t bad = first_bad_utf8(bytes); bad != std::string_view::npos) {
        return located(bytes, bad, "bytes that are not UTF-8");
      }
    }
    return strict_xml_problem(bytes);
  }
  if (names_encoding(declared, "UTF-16")) {
    return located(bytes, 0, "a declaration of UTF-16 in a part that is not written in it");
  }
  // Packages hold UTF-8 and UTF-16 alone; ASCII reads the same in the encodings that others name.
  if (const std::size_t other = first_non_ascii(bytes); other != std::string_view::npos) {
    return located(bytes, other,
                   "a byte outside ASCII in the encoding " + std::string(declared) +
                       ", which a package may not use (only UTF-8 and UTF-16)");
  }
  return strict_xml_problem(bytes);
}

std::optional<XmlProblem> strict_xml_problem(std::string_view text) {
  std::optional<XmlProblem> problem = StrictChecker(text).check();
  if (problem) locate(text, *problem);
  return problem;
}

std::string describe(const XmlProblem& problem) {
  return "line " + std::to_string(problem.line) + ", column " + std::to_string(problem.column) +
         ": " + problem.what;
}

std::optional<std::string> strict_xml_error(std::string_view text) {
  const std::optional<XmlProblem> problem = strict_xml_problem(text);
  if (!problem) return std::nullopt;
  return describe(*problem);
}

}  // namespace morvane
