#include "xml/placeholders.hpp"

#include <re2/re2.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/edit.hpp"
#include "xml/scan.hpp"
#include "xml/spaces.hpp"

namespace morvane {
namespace {

const RE2& placeholder_regex() {
  static const RE2 regex(PLACEHOLDER_PATTERN, [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_longest_match(false);  // leftmost-first, as a backtracking engine matches
    options.set_case_sensitive(true);
    // The negated classes must run over line breaks: markup between the pieces of a placeholder
    // may hold them.
    options.set_never_nl(false);
    options.set_dot_nl(true);
    return options;
  }());
  return regex;
}

std::size_t find_byte(std::string_view text, std::size_t from, char byte) {
  if (from >= text.size()) return text.size();
  const void* found = std::memchr(text.data() + from, byte, text.size() - from);
  return found == nullptr ? text.size() : static_cast<const char*>(found) - text.data();
}

// Calls `on_match(start, end)` for each match of the placeholder pattern, left to right, without
// overlap. A match is fully determined by its "$": its "{" is the first one after the "$", right
// after it or after a ">", and it ends at the first "}" after that, with no "$" in between. So the
// "$", "{" and "}" are found with memchr (each scan resumes where the last one stopped) and the
// pattern runs only, anchored, where they make a match; a text without placeholders costs about
// three memchr scans.
template <typename OnMatch>
void for_each_placeholder(std::string_view text, OnMatch on_match) {
  const std::size_t size = text.size();
  const re2::StringPiece piece(text.data(), size);
  std::size_t brace = 0;  // first "{" at or after the position last asked for
  std::size_t close = 0;  // first "}" at or after the position last asked for
  bool brace_known = false, close_known = false;
  for (std::size_t dollar = find_byte(text, 0, '$'); dollar < size;) {
    const std::size_t next_dollar = find_byte(text, dollar + 1, '$');
    if (!brace_known || brace <= dollar) {
      brace = find_byte(text, dollar + 1, '{');
      brace_known = true;
    }
    if (brace < next_dollar && (brace == dollar + 1 || text[brace - 1] == '>')) {
      if (!close_known || close <= brace) {
        close = find_byte(text, brace + 1, '}');
        close_known = true;
      }
      re2::StringPiece match;
      if (close < next_dollar &&
          placeholder_regex().Match(piece, dollar, next_dollar, RE2::ANCHOR_START, &match, 1)) {
        on_match(dollar, static_cast<std::size_t>(match.data() - text.data()) + match.size());
      }
    }
    dollar = next_dollar;
  }
}

bool opens_tag(std::string_view text, std::size_t at) {
  return text[at] == '<' && !(at + 1 < text.size() && text[at + 1] == ' ');
}

std::string_view tag_name(std::string_view tag, std::size_t from) {
  std::size_t end = from;
  while (end < tag.size() && !is_xml_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  return tag.substr(from, end - from);
}

// The tags of one match, in order: which elements they close that were opened before the match,
// and which they open that are still open at its end.
struct TagBalance {
  std::vector<std::string_view> closed_outside;  // in the order closed
  std::vector<std::string_view> open;            // innermost last
  bool broken = false;

  void take(std::string_view tag) {
    // A comment, processing instruction or CDATA section that the match began in may end inside
    // one of its tags: such markup is never taken as balanced.
    for (const std::string_view end : {"<?", "<!", "?>", "-->", "]]>"}) {
      if (tag.find(end) != std::string_view::npos) broken = true;
    }
    // A namespace declaration deleted with its tag would leave the prefixes after it unbound.
    if (tag.find("xmlns") != std::string_view::npos) broken = true;
    if (tag.size() < 2 || tag[1] == '?' || tag[1] == '!' || tag[tag.size() - 2] == '/') return;
    if (tag[1] != '/') {
      open.push_back(tag_name(tag, 1));
      return;
    }
    const std::string_view name = tag_name(tag, 2);
    if (open.empty()) {
      closed_outside.push_back(name);
    } else if (open.back() == name) {
      open.pop_back();
    } else {
      broken = true;
    }
  }

  // Deleting the tags keeps the XML well-formed when the elements closed are reopened with the
  // same names in reverse order, as between two runs of one paragraph.
  bool balanced() const {
    if (broken || closed_outside.size() != open.size()) return false;
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (closed_outside[k] != open[open.size() - 1 - k]) return false;
    }
    return true;
  }
};

// Returns whether `tag` is one of the marks that bound a range (a bookmark, a comment's range, a
// move or a permission) without content of its own.
bool is_range_mark(std::string_view tag) {
  const std::string_view name = tag_name(tag, 1);
  if (!name.starts_with("w:") || !tag.ends_with("/>")) return false;
  return name == "w:bookmarkStart" || name == "w:bookmarkEnd" || name == "w:permStart" ||
         name == "w:permEnd" || name.ends_with("RangeStart") || name.ends_with("RangeEnd");
}

bool is_reference(std::string_view tag) {
  const std::string_view name = tag_name(tag, 1);
  return name == "w:commentReference" || name == "w:footnoteReference" ||
         name == "w:endnoteReference";
}

// What of a match must outlive the join: range marks, and whole runs that hold a reference to a
// comment or a note. Deleting them would leave their partners alone.
class KeptMarkup {
 public:
  // Notes the tag that ends at `end` of the match; `opened` and `closed` say whether it opened or
  // closed an element inside the match.
  void take(std::string_view match, std::size_t start, std::size_t end, bool opened, bool closed) {
    const std::string_view tag = match.substr(start, end - start);
    if (opened) {
      open_.push_back({start, tag_name(tag, 1) == "w:r", false});
      return;
    }
    if (closed) {
      const Open run = open_.back();
      open_.pop_back();
      if (!run.is_run || !run.holds_reference) return;
      while (!spans_.empty() && spans_.back().first >= run.start) spans_.pop_back();
      spans_.emplace_back(run.start, end);
      return;
    }
    if (is_reference(tag)) {
      for (Open& element : open_) element.holds_reference = true;
    }
    if (is_range_mark(tag)) spans_.emplace_back(start, end);
  }

  // Returns the spans kept, in order, none inside another.
  const std::vector<std::pair<std::size_t, std::size_t>>& spans() const { return spans_; }

  // Returns whether `at` lies in a span kept.
  bool covers(std::size_t at) const {
    for (const auto& [begin, end] : spans_) {
      if (at >= begin && at < end) return true;
    }
    return false;
  }

 private:
  struct Open {
    std::size_t start;
    bool is_run, holds_reference;
  };
  std::vector<Open> open_;  // elements opened inside the match and still open
  std::vector<std::pair<std::size_t, std::size_t>> spans_;
};

// Appends `match` with its tags deleted and returns true; returns false, leaving `out` as it was,
// when the tags are not balanced, a tag is still unfinished at the end of the match, or there is no
// tag. Range marks and runs holding a reference are kept: the joined text then ends its elements,
// the kept markup follows, and the elements that the match opened begin again, so that the
// placeholder stands whole in the first text and the marks beside it.
bool append_stripped(std::string& out, std::string_view match) {
  using Span = std::pair<std::size_t, std::size_t>;
  const std::size_t mark = out.size();
  // The placeholder's "{" must be text: one inside a tag (an attribute value) would go with the
  // tag and leave a "$" that a later pass could join with what follows.
  const std::size_t brace = match.find('{');
  bool brace_in_tag = false;
  TagBalance balance;
  KeptMarkup kept;
  std::vector<Span> tags;
  std::vector<Span> ends;                         // tags that end elements begun before the match
  std::size_t reopened = std::string_view::npos;  // the first tag of what is still open at its end
  bool in_tag = false;
  char quote = 0;
  int depth = 0;
  std::size_t tag_start = 0;
  for (std::size_t i = 0; i < match.size(); ++i) {
    const char c = match[i];
    if (i == brace) brace_in_tag = in_tag;
    if (!in_tag) {
      if (opens_tag(match, i)) {
        in_tag = true;
        tag_start = i;
        quote = 0;
        depth = 0;
      } else {
        out += c;
      }
    } else if (c == '>') {
      if (depth > 0) {
        --depth;
      } else if (quote == 0) {
        in_tag = false;
        tags.emplace_back(tag_start, i + 1);
        const std::size_t open_before = balance.open.size();
        const std::size_t closed_before = balance.closed_outside.size();
        balance.take(match.substr(tag_start, i + 1 - tag_start));
        const std::size_t open_after = balance.open.size();
        if (balance.closed_outside.size() > closed_before) ends.emplace_back(tag_start, i + 1);
        if (open_before == 0 && open_after == 1) reopened = tag_start;
        if (open_after == 0) reopened = std::string_view::npos;
        kept.take(match, tag_start, i + 1, open_after > open_before, open_after < open_before);
      }
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (opens_tag(match, i)) {
      ++depth;
    }
  }
  if (in_tag || brace_in_tag || !balance.balanced() || tags.empty()) {
    out.resize(mark);
    return false;
  }
  if (kept.spans().empty()) return true;
  // The tags that lie in `span`, and whether nothing else does: text in a kept run would stand
  // twice, in the run and in the placeholder.
  const auto tags_fill = [&tags](const Span& span) {
    std::size_t covered = 0;
    for (const Span& tag : tags) {
      if (tag.first >= span.first && tag.second <= span.second) covered += tag.second - tag.first;
    }
    return covered == span.second - span.first;
  };
  for (const Span& span : kept.spans()) {
    if (!tags_fill(span)) {
      out.resize(mark);
      return false;
    }
  }
  for (const auto& [begin, end] : ends) out.append(match.substr(begin, end - begin));
  for (const auto& [begin, end] : kept.spans()) out.append(match.substr(begin, end - begin));
  if (reopened == std::string_view::npos) return true;
  for (const auto& [begin, end] : tags) {
    if (begin >= reopened && !kept.covers(begin)) out.append(match.substr(begin, end - begin));
  }
  return true;
}

// Returns the spans of the CDATA sections of `text`, in order; none in the usual part.
std::vector<std::pair<std::size_t, std::size_t>> cdata_sections(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> sections;
  for (std::size_t at = text.find("<![CDATA["); at != std::string_view::npos;) {
    const std::size_t end = markup_end(text, at);
    sections.emplace_back(at, end == std::string_view::npos ? text.size() : end);
    if (end == std::string_view::npos) break;
    at = text.find("<![CDATA[", end);
  }
  return sections;
}

void erase_all(std::string& text, std::string_view what) {
  std::size_t write = 0;
  for (std::size_t read = 0; read < text.size();) {
    if (text.compare(read, what.size(), what) == 0) {
      read += what.size();
    } else {
      text[write++] = text[read++];
    }
  }
  text.resize(write);
}

}  // namespace

std::string normalize_placeholder_text(std::string text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`; 0 while nothing changed
  // What looks like markup inside a CDATA section is text: deleting it would change what a reader
  // sees.
  const auto cdata = cdata_sections(text);
  std::size_t next_cdata = 0;
  std::vector<std::size_t> joined;  // where joined placeholders begin in `out`
  for_each_placeholder(text, [&](std::size_t start, std::size_t end) {
    const std::string_view match(text.data() + start, end - start);
    if (match.find('<') == std::string_view::npos) return;
    while (next_cdata < cdata.size() && cdata[next_cdata].second <= start) ++next_cdata;
    if (next_cdata < cdata.size() && cdata[next_cdata].first < start) return;
    if (copied == 0) out.reserve(text.size());
    const std::size_t mark = out.size();
    out.append(text, copied, start - copied);
    const std::size_t joined_at = out.size();
    if (!append_stripped(out, match)) {
      out.resize(mark);
      return;
    }
    joined.push_back(joined_at);
    copied = end;
  });
  if (copied == 0) return text;
  out.append(text, copied);
  // Joining moves the text after a placeholder into the w:t the placeholder began in.
  preserve_spaces_at(out, joined);
  return out;
}

std::vector<std::string> find_placeholder_names(std::string_view text) {
  std::vector<std::string> names;
  for_each_placeholder(text, [&](std::size_t start, std::size_t end) {
    std::string name(text.substr(start, end - start));
    erase_all(name, "${");
    erase_all(name, "}");
    names.push_back(std::move(name));
  });
  return names;
}

bool is_placeholder_token(std::string_view placeholder, std::string_view open,
                          std::string_view close) {
  if (open.empty() || close.empty() || placeholder.size() < open.size() + close.size() ||
      !placeholder.starts_with(open) || !placeholder.ends_with(close)) {
    return false;
  }
  const std::size_t name_end = placeholder.size() - close.size();
  return placeholder.find(close, open.size()) == name_end &&
         placeholder.substr(open.size(), name_end - open.size()).find(open) ==
             std::string_view::npos;
}

PlaceholderIndex::PlaceholderIndex(std::string_view text, std::string_view open,
                                   std::string_view close)
    : text_(text), open_(open), close_(close) {
  if (open.empty() || close.empty()) return;
  for_each_placeholder_token(text, open, close,
                             [this](std::string_view token) { tokens_.insert(token); });
}

bool PlaceholderIndex::holds(std::string_view placeholder) const {
  if (!is_placeholder_token(placeholder, open_, close_)) {
    return find_in(text_, placeholder) != std::string_view::npos;
  }
  return tokens_.contains(placeholder);
}

}  // namespace morvane
