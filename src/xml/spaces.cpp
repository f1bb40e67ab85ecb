#include "xml/spaces.hpp"

#include <algorithm>

#include "xml/scan.hpp"

namespace morvane {
namespace {

constexpr std::string_view TEXT_ELEMENT = "w:t";
constexpr std::string_view PRESERVE = " xml:space=\"preserve\"";

// The w:t whose text holds a position: where its start tag begins and ends, and its text.
struct TextElement {
  std::size_t tag = 0;       // the "<" of the start tag
  std::size_t tag_end = 0;   // just after its ">"
  std::size_t text_end = 0;  // the "<" after the text
};

// Finds the w:t whose text holds a position. Positions between two "<" share the tag before them,
// which is read once: thousands of values written into one long text, taken in ascending order,
// cost no more than that text.
class TextElementFinder {
 public:
  explicit TextElementFinder(std::string_view text) : text_(text) {}

  // Returns whether `at` lies in text (not in a tag) right after the start tag of a w:t, with no
  // other markup between; fills `found` if so.
  bool find(std::size_t at, TextElement& found) {
    if (at == 0 || at > text_.size()) return false;
    const bool same_tag =
        read_ && at - 1 < next_tag_ && (tag_ == std::string_view::npos || at > tag_);
    if (!same_tag) read_tag_before(at);
    if (tag_ == std::string_view::npos || !text_element_ || tag_end_ > at) return false;
    found = {tag_, tag_end_, next_tag_};
    return true;
  }

 private:
  void read_tag_before(std::size_t at) {
    read_ = true;
    text_element_ = false;
    tag_ = text_.rfind('<', at - 1);
    if (tag_ == std::string_view::npos) {
      next_tag_ = std::min(text_.find('<'), text_.size());
      return;
    }
    next_tag_ = std::min(text_.find('<', tag_ + 1), text_.size());
    if (text_.substr(tag_ + 1, TEXT_ELEMENT.size()) != TEXT_ELEMENT) return;
    const std::size_t after_name = tag_ + 1 + TEXT_ELEMENT.size();
    if (after_name >= text_.size() ||
        !(is_xml_space(text_[after_name]) || text_[after_name] == '>')) {
      return;
    }
    // The text runs to the next "<"; a tag that reaches past it holds no text of its own, so its
    // end is looked for only up to there: a start tag that never closes is read once, not once
    // for every "<" before it.
    tag_end_ = markup_end(text_.substr(0, next_tag_), tag_);
    if (tag_end_ == std::string_view::npos) return;
    if (text_[tag_end_ - 2] == '/') return;  // <w:t/> holds no text
    text_element_ = true;
  }

  std::string_view text_;
  bool read_ = false;
  std::size_t tag_ = std::string_view::npos;  // the last "<" before the positions being asked
  std::size_t next_tag_ = 0;                  // the "<" after it (or the end of the text)
  std::size_t tag_end_ = 0;
  bool text_element_ = false;
};

// The plain twin of TextElementFinder, for the tests: the tag before each position read anew.
bool text_element_at(std::string_view text, std::size_t at, TextElement& found) {
  if (at == 0 || at > text.size()) return false;
  const std::size_t tag = text.rfind('<', at - 1);
  if (tag == std::string_view::npos) return false;
  const std::size_t tag_end = markup_end(text, tag);
  if (tag_end == std::string_view::npos || tag_end > at) return false;  // inside the tag
  if (text.substr(tag + 1, TEXT_ELEMENT.size()) != TEXT_ELEMENT) return false;
  const std::size_t after_name = tag + 1 + TEXT_ELEMENT.size();
  if (after_name >= text.size() || !(is_xml_space(text[after_name]) || text[after_name] == '>')) {
    return false;
  }
  if (text[tag_end - 2] == '/') return false;  // <w:t/> holds no text
  found = {tag, tag_end, std::min(text.find('<', tag_end), text.size())};
  return true;
}

// Returns where the value of the start tag's xml:space attribute stands, or npos.
std::size_t space_value_at(std::string_view tag) {
  for (std::size_t at = tag.find("xml:space"); at != std::string_view::npos;
       at = tag.find("xml:space", at + 1)) {
    if (at == 0 || !is_xml_space(tag[at - 1])) continue;
    std::size_t i = at + 9;
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && is_xml_space(tag[i])) ++i;
    if (i < tag.size() && is_quote(tag[i])) return i;
  }
  return std::string_view::npos;
}

}  // namespace

namespace {

// Gives xml:space="preserve" where preserve_spaces_at says, the w:t of each position found by
// `find(at, element)`.
template <typename Find>
bool preserve_spaces_found(std::string& text, const std::vector<std::size_t>& positions,
                           Find&& find) {
  std::vector<Splice> splices;
  std::size_t last_tag = std::string_view::npos;
  const std::string_view view(text);
  for (const std::size_t at : positions) {
    TextElement element;
    if (!find(at, element) || element.tag == last_tag) continue;
    last_tag = element.tag;
    const std::string_view content =
        view.substr(element.tag_end, element.text_end - element.tag_end);
    if (content.empty() || !(is_xml_space(content.front()) || is_xml_space(content.back()))) {
      continue;
    }
    const std::string_view tag = view.substr(element.tag, element.tag_end - element.tag);
    const std::size_t value = space_value_at(tag);
    if (value == std::string_view::npos) {
      splices.push_back({element.tag_end - 1, 0, PRESERVE});
      continue;
    }
    const std::size_t end = tag.find(tag[value], value + 1);
    if (end == std::string_view::npos || tag.substr(value + 1, end - value - 1) == "preserve") {
      continue;
    }
    splices.push_back({element.tag + value + 1, end - value - 1, "preserve"});
  }
  std::sort(splices.begin(), splices.end(),
            [](const Splice& a, const Splice& b) { return a.position < b.position; });
  apply_splices(text, splices);
  return !splices.empty();
}

}  // namespace

bool preserve_spaces_at(std::string& text, const std::vector<std::size_t>& positions) {
  TextElementFinder finder(text);
  return preserve_spaces_found(text, positions, [&finder](std::size_t at, TextElement& element) {
    return finder.find(at, element);
  });
}

bool preserve_spaces_at_for_testing(std::string& text, const std::vector<std::size_t>& positions,
                                    bool plainly) {
  if (!plainly) return preserve_spaces_at(text, positions);
  const std::string_view view(text);
  return preserve_spaces_found(text, positions, [view](std::size_t at, TextElement& element) {
    return text_element_at(view, at, element);
  });
}

bool spaces_need_preserving(std::string_view text,
                            const std::vector<std::string_view>& placeholders) {
  std::vector<std::size_t> positions;
  for (const std::string_view placeholder : placeholders) {
    if (placeholder.empty()) continue;
    for (std::size_t at = text.find(placeholder); at != std::string_view::npos;
         at = text.find(placeholder, at + placeholder.size())) {
      positions.push_back(at);
    }
  }
  if (positions.empty()) return false;
  std::sort(positions.begin(), positions.end());
  std::string copy(text);
  return preserve_spaces_at(copy, positions);
}

void track_splices(std::vector<std::size_t>& positions, const std::vector<Splice>& splices) {
  std::vector<std::size_t> moved;
  moved.reserve(positions.size() + 2 * splices.size());
  std::ptrdiff_t shift = 0;
  std::size_t next = 0;
  for (const Splice& splice : splices) {
    for (; next < positions.size() && positions[next] < splice.position; ++next) {
      moved.push_back(
          static_cast<std::size_t>(static_cast<std::ptrdiff_t>(positions[next]) + shift));
    }
    // A position inside the replaced span now stands where the replacement begins.
    const std::size_t start =
        static_cast<std::size_t>(static_cast<std::ptrdiff_t>(splice.position) + shift);
    for (; next < positions.size() && positions[next] < splice.position + splice.size; ++next) {
      moved.push_back(start);
    }
    // Both ends: a replacement that holds markup may end in another w:t than it began in.
    moved.push_back(start);
    if (!splice.with.empty()) moved.push_back(start + splice.with.size());
    shift +=
        static_cast<std::ptrdiff_t>(splice.with.size()) - static_cast<std::ptrdiff_t>(splice.size);
  }
  for (; next < positions.size(); ++next) {
    moved.push_back(static_cast<std::size_t>(static_cast<std::ptrdiff_t>(positions[next]) + shift));
  }
  positions = std::move(moved);
}

void replace_all_tracked(std::string& text, std::string_view from, std::string_view to,
                         std::vector<std::size_t>& positions) {
  if (from.empty()) return;
  std::vector<Splice> splices;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + from.size())) {
    splices.push_back({at, from.size(), to});
  }
  if (splices.empty()) return;
  track_splices(positions, splices);
  apply_splices(text, splices);
}

}  // namespace morvane
