/*
 * Turns a rich value (a link object, a "runs" array or an "html" string) into a RichContent of
 * blocks, runs, links and lists, plus an error line or warnings. read_rich_value picks the kind
 * with rich_kind, seeds one empty paragraph, and sends each run through read_run. read_run hands
 * object runs to RunReader, which checks every member and fills a RichRun's text, link and
 * RunFormat. HTML is passed on whole to read_html. Error lines come from member_path and shown, so
 * each one names the member and the value that was refused.
 */
#include "fill/rich_content.hpp"

#include <array>
#include <cmath>
#include <cstdlib>

#include "base/bytes.hpp"
#include "fill/html.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// Every member a run object may hold. RunReader warns about any other key but still reads the run,
// and exact_rich_kind takes a link object only when all its keys are in this list.
constexpr std::string_view RUN_MEMBERS[] = {
    "text",  "link",      "anchor", "bold", "italic",      "underline", "strike",
    "color", "highlight", "size",   "font", "superscript", "subscript"};

// Underline styles in their canonical spelling. one_of matches them ignoring case and returns this
// spelling, so "DOUBLE" is stored as "double".
constexpr std::string_view UNDERLINES[] = {
    "single",     "words",           "double",   "thick",         "dotted",     "dottedHeavy",
    "dash",       "dashedHeavy",     "dashLong", "dashLongHeavy", "dotDash",    "dashDotHeavy",
    "dotDotDash", "dashDotDotHeavy", "wave",     "wavyHeavy",     "wavyDouble", "none"};

// Highlight colours in their canonical spelling, matched ignoring case like UNDERLINES; "none"
// turns a highlight off.
constexpr std::string_view HIGHLIGHTS[] = {
    "black",   "blue",       "cyan",     "green",     "magenta",   "red",
    "yellow",  "white",      "darkBlue", "darkCyan",  "darkGreen", "darkMagenta",
    "darkRed", "darkYellow", "darkGray", "lightGray", "none"};

// Upper bound for a font name, checked in RunReader::font together with non-empty and XML-allowed
// characters.
constexpr std::size_t MAX_FONT_SIZE = 100;  // bytes of a font's name

// Returns a value as an error line shows it: compact JSON, cut after 40 bytes.
std::string shown(const JsonValue& value) {
  // Values of up to 40 bytes are shown whole. Longer ones are cut so an error line stays short
  // whatever the value holds.
  std::string text = to_compact_json(value);
  if (text.size() <= 40) return text;
  // The cut steps back over UTF-8 continuation bytes (10xxxxxx), so a character is never split.
  // Example: if byte 40 is the second byte of a character that starts at byte 39, the cut lands at
  // 39 and the kept text ends just before that character.
  std::size_t cut = 40;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

// Returns the name of `names` that `text` is, in any case; empty if none.
template <std::size_t N>
std::string_view one_of(const std::string_view (&names)[N], std::string_view text) {
  // Returns the entry from `names`, not `text`, so the caller always stores the canonical
  // spelling.
  for (const std::string_view name : names) {
    if (equal_ignoring_case(name, text)) return name;
  }
  return {};
}

// ASCII hex digits in either case; RunReader::color uses this to check the six colour digits.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads one run's members into `run`. Returns the error, or empty.
class RunReader {
 public:
  // Holds references to the content being built, so a link lands in content.links, and to the
  // shared warnings list. Both must outlive the reader.
  RunReader(RichContent& content, std::vector<std::string>& warnings)
      : content_(content), warnings_(warnings) {}

  // Fills `run` member by member and stops at the first error, so later members go unchecked once
  // one is wrong. Unknown keys only add warnings.
  std::string read(const JsonValue& value, std::string_view path, RichRun& run) {
    // Every member is checked against RUN_MEMBERS before any is read. Unknown keys are reported
    // even when a later member then fails.
    for (const auto& [key, member] : value.members()) {
      bool known = false;
      for (const std::string_view name : RUN_MEMBERS) known = known || key == name;
      if (!known) warnings_.push_back(member_path(path, key) + ": no property of a run, left out");
    }
    // Keeps the path for fail(); it is a view of the caller's string, used only during this call.
    path_ = path;
    if (std::string error = text(value["text"], run); !error.empty()) return error;
    if (std::string error = link(value, run); !error.empty()) return error;
    RunFormat& format = run.format;
    // bold, italic and strike share one rule: absent or null leaves the field unset so the
    // placeholder's formatting shows, and true or false sets it.
    for (const auto& [name, field] :
         {std::pair{"bold", &format.bold}, std::pair{"italic", &format.italic},
          std::pair{"strike", &format.strike}}) {
      if (std::string error = flag(value[name], name, *field); !error.empty()) return error;
    }
    if (std::string error = position(value, format); !error.empty()) return error;
    if (std::string error = underline(value["underline"], format); !error.empty()) return error;
    if (std::string error = color(value["color"], format); !error.empty()) return error;
    if (std::string error = highlight(value["highlight"], format); !error.empty()) return error;
    if (std::string error = size(value["size"], format); !error.empty()) return error;
    // The font is read last; its error, or an empty string, is the result of the whole read.
    return font(value["font"], format);
  }

 private:
  // Builds "path.member: what", e.g. "terms.runs[0].color: ...".
  std::string fail(std::string_view member, std::string_view what) const {
    return member_path(path_, member) + ": " + std::string(what);
  }

  // Null text leaves the run empty; a link may then fill it later in read_run. A number's text is
  // taken as written.
  std::string text(const JsonValue& value, RichRun& run) const {
    switch (value.kind()) {
      case JsonKind::null:
        return {};
      case JsonKind::string:
      case JsonKind::number:
        if (has_forbidden_character(value.text())) {
          return fail("text", "holds a character that XML does not allow");
        }
        append_run_text(run, value.text());
        return {};
      default:
        return fail("text", shown(value) + " is no text");
    }
  }

  // A run links either out ("link") or to a bookmark ("anchor"), never both. run.link is set to
  // the index the new entry will have, before it is pushed.
  std::string link(const JsonValue& value, RichRun& run) const {
    const JsonValue& url = value["link"];
    const JsonValue& anchor = value["anchor"];
    if (!url.is_null() && !anchor.is_null()) {
      return fail("anchor", "a link has either \"link\" or \"anchor\"");
    }
    if (!url.is_null()) {
      if (url.kind() != JsonKind::string) return fail("link", shown(url) + " is no link");
      LinkTarget target = read_link_target(url.text());
      if (!target.ok()) return fail("link", shown(url) + " " + target.error);
      run.link = content_.links.size();
      content_.links.push_back({std::move(target.target), false});
    } else if (!anchor.is_null()) {
      // A bookmark name must be a non-empty string of at most MAX_LINK_SIZE bytes with no
      // character XML forbids. It is stored as written, not percent-encoded.
      if (anchor.kind() != JsonKind::string || anchor.text().empty() ||
          anchor.text().size() > MAX_LINK_SIZE || has_forbidden_character(anchor.text())) {
        return fail("anchor", shown(anchor) + " is no bookmark name");
      }
      run.link = content_.links.size();
      content_.links.push_back({std::string(anchor.text()), true});
    }
    return {};
  }

  // Absent or null leaves `field` as it was; only a JSON boolean is taken.
  std::string flag(const JsonValue& value, std::string_view name,
                   std::optional<bool>& field) const {
    if (value.is_null()) return {};
    if (value.kind() != JsonKind::boolean) {
      return fail(name, shown(value) + " is neither true nor false");
    }
    field = value.boolean();
    return {};
  }

  // A run given both as true is refused. If either one is true, that one wins. If one is given
  // only as false, the run is set to baseline: e.g. {"superscript": false} overrides a placeholder
  // that was superscript.
  std::string position(const JsonValue& value, RunFormat& format) const {
    std::optional<bool> superscript, subscript;
    if (std::string error = flag(value["superscript"], "superscript", superscript); !error.empty())
      return error;
    if (std::string error = flag(value["subscript"], "subscript", subscript); !error.empty())
      return error;
    if (superscript.value_or(false) && subscript.value_or(false)) {
      return fail("subscript", "a run is not both superscript and subscript");
    }
    if (superscript.value_or(false)) {
      format.position = VerticalPosition::superscript;
    } else if (subscript.value_or(false)) {
      format.position = VerticalPosition::subscript;
    } else if (superscript || subscript) {
      format.position = VerticalPosition::baseline;
    }
    return {};
  }

  // true gives "single" and false gives "none", so underline:false switches off an underline the
  // placeholder has.
  std::string underline(const JsonValue& value, RunFormat& format) const {
    if (value.is_null()) return {};
    if (value.kind() == JsonKind::boolean) {
      format.underline = value.boolean() ? "single" : "none";
      return {};
    }
    const std::string_view style =
        value.kind() == JsonKind::string ? one_of(UNDERLINES, value.text()) : std::string_view();
    if (style.empty()) {
      return fail("underline", shown(value) +
                                   " is no underline: true, false or a style such as "
                                   "\"double\" or \"wave\"");
    }
    format.underline = std::string(style);
    return {};
  }

  // A value that is not a string is read as the empty view, fails the six-digit check and is
  // refused.
  std::string color(const JsonValue& value, RunFormat& format) const {
    if (value.is_null()) return {};
    std::string_view text = value.kind() == JsonKind::string ? value.text() : std::string_view();
    if (equal_ignoring_case(text, "auto")) {
      format.color = "auto";
      return {};
    }
    // A leading '#' is optional: "#c00000" and "c00000" both give "C00000" after the upper-casing
    // below.
    if (text.starts_with('#')) text.remove_prefix(1);
    bool hex = text.size() == 6;
    for (const char c : text) hex = hex && is_hex(c);
    if (!hex) {
      return fail("color", shown(value) +
                               " is no colour: six hexadecimal digits such as \"C00000\", or "
                               "\"auto\"");
    }
    // Only a-f are upper-cased; digits and A-F stay as they are.
    std::string upper(text);
    for (char& c : upper) c = c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    format.color = std::move(upper);
    return {};
  }

  std::string highlight(const JsonValue& value, RunFormat& format) const {
    if (value.is_null()) return {};
    const std::string_view name =
        value.kind() == JsonKind::string ? one_of(HIGHLIGHTS, value.text()) : std::string_view();
    if (name.empty()) {
      return fail("highlight", shown(value) +
                                   " is no highlight colour: one of yellow, green, cyan, magenta, "
                                   "blue, red, darkBlue, darkCyan, darkGreen, darkMagenta, "
                                   "darkRed, darkYellow, darkGray, lightGray, black, white, none");
    }
    format.highlight = std::string(name);
    return {};
  }

  // Takes a number or a string with an optional "pt" suffix. Example: "10.5pt" gives 10.5 points,
  // which is stored as 21 half-points.
  std::string size(const JsonValue& value, RunFormat& format) const {
    if (value.is_null()) return {};
    std::string text(value.kind() == JsonKind::number || value.kind() == JsonKind::string
                         ? value_to_text(value)
                         : std::string());
    if (text.ends_with("pt")) text.resize(text.size() - 2);
    char* end = nullptr;
    // Empty text leaves `end` null and is refused. strtod stops at any non-number character, so
    // "12px" leaves `end` on 'p' and is refused too.
    const double points = text.empty() ? 0 : std::strtod(text.c_str(), &end);
    // Word takes sizes from 1 to 1638 points, in half points.
    if (end == nullptr || *end != '\0' || !(points >= 1 && points <= 1638)) {
      return fail("size", shown(value) + " is no font size: points from 1 to 1638, such as 10.5");
    }
    // Points are rounded to whole half-points: 1 to 1638 points becomes 2 to 3276.
    format.size = static_cast<unsigned>(std::lround(points * 2));
    return {};
  }

  std::string font(const JsonValue& value, RunFormat& format) const {
    if (value.is_null()) return {};
    if (value.kind() != JsonKind::string || value.text().empty() ||
        value.text().size() > MAX_FONT_SIZE || has_forbidden_character(value.text())) {
      return fail("font", shown(value) + " is no font name");
    }
    format.font = std::string(value.text());
    return {};
  }

 private:
  RichContent& content_;
  std::vector<std::string>& warnings_;
  std::string_view path_;
};

// Reads a run (an object, or a plain string or number) into the content's one paragraph.
std::string read_run(const JsonValue& value, std::string_view path, RichRead& read) {
  // A string or number becomes a plain run, and null becomes an empty run. The run is always
  // appended to the first block's paragraph, so the caller must have created that block first.
  RichRun run;
  if (value.kind() == JsonKind::string || value.kind() == JsonKind::number) {
    if (has_forbidden_character(value.text())) {
      return std::string(path) + ": holds a character that XML does not allow";
    }
    append_run_text(run, value.text());
  } else if (value.is_object()) {
    RunReader reader(read.content, read.warnings);
    if (std::string error = reader.read(value, path, run); !error.empty()) return error;
    // A link without text shows where it leads.
    if (run.text.empty() && run.link != NO_LINK) {
      const JsonValue& target = value["link"].is_null() ? value["anchor"] : value["link"];
      run.text = target.text();
    }
  } else if (!value.is_null()) {
    return std::string(path) + ": " + shown(value) + " is no run: an object or a text";
  }
  // An empty run is still pushed; the writer later skips runs without text.
  read.content.blocks.front().paragraph.runs.push_back(std::move(run));
  return {};
}

}  // namespace

// The first decisive key, in the order members() yields them, sets the kind; an object with both
// "runs" and "html" takes whichever comes first.
RichKind rich_kind(const JsonValue& value) {
  if (!value.is_object()) return RichKind::none;
  for (const auto& [key, member] : value.members()) {
    if (key == "link" || key == "anchor") return RichKind::link;
    if (key == "runs") return RichKind::runs;
    if (key == "html") return RichKind::html;
  }
  return RichKind::none;
}

// Any key that the chosen kind does not read makes the result none. An object with no recognised
// key is none too.
RichKind exact_rich_kind(const JsonValue& value) {
  const RichKind kind = rich_kind(value);
  for (const auto& [key, member] : value.members()) {
    bool known = false;
    switch (kind) {
      case RichKind::link:
        for (const std::string_view name : RUN_MEMBERS) known = known || key == name;
        break;
      case RichKind::runs:
        known = key == "runs";
        break;
      case RichKind::html:
        known = key == "html";
        break;
      case RichKind::none:
        break;
    }
    if (!known) return RichKind::none;
  }
  return kind;
}

// E.g. ("terms", "link") gives "terms.link", and ("", "link") gives "link".
std::string member_path(std::string_view path, std::string_view member) {
  if (path.empty()) return std::string(member);
  return std::string(path) + "." + std::string(member);
}

// Empty content counts as inline. One body paragraph is inline; a table, heading or list paragraph
// is not, even when it is alone.
bool RichContent::is_inline() const {
  if (blocks.size() > 1) return false;
  return blocks.empty() ||
         (!blocks.front().is_table() && blocks.front().paragraph.role == ParagraphRole::body);
}

// Example: "a\r\nb\rc" is appended as "a\nb\nc". A lone '\n' is kept as it is.
void append_run_text(RichRun& run, std::string_view text) {
  run.text.reserve(run.text.size() + text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      run.text += text[i];
      continue;
    }
    run.text += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
}

// Without a colon the scheme is empty and the URL is refused. The scheme is compared ignoring
// case, so "HTTPS:" is taken.
LinkTarget read_link_target(std::string_view url) {
  const std::size_t colon = url.find(':');
  const std::string_view scheme = url.substr(0, colon == std::string_view::npos ? 0 : colon);
  if (!equal_ignoring_case(scheme, "http") && !equal_ignoring_case(scheme, "https") &&
      !equal_ignoring_case(scheme, "mailto")) {
    return {{}, "is no link: only http, https and mailto links are taken"};
  }
  // Refuses a bare scheme such as "mailto:".
  if (colon + 1 == url.size()) return {{}, "is no link: nothing follows the scheme"};
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string target;
  target.reserve(url.size());
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes are refused, not encoded. Space, quotes, brackets, other unsafe ASCII and all
    // non-ASCII bytes become %XX with upper-case hex, e.g. byte 0xC3 gives "%C3".
    if (byte < 0x20 || byte == 0x7F) return {{}, "is no link: it holds a control character"};
    if (byte > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      target += '%';
      target += HEX[byte >> 4];
      target += HEX[byte & 0xF];
    } else {
      target += c;
    }
  }
  // The length is checked after encoding, which can triple a byte. A URL within the limit before
  // encoding may exceed it afterwards.
  if (target.size() > MAX_LINK_SIZE) {
    return {{}, "is no link: longer than " + std::to_string(MAX_LINK_SIZE) + " bytes"};
  }
  return {std::move(target), {}};
}

RichRead read_rich_value(const JsonValue& value, std::string_view path) {
  RichRead read;
  // The single paragraph that link and runs values append into through read_run.
  read.content.blocks.emplace_back();
  switch (rich_kind(value)) {
    case RichKind::link:
      read.error = read_run(value, path, read);
      break;
    case RichKind::runs: {
      const JsonValue& runs = value["runs"];
      const std::string runs_path = member_path(path, "runs");
      if (!runs.is_array()) {
        read.error = runs_path + ": " + shown(runs) + " is no array of runs";
        break;
      }
      for (const auto& [key, member] : value.members()) {
        if (key != "runs") read.warnings.push_back(member_path(path, key) + ": left out");
      }
      // Reading stops at the first failing run. Each run's path has its index, e.g. "runs[2]".
      for (std::size_t i = 0; i < runs.size() && read.ok(); ++i) {
        read.error = read_run(runs[i], runs_path + "[" + std::to_string(i) + "]", read);
      }
      break;
    }
    case RichKind::html: {
      const JsonValue& html = value["html"];
      const std::string html_path = member_path(path, "html");
      // A null "html" member yields content of one empty paragraph and no error.
      if (html.is_null()) break;
      if (html.kind() != JsonKind::string) {
        read.error = html_path + ": " + shown(html) + " is no HTML text";
        break;
      }
      for (const auto& [key, member] : value.members()) {
        if (key != "html") read.warnings.push_back(member_path(path, key) + ": left out");
      }
      // HTML has its own reader. The warnings about extra members are put ahead of its warnings,
      // and its result is returned as it is.
      RichRead html_read = read_html(html.text(), html_path);
      html_read.warnings.insert(html_read.warnings.begin(), read.warnings.begin(),
                                read.warnings.end());
      return html_read;
    }
    default:
      read.error = (path.empty() ? std::string("value") : std::string(path)) +
                   ": neither a link, formatted runs nor HTML";
  }
  // A failed read returns no partial content: no blocks, links or lists.
  if (!read.ok()) read.content = {};
  return read;
}

}  // namespace morvane
