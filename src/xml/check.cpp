#include "xml/check.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <array>
#include <cstring>
#include <string_view>
#include <unordered_set>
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

  std::string_view name_at(std::size_t at) const {
    if (at >= text_.size() || !has(text_[at], NAME_START)) return {};
    std::size_t end = at + 1;
    while (end < text_.size() && has(text_[end], NAME_CHAR)) ++end;
    return text_.substr(at, end - at);
  }

  std::size_t after_space(std::size_t at) const {
    while (at < text_.size() && has(text_[at], SPACE)) ++at;
    return at;
  }

  void end_tag() {
    const std::string_view name = name_at(i_ + 2);
    const std::size_t j = after_space(i_ + 2 + name.size());
    if (name.empty() || j >= text_.size() || text_[j] != '>') {
      return fail(i_, "a malformed end tag");
    }
    if (open_.empty() || open_.back() != name) {
      std::string what = "end tag ";
      what.append(name).append(" does not match");
      if (!open_.empty()) what.append(" ").append(open_.back());
      return fail(i_, std::move(what));
    }
    open_.pop_back();
    if (open_.empty()) root_seen_ = true;
    i_ = j + 1;
  }

  void start_tag() {
    const std::string_view name = name_at(i_ + 1);
    if (name.empty()) return fail(i_, "a malformed start tag");
    if (open_.empty() && root_seen_) return fail(i_, "a second root element");
    attributes_.clear();
    // Cleared, a set keeps its buckets and clearing walks them all: after a tag of many attributes
    // every later tag would pay for them. A fresh set costs nothing until a tag needs it.
    if (!repeated_.empty()) repeated_ = std::unordered_set<std::string_view>();
    std::size_t j = i_ + 1 + name.size();
    for (;;) {
      const std::size_t before_space = j;
      j = after_space(j);
      if (j >= text_.size()) return fail(i_, "an unterminated start tag");
      if (text_[j] == '>') {
        open_.push_back(name);
        break;
      }
      if (text_[j] == '/' && j + 1 < text_.size() && text_[j + 1] == '>') {
        ++j;
        if (open_.empty()) root_seen_ = true;
        break;
      }
      if (j == before_space) return fail(j, "attributes without space between them");
      if (!attribute(j)) return;
    }
    i_ = j + 1;
  }

  // Returns whether `name` is new among the attributes of the tag being read. Most tags have a
  // few attributes, compared one by one; a tag with many gets a set, so that a tag of thousands
  // of attributes costs no more than their number.
  bool first_of_its_name(std::string_view name) {
    constexpr std::size_t SET_FROM = 16;
    if (attributes_.size() < SET_FROM) {
      for (const std::string_view seen : attributes_) {
        if (seen == name) return false;
      }
      attributes_.push_back(name);
      if (attributes_.size() == SET_FROM) repeated_.insert(attributes_.begin(), attributes_.end());
      return true;
    }
    return repeated_.insert(name).second;
  }

  // Reads one attribute at `j`, moving `j` past its closing quote; returns false on a problem.
  bool attribute(std::size_t& j) {
    const std::string_view name = name_at(j);
    if (name.empty()) return fail(j, "a malformed attribute"), false;
    if (!first_of_its_name(name))
      return fail(j, "a repeated attribute " + std::string(name)), false;
    j = after_space(j + name.size());
    if (j >= text_.size() || text_[j] != '=') return fail(j, "an attribute without a value"), false;
    j = after_space(j + 1);
    if (j >= text_.size() || !is_quote(text_[j])) {
      return fail(j, "an unquoted attribute value"), false;
    }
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
    return true;
  }

  std::string_view text_;
  std::size_t i_;
  std::vector<std::string_view> open_;
  std::vector<std::string_view> attributes_;       // of the start tag being read
  std::unordered_set<std::string_view> repeated_;  // the same, for a tag with many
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

}  // namespace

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
