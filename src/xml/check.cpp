#include "xml/check.hpp"

#include <vector>

#include "xml/scan.hpp"

namespace morvane {
namespace {

// One pass over a text; each construct has its own reader, which moves `i_` past it or returns
// what is wrong.
class StrictChecker {
 public:
  explicit StrictChecker(std::string_view text)
      : text_(text), i_(text.starts_with(BYTE_ORDER_MARK) ? BYTE_ORDER_MARK.size() : 0) {}

  std::optional<std::string> check() {
    while (i_ < text_.size()) {
      std::optional<std::string> error;
      if (text_[i_] == '&') {
        error = reference_in_text();
      } else if (text_[i_] != '<') {
        error = character_in_text();
      } else {
        error = markup();
      }
      if (error) return error;
    }
    if (!open_.empty()) return "element " + std::string(open_.back()) + " is not closed";
    if (!root_seen_) return std::string("no root element");
    return std::nullopt;
  }

 private:
  std::string at(std::size_t position) const { return " at byte " + std::to_string(position); }

  std::optional<std::string> forbidden_character(std::size_t position) const {
    const auto byte = static_cast<unsigned char>(text_[position]);
    if (forbidden_character_at(text_, position) == 0) return std::nullopt;
    if (byte < 0x20) return "a control character XML does not allow" + at(position);
    return "a non-character XML does not allow" + at(position);
  }

  std::optional<std::string> reference_in_text() {
    const std::size_t length = reference_length(text_.substr(i_));
    if (length == 0) return "an undefined entity or invalid character reference" + at(i_);
    if (open_.empty()) return "a reference outside the root element" + at(i_);
    i_ += length;
    return std::nullopt;
  }

  std::optional<std::string> character_in_text() {
    const char c = text_[i_];
    if (auto error = forbidden_character(i_)) return error;
    if (open_.empty() && !is_xml_space(c)) return "text outside the root element" + at(i_);
    if (c == '>' && i_ >= 2 && text_.substr(i_ - 2, 3) == "]]>") return "\"]]>\" in text" + at(i_);
    ++i_;
    return std::nullopt;
  }

  std::optional<std::string> markup() {
    const std::size_t start = i_;
    std::optional<std::string> error;
    const MarkupKind kind = markup_kind(text_, i_);
    switch (kind) {
      case MarkupKind::comment:
        error = terminated(start, "an unterminated comment");
        break;
      case MarkupKind::cdata:
        error = cdata();
        break;
      case MarkupKind::instruction:
        error = terminated(start, "an unterminated processing instruction");
        break;
      case MarkupKind::declaration:
        error = declaration();
        break;
      case MarkupKind::tag:
        error = text_.substr(i_).starts_with("</") ? end_tag() : start_tag();
        break;
    }
    if (error) return error;
    // The root is seen once an element has closed at the top level.
    if (open_.empty() && kind == MarkupKind::tag) root_seen_ = true;
    return std::nullopt;
  }

  // A comment or processing instruction: only its end matters.
  std::optional<std::string> terminated(std::size_t start, std::string_view unterminated) {
    const std::size_t end = markup_end(text_, start);
    if (end == std::string_view::npos) return std::string(unterminated) + at(start);
    i_ = end;
    return std::nullopt;
  }

  std::optional<std::string> cdata() {
    const std::size_t start = i_;
    if (open_.empty()) return "CDATA outside the root element" + at(start);
    const std::size_t end = markup_end(text_, start);
    if (end == std::string_view::npos) return "an unterminated CDATA section" + at(start);
    for (std::size_t j = start + 9; j + 3 < end; ++j) {
      if (auto error = forbidden_character(j)) return error;
    }
    i_ = end;
    return std::nullopt;
  }

  std::optional<std::string> declaration() {
    if (root_seen_ || !open_.empty()) return "a declaration inside the document" + at(i_);
    const std::size_t end = markup_end(text_, i_);
    if (end == std::string_view::npos) return "an unterminated declaration" + at(i_);
    i_ = end;
    return std::nullopt;
  }

  void skip_space(std::size_t& j) const {
    while (j < text_.size() && is_xml_space(text_[j])) ++j;
  }

  std::optional<std::string> end_tag() {
    std::size_t j = i_ + 2;
    const std::string_view name = read_name(text_, j);
    j += name.size();
    skip_space(j);
    if (name.empty() || j >= text_.size() || text_[j] != '>') return "a malformed end tag" + at(i_);
    if (open_.empty() || open_.back() != name) {
      std::string error = "end tag ";
      error.append(name).append(" does not match");
      if (!open_.empty()) error.append(" ").append(open_.back());
      return error + at(i_);
    }
    open_.pop_back();
    i_ = j + 1;
    return std::nullopt;
  }

  std::optional<std::string> start_tag() {
    std::size_t j = i_ + 1;
    const std::string_view name = read_name(text_, j);
    j += name.size();
    if (name.empty()) return "a malformed start tag" + at(i_);
    if (open_.empty() && root_seen_) return "a second root element" + at(i_);
    attributes_.clear();
    for (;;) {
      const std::size_t before_space = j;
      skip_space(j);
      if (j >= text_.size()) return "an unterminated start tag" + at(i_);
      if (text_[j] == '>') {
        open_.push_back(name);
        break;
      }
      if (text_.substr(j).starts_with("/>")) {
        ++j;
        break;
      }
      if (j == before_space) return "attributes without space between them" + at(j);
      if (auto error = attribute(j)) return error;
    }
    i_ = j + 1;
    return std::nullopt;
  }

  // Reads one attribute at `j`, moving `j` past its closing quote.
  std::optional<std::string> attribute(std::size_t& j) {
    const std::string_view name = read_name(text_, j);
    if (name.empty()) return "a malformed attribute" + at(j);
    for (const auto seen : attributes_) {
      if (seen == name) return "a repeated attribute " + std::string(name) + at(j);
    }
    attributes_.push_back(name);
    j += name.size();
    skip_space(j);
    if (j >= text_.size() || text_[j] != '=') return "an attribute without a value" + at(j);
    ++j;
    skip_space(j);
    if (j >= text_.size() || !is_quote(text_[j])) return "an unquoted attribute value" + at(j);
    const char quote = text_[j++];
    for (; j < text_.size() && text_[j] != quote; ++j) {
      if (text_[j] == '<') return "\"<\" in an attribute value" + at(j);
      if (text_[j] == '&') {
        const std::size_t length = reference_length(text_.substr(j));
        if (length == 0) return "an undefined entity or invalid character reference" + at(j);
        j += length - 1;
        continue;
      }
      if (auto error = forbidden_character(j)) return error;
    }
    if (j >= text_.size()) return "an unterminated attribute value" + at(j);
    ++j;
    return std::nullopt;
  }

  std::string_view text_;
  std::size_t i_;
  std::vector<std::string_view> open_;
  std::vector<std::string_view> attributes_;  // of the start tag being read
  bool root_seen_ = false;
};

}  // namespace

std::optional<std::string> strict_xml_error(std::string_view text) {
  return StrictChecker(text).check();
}

}  // namespace morvane
