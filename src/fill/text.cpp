#include "fill/text.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/edit.hpp"
#include "base/log.hpp"
#include "fill/rules.hpp"
#include "xml/scan.hpp"
#include "xml/spaces.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";

}  // namespace

// A value's "&" that begins no reference would make the part unreadable: it is written "&amp;",
// which is what the structure instructions give for the same value. References stay as written.
std::string escape_bare_ampersands(std::string text) {
  if (text.find('&') == std::string::npos) return text;
  std::string result;
  result.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      result += text[i];
      continue;
    }
    const std::size_t length = reference_length(std::string_view(text).substr(i));
    if (length == 0) {
      result += "&amp;";
      continue;
    }
    result.append(text, i, length);
    i += length - 1;
  }
  return result;
}

namespace {

bool has_token_bounds(std::string_view text) {
  return text.find_first_of("${}") != std::string_view::npos;
}

using PassesByName = std::unordered_map<std::string_view, std::vector<std::size_t>>;

constexpr std::size_t NO_PASS = static_cast<std::size_t>(-1);

// Returns the position of the first "$" or "}" in `text` at or after `from`, or npos.
// (find_first_of looks each byte up in the set of two.)
std::size_t find_dollar_or_close(std::string_view text, std::size_t from) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '$' || text[i] == '}') return i;
  }
  return std::string_view::npos;
}

// Reads the text that the one pass makes, without making it, for a possible placeholder ("${", a
// name without "$" or "}", "}") that takes in a replaced value or spans the place of one, and that
// a pass after the values' own passes looks for. Only such a placeholder can make the passes one
// after the other differ from the one pass: every other one lies whole in the text as it was, where
// the one pass found it, or appears only once no pass is left to look for it. The stretches of the
// old text are searched, not walked byte by byte, and so are values: what a value holds whatever
// stands around it is worked out once per pass.
class CrossingFinder {
 public:
  CrossingFinder(const std::vector<TextPass>& passes, const PassesByName& names)
      : passes_(passes), names_(names) {
    for (const auto& [name, indexes] : names) longest_ = std::max(longest_, name.size());
    for (std::size_t i = 0; i < passes.size(); ++i) shapes_.push_back(shape_of(i));
  }

  // Reads the old text up to `position`, where `size` bytes are replaced by pass `index`.
  void replaced(std::string_view text, std::size_t position, std::size_t size, std::size_t index) {
    stretch(text.substr(done_, position - done_));
    value(index);
    done_ = position + size;
  }

  // Reads the rest of the old text; returns whether such a placeholder was found.
  bool finish(std::string_view text) {
    stretch(text.substr(done_));
    return found_;
  }

 private:
  enum class State : unsigned char { none, dollar, open };

  // What a value holds whatever stands around it.
  struct Shape {
    std::size_t first_stop = 0;   // its first "$" or "}" (npos if none)
    std::size_t last_dollar = 0;  // its last "$" (npos if none)
    bool holds_a_later = false;   // it holds a placeholder that a later pass looks for
  };

  // Returns whether a pass after pass `after` (NO_PASS: any pass) looks for `name`.
  bool later_pass_looks_for(std::string_view name, std::size_t after) const {
    const auto found = names_.find(name);
    return found != names_.end() && (after == NO_PASS || found->second.back() > after);
  }

  Shape shape_of(std::size_t index) const {
    const std::string_view value = passes_[index].value;
    Shape shape{find_dollar_or_close(value, 0), value.rfind('$'), false};
    for (std::size_t open = value.find("${"); open != std::string_view::npos;) {
      const std::size_t close = find_dollar_or_close(value, open + 2);
      if (close == std::string_view::npos) break;
      if (value[close] == '}' &&
          later_pass_looks_for(value.substr(open + 2, close - open - 2), index)) {
        shape.holds_a_later = true;
        break;
      }
      open = value.find("${", value[close] == '$' ? close : close + 1);
    }
    return shape;
  }

  void start_name() {
    state_ = State::open;
    name_.clear();
    name_too_long_ = false;
  }

  void append_name(std::string_view text) {
    if (name_too_long_ || name_.size() + text.size() > longest_) {
      name_too_long_ = true;
      return;
    }
    name_.append(text);
  }

  void close() {
    state_ = State::none;
    if (involved_ != NO_PASS && !name_too_long_ && later_pass_looks_for(name_, involved_)) {
      found_ = true;
    }
  }

  // Follows a possible placeholder coming from before into `text`, from `from`, to where it ends:
  // returns where the rest of `text` begins.
  std::size_t follow(std::string_view text, std::size_t from) {
    if (state_ == State::dollar) {
      if (from >= text.size()) return from;
      if (text[from] != '{') {
        state_ = State::none;
        return from;
      }
      start_name();
      ++from;
    }
    if (state_ != State::open) return from;
    const std::size_t stop = find_dollar_or_close(text, from);
    append_name(text.substr(from, stop == std::string_view::npos ? text.npos : stop - from));
    if (stop == std::string_view::npos) return text.size();
    if (text[stop] == '}') {
      close();
      return stop + 1;
    }
    state_ = State::none;
    return stop;
  }

  // Starts a possible placeholder at the last "$" of `text`, if that lies at or after `from` and
  // one left there reaches the end of `text`.
  void start_at_last_dollar(std::string_view text, std::size_t from, std::size_t dollar,
                            std::size_t involved) {
    if (dollar == std::string_view::npos || dollar < from) return;
    involved_ = involved;
    if (dollar + 1 == text.size()) {
      state_ = State::dollar;
    } else if (text[dollar + 1] == '{' && text.find('}', dollar + 2) == std::string_view::npos) {
      start_name();
      append_name(text.substr(dollar + 2));
    }
  }

  // A stretch of the old text: a possible placeholder coming from before is followed to its end;
  // then only the last "$" matters, as one left open reaches the next value.
  void stretch(std::string_view text) {
    const std::size_t from = follow(text, 0);
    if (state_ != State::none) return;
    start_at_last_dollar(text, from, text.rfind('$'), NO_PASS);
  }

  // A value: as a stretch, besides what it holds whatever stands around it.
  void value(std::size_t index) {
    const std::string_view text = passes_[index].value;
    const Shape& shape = shapes_[index];
    if (state_ != State::none) {
      involved_ = involved_ == NO_PASS ? index : std::max(involved_, index);
    }
    const std::size_t from = follow(text, 0);
    if (shape.holds_a_later) found_ = true;
    if (state_ != State::none) return;
    start_at_last_dollar(text, from, shape.last_dollar, index);
  }

  const std::vector<TextPass>& passes_;
  const PassesByName& names_;
  std::vector<Shape> shapes_;
  std::size_t longest_ = 0;
  std::size_t done_ = 0;  // the old text read so far
  State state_ = State::none;
  std::size_t involved_ = NO_PASS;  // the latest pass whose value (or its place) the placeholder
                                    // being read takes in
  std::string name_;
  bool name_too_long_ = false;
  bool found_ = false;
};

const std::vector<std::size_t> NO_PASSES;

// Calls `visit(position, size, pass)` for every "${name}" of `text` (a name without "$" or "}")
// that a pass replaces when the whole instruction is done in one pass over the text: the first pass
// for that name that still has replacements left, in order; a visit that returns false ends the
// scan. Returns whether an "${" was met that starts no such placeholder (a "$" stands before its
// "}").
template <typename Visit>
bool scan_tokens(std::string_view text, const std::vector<TextPass>& passes,
                 const PassesByName& passes_by_name, Visit&& visit) {
  std::vector<std::uint64_t> used(passes.size(), 0);
  bool interrupted = false;
  // Placeholders of one name often follow each other: the last lookup is kept.
  std::string_view last_name;
  const std::vector<std::size_t>* last_passes = nullptr;
  for (std::size_t open = text.find("${"); open != std::string_view::npos;) {
    const std::size_t close = find_dollar_or_close(text, open + 2);
    if (close == std::string_view::npos) break;  // no "}" follows: no placeholder can end here
    if (text[close] == '$') {  // no placeholder starts here; one may start at this "$"
      interrupted = true;
      open = text.find("${", close);
      continue;
    }
    const std::string_view name = text.substr(open + 2, close - open - 2);
    if (last_passes == nullptr || name != last_name) {
      const auto found = passes_by_name.find(name);
      last_name = name;
      last_passes = found != passes_by_name.end() ? &found->second : &NO_PASSES;
    }
    for (const std::size_t index : *last_passes) {
      if (passes[index].limit && used[index] >= *passes[index].limit) continue;
      ++used[index];
      if (!visit(open, close + 1 - open, index)) return interrupted;
      break;
    }
    open = text.find("${", close + 1);
  }
  return interrupted;
}

// The whole instruction in one pass over the text (see scan_tokens). This gives exactly what the
// passes give one after the other unless a replacement takes part in a placeholder that a later
// pass looks for (a value holding one, or beginning or ending one with what stands around it);
// CrossingFinder looks for that wherever a value, or the text around a replaced placeholder, could.
// The text is measured first, so the bound is checked before any memory is used. Returns false,
// changing nothing, when the one pass does not apply.
bool replace_tokens_in_one_pass(std::string& text, const std::vector<TextPass>& passes,
                                TextEdit& edit, std::vector<std::size_t>& positions,
                                const SizeBound& bound) {
  for (const auto& pass : passes) {
    if (pass.name.find_first_of("$}") != std::string::npos) return false;
  }
  PassesByName passes_by_name;
  std::vector<bool> risky_pass(passes.size()), bounds_in_value(passes.size());
  for (std::size_t i = 0; i < passes.size(); ++i) {
    passes_by_name[passes[i].name].push_back(i);
    risky_pass[i] = is_risky_insert(passes[i].value) || is_risky_insert(passes[i].name);
    bounds_in_value[i] = has_token_bounds(passes[i].value);
  }
  const std::string_view view(text);
  const std::uint64_t room = bound.room();
  std::uint64_t size = text.size();
  std::size_t count = 0;
  bool may_cross = false;  // a value or the text around a replaced placeholder could make one
  bool risky = false;
  const bool interrupted =
      scan_tokens(view, passes, passes_by_name,
                  [&](std::size_t position, std::size_t length, std::size_t index) {
                    size = size - length + passes[index].value.size();
                    ++count;
                    may_cross = may_cross || bounds_in_value[index] ||
                                (position > 0 && view[position - 1] == '$');
                    risky = risky || risky_pass[index];
                    return size <= room;
                  });
  // Past the bound, the passes find out whether they pass it themselves.
  if (size > room) return false;
  may_cross = may_cross || interrupted;
  if (may_cross) {
    CrossingFinder finder(passes, passes_by_name);
    scan_tokens(view, passes, passes_by_name,
                [&](std::size_t position, std::size_t length, std::size_t index) {
                  finder.replaced(view, position, length, index);
                  return true;
                });
    if (finder.finish(view)) return false;
  }
  edit.one_pass = true;
  if (count == 0) return true;
  if (size <= text.capacity()) {
    std::vector<Splice> splices;
    splices.reserve(count);
    scan_tokens(view, passes, passes_by_name,
                [&](std::size_t position, std::size_t length, std::size_t index) {
                  splices.push_back({position, length, passes[index].value});
                  return true;
                });
    track_splices(positions, splices);
    apply_splices(text, splices);
  } else {
    // Written straight into a text of its own: no list of splices as long as the placeholders.
    std::string out;
    out.reserve(size + size / 64);
    positions.reserve(2 * count);
    std::size_t done = 0;
    scan_tokens(view, passes, passes_by_name,
                [&](std::size_t position, std::size_t length, std::size_t index) {
                  const std::string_view value = passes[index].value;
                  out.append(view.substr(done, position - done));
                  positions.push_back(out.size());
                  out.append(value);
                  if (!value.empty()) positions.push_back(out.size());
                  done = position + length;
                  return true;
                });
    out.append(view.substr(done));
    text = std::move(out);
  }
  edit.changed = true;
  edit.risky = edit.risky || risky;
  return true;
}

// Returns the splices of one pass. Stops the run, before they take any memory, if the text they
// make would pass the bound: every splice of a pass grows the text by as much, so where the text
// could pass it, the occurrences are counted first.
std::vector<Splice> pass_splices(std::string_view text, const TextPass& pass,
                                 const SizeBound& bound) {
  if (pass.search.empty()) return {};
  const std::uint64_t most = pass.limit.value_or(UINT64_MAX);
  if (pass.value.size() > pass.search.size()) {
    const std::uint64_t growth = pass.value.size() - pass.search.size();
    const std::uint64_t possible = std::min<std::uint64_t>(most, text.size() / pass.search.size());
    if (text.size() + possible * growth > bound.room()) {
      std::uint64_t count = 0;
      for (std::size_t found = find_in(text, pass.search);
           found != std::string_view::npos && count < most;
           found = find_in(text, pass.search, found + pass.search.size())) {
        bound.check(text.size() + ++count * growth);
      }
    }
  }
  std::vector<Splice> splices;
  for (std::size_t found = find_in(text, pass.search); found != std::string_view::npos;
       found = find_in(text, pass.search, found + pass.search.size())) {
    if (splices.size() >= most) break;
    splices.push_back({found, pass.search.size(), pass.value});
  }
  return splices;
}

// The passes one after the other. A pass that found nothing finds nothing again until another
// pass changes the text, so its repeats are passed over (placeholder removal lists a name once per
// occurrence).
void apply_passes_in_turn(std::string& text, const std::vector<TextPass>& passes, TextEdit& edit,
                          std::vector<std::size_t>& positions, const SizeBound& bound,
                          bool skip_repeats) {
  std::unordered_map<std::string_view, std::size_t> found_nothing_at;  // search -> version
  std::size_t version = 0;  // how many passes have changed the text
  for (const auto& pass : passes) {
    const auto known = found_nothing_at.find(pass.search);
    if (skip_repeats && known != found_nothing_at.end() && known->second == version) continue;
    const std::vector<Splice> splices = pass_splices(text, pass, bound);
    if (splices.empty()) {
      // A pass limited to 0 looked at nothing.
      if (!pass.limit || *pass.limit > 0) found_nothing_at[pass.search] = version;
      continue;
    }
    track_splices(positions, splices);
    apply_splices(text, splices);
    ++version;
    edit.changed = true;
    edit.risky = edit.risky || is_risky_insert(pass.value) || is_risky_insert(pass.search) ||
                 pass.search.find('&') != std::string::npos;
  }
}

TextEdit apply_text_passes_by(std::string& text, const std::vector<TextPass>& passes, TextPath path,
                              const SizeBound& bound) {
  TextEdit edit;
  std::vector<std::size_t> positions;  // where replacements stand in the text
  if (path != TextPath::one_pass ||
      !replace_tokens_in_one_pass(text, passes, edit, positions, bound)) {
    apply_passes_in_turn(text, passes, edit, positions, bound, path != TextPath::every_pass);
  }
  if (edit.changed) preserve_spaces_at(text, positions);
  return edit;
}

}  // namespace

// Applies the passes one after the other (in one pass over the text where that gives the same
// result); returns whether anything was replaced, and sets `risky` when a replacement brought
// characters that could break the markup.
TextEdit apply_text_passes(std::string& text, const std::vector<TextPass>& passes,
                           bool one_pass_allowed, const SizeBound& bound) {
  return apply_text_passes_by(text, passes,
                              one_pass_allowed ? TextPath::one_pass : TextPath::in_turn, bound);
}

// Exposed for the test that compares the one-pass path with the plain one.
std::string apply_text_passes_for_testing(std::string text,
                                          const std::vector<std::array<std::string, 3>>& passes,
                                          const std::vector<std::optional<std::uint64_t>>& limits,
                                          TextPath path, bool* one_pass) {
  std::vector<TextPass> list;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    list.push_back({passes[i][0], passes[i][1], passes[i][2], limits[i]});
  }
  const TextEdit edit = apply_text_passes_by(text, list, path, {});
  if (one_pass != nullptr) *one_pass = edit.one_pass;
  return text;
}

void replace_texts(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& name : get_content_by_content_type(package, kind)) {
        auto part = PartText::take(package, name);
        if (!part) continue;
        std::vector<TextPass> passes;
        passes.reserve(placeholders.size());
        for (std::size_t i = 0; i < placeholders.size(); ++i) {
          TextPass pass;
          pass.limit = read_max_replacements(instruction);
          pass.name = value_to_text(placeholders[i]);
          pass.search = placeholder_text(package, placeholders[i]);
          pass.value = value_to_text(values[i]);
          if (debug_enabled()) {
            log_debug(LOG_TARGET, "Replace text placeholder: " + std::string(kind) + " : " +
                                      pass.name + " : " + pass.value);
          }
          pass.value = escape_bare_ampersands(std::move(pass.value));
          passes.push_back(std::move(pass));
        }
        const TextEdit edit = apply_text_passes(part->text(), passes, true,
                                                size_bound(package, name, "replace_texts"));
        if (!edit.changed) part->mark_unchanged();
        judge_text_edit(*part, edit.changed, edit.risky);
        part->store();
      }
    }
  }
}

}  // namespace morvane
