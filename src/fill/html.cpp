/*
 * Turns an HTML fragment into rich blocks of paragraphs, runs, lists and tables. read_html refuses
 * input that is too large, then runs ShapeScanner, a cheap pass over the raw markup that counts
 * start tags and estimates nesting. Deep or huge fragments are thus refused before gumbo parses
 * them. The fragment is then parsed as body content into a ParserMemory arena that is freed in one
 * go. Flow walks the tree, carrying inherited run formatting and building paragraphs, headings,
 * list items and table cells into the RichRead. Any error recorded on the way empties the content.
 */
#include "fill/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

// ---- The shape of the markup --------------------------------------------------------------------

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A "<" opens a tag only when a letter follows; "< b" is plain text.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// `prefix` must be lower-case, since only the text side is lowered. `at` must not lie past the end
// of `text`.
bool starts_with_ignoring_case(std::string_view text, std::size_t at, std::string_view prefix) {
  if (text.size() - at < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[at + i]) != prefix[i]) return false;
  }
  return true;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements that hold nothing: their start tag opens no level.
bool is_void(std::string_view name) {
  // A start tag of one of these never pushes a level, even without "/>".
  return is_one_of(name, {"area",     "base", "basefont", "bgsound", "br",    "col",    "embed",
                          "frame",    "hr",   "image",    "img",     "input", "keygen", "link",
                          "menuitem", "meta", "param",    "source",  "track", "wbr"});
}

// Elements whose content is text up to their end tag.
bool holds_raw_text(std::string_view name) {
  return is_one_of(
      name, {"iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"});
}

// Reads a fragment's markup as far as its nesting goes: the tags, and a model of the elements
// open. The model closes an element only when the end tag of the element last opened comes, where
// the parser closes at least that one, and a table counts three levels (the parser adds a body and
// a row), so markup that nests deep is seen as deep before the parser spends the square of its
// tags on it. It follows the parser's raw text, comments and script escapes, not all of its rules
// for misnested and foreign markup: a fragment made to look shallower than it is still costs no
// more than its tags (MAX_HTML_TAGS) allow, and its tree is measured again once parsed.
class ShapeScanner {
 public:
  explicit ShapeScanner(std::string_view html) : html_(html) {}

  // From each "<", a "<!--" is read as a comment, "<!" or "<?" as markup skipped to the next ">",
  // "</" as an end tag and "<" with a letter as a start tag. Anything else is text, and scanning
  // goes on just past that "<".
  HtmlShape scan() {
    while (at_ < html_.size()) {
      const std::size_t open = html_.find('<', at_);
      if (open == std::string_view::npos) break;
      at_ = open + 1;
      // A "<" as the last byte ends the scan.
      if (at_ >= html_.size()) break;
      const char next = html_[at_];
      if (html_.compare(open, 4, "<!--") == 0) {
        skip_comment(open + 4);
      } else if (next == '!' || next == '?') {
        skip_past('>');
      } else if (next == '/') {
        end_tag();
      } else if (is_ascii_letter(next)) {
        start_tag();
      }
    }
    return shape_;
  }

 private:
  struct Open {
    std::string name;
    std::size_t weight;
  };

  void skip_past(char c) {
    const std::size_t found = html_.find(c, at_);
    at_ = found == std::string_view::npos ? html_.size() : found + 1;
  }

  // A comment ends at "-->" or "--!>"; "<!-->" and "<!--->" are whole ones.
  void skip_comment(std::size_t from) {
    if (html_.compare(from, 1, ">") == 0) {
      at_ = from + 1;
      return;
    }
    if (html_.compare(from, 2, "->") == 0) {
      at_ = from + 2;
      return;
    }
    // The earlier of the two closings wins: "<!-- a --!> b -->" ends after "--!>". With neither,
    // the comment runs to the end of the input.
    std::size_t end = html_.size();
    for (const std::string_view close : {std::string_view("-->"), std::string_view("--!>")}) {
      const std::size_t found = html_.find(close, from);
      if (found != std::string_view::npos) end = std::min(end, found + close.size());
    }
    at_ = end;
  }

  std::string read_name() {
    std::string name;
    while (at_ < html_.size() && !is_html_space(html_[at_]) && html_[at_] != '/' &&
           html_[at_] != '>') {
      // Only the first 32 characters are kept, lower-cased; longer names are still skipped to
      // their end.
      if (name.size() < 32) name += lower(html_[at_]);
      ++at_;
    }
    return name;
  }

  // Reads the attributes up to the tag's ">"; returns whether the tag ends with "/>".
  bool skip_attributes() {
    bool self_closing = false;
    while (at_ < html_.size()) {
      const char c = html_[at_];
      if (c == '>') {
        ++at_;
        return self_closing;
      }
      self_closing = c == '/';
      if (c == '=') {
        ++at_;
        while (at_ < html_.size() && is_html_space(html_[at_])) ++at_;
        if (at_ < html_.size() && (html_[at_] == '"' || html_[at_] == '\'')) {
          const char quote = html_[at_++];
          const std::size_t end = html_.find(quote, at_);
          at_ = end == std::string_view::npos ? html_.size() : end + 1;
          continue;
        }
        continue;
      }
      ++at_;
    }
    return self_closing;
  }

  void start_tag() {
    ++shape_.start_tags;
    std::string name = read_name();
    skip_attributes();
    // A non-void start tag opens a level whether or not it ends with "/>".
    if (is_void(name)) return;
    // Everything after a plaintext start tag is text, so the scan stops there with that level
    // still open.
    if (name == "plaintext") {
      push(name);
      at_ = html_.size();
      return;
    }
    // Inside SVG and MathML, the raw text elements of HTML are elements like any other.
    const bool raw = holds_raw_text(name) && foreign_ == 0;
    if (name == "svg" || name == "math") ++foreign_;
    push(name);
    // The scan stops at the raw text's end tag, which the main loop then reads as an ordinary end
    // tag.
    if (raw) skip_raw_text(open_.back().name);
  }

  void push(const std::string& name) {
    // "<table><tr><td>" counts 3 + 1 + 1 levels, giving a depth of 8 once BASE_DEPTH is added.
    const std::size_t weight = name == "table" ? 3 : 1;
    open_.push_back({name, weight});
    depth_ += weight;
    shape_.depth = std::max(shape_.depth, depth_ + BASE_DEPTH);
  }

  void end_tag() {
    ++at_;  // past "/"
    if (at_ >= html_.size() || !is_ascii_letter(html_[at_])) {
      skip_past('>');
      return;
    }
    const std::string name = read_name();
    skip_attributes();
    // An end tag that does not match the element last opened is ignored, so the model stays at
    // least as deep as it was.
    if (!open_.empty() && open_.back().name == name) {
      if (name == "svg" || name == "math") --foreign_;
      depth_ -= open_.back().weight;
      open_.pop_back();
    }
  }

  // Finds where the text of a raw text element ends: at its end tag, which is read next. A script
  // keeps going past "</script" inside "<!--<script" ... "-->", as the parser's escaped states do.
  void skip_raw_text(std::string_view name) {
    // The close is matched case-insensitively and must end a name, so "</STYLE>" ends a style
    // element while "</styles" does not.
    const std::string close = "</" + std::string(name);
    bool escaped = false, double_escaped = false;
    for (std::size_t i = at_; i < html_.size(); ++i) {
      if (name == "script") {
        // Inside a script, "<!--" enters the escaped state and "-->" leaves it along with any
        // double escape.
        if (!escaped && html_.compare(i, 4, "<!--") == 0) {
          escaped = true;
          i += 3;
          continue;
        }
        if (escaped && html_.compare(i, 3, "-->") == 0) {
          escaped = double_escaped = false;
          i += 2;
          continue;
        }
        // The 7 is the length of "<script"; the check on the following character keeps "<scripts"
        // from counting.
        if (escaped && !double_escaped && starts_with_ignoring_case(html_, i, "<script") &&
            ends_name(i + 7)) {
          double_escaped = true;
          i += 6;
          continue;
        }
        if (double_escaped && starts_with_ignoring_case(html_, i, "</script") && ends_name(i + 8)) {
          double_escaped = false;
          i += 7;
          continue;
        }
        // While double escaped, even "</script" does not end the element; only the checks above
        // apply.
        if (double_escaped) continue;
      }
      if (starts_with_ignoring_case(html_, i, close) && ends_name(i + close.size())) {
        at_ = i;
        return;
      }
    }
    // Without an end tag, the raw text runs to the end of the input.
    at_ = html_.size();
  }

  bool ends_name(std::size_t at) const {
    return at >= html_.size() || is_html_space(html_[at]) || html_[at] == '/' || html_[at] == '>';
  }

  // html, body, and a level for what the parser may add at the top.
  static constexpr std::size_t BASE_DEPTH = 3;

  std::string_view html_;
  std::size_t at_ = 0;
  std::vector<Open> open_;
  std::size_t depth_ = 0;
  std::size_t foreign_ = 0;  // svg and math elements open
  // Empty input gives 0 start tags and depth BASE_DEPTH.
  HtmlShape shape_{0, BASE_DEPTH};
};

// ---- Parsing ------------------------------------------------------------------------------------

// The parser's memory: handed out from large blocks and given back all at once with them, once
// the tree is read. The parser makes and lets go of tens of thousands of small pieces, and its
// own way of letting go of a tree walks it recursively; here neither costs anything. What it lets
// go of early stays taken until the end: about a tenth more than it holds at most.
class ParserMemory {
 public:
  ParserMemory() = default;
  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;

  // Gumbo's allocation callback; `self` is the userdata that parse sets to this object.
  static void* allocate(void* self, std::size_t size) {
    return static_cast<ParserMemory*>(self)->take(size);
  }
  // Frees nothing; all pieces go when the blocks are destroyed with the ParserMemory.
  static void release(void*, void*) {}

 private:
  static constexpr std::size_t ALIGNMENT = 16;
  static constexpr std::size_t FIRST_BLOCK = 64 * 1024, LARGEST_BLOCK = 4 * 1024 * 1024;

  void* take(std::size_t size) {
    // Sizes round up to a multiple of 16: a request of 20 takes 32.
    size = (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
    if (size > left_) {
      // A piece larger than a quarter block gets a block of its own; the current one goes on.
      const std::size_t block = std::max(size, next_block_);
      blocks_.emplace_back(new (std::align_val_t(ALIGNMENT)) unsigned char[block]);
      if (size * 4 > next_block_) return blocks_.back().get();
      // New shared blocks double in size, 64 KiB then 128 KiB, up to 4 MiB.
      next_block_ = std::min(next_block_ * 2, LARGEST_BLOCK);
      free_ = blocks_.back().get();
      left_ = block;
    }
    unsigned char* piece = free_;
    free_ += size;
    left_ -= size;
    return piece;
  }

  struct Aligned {
    void operator()(unsigned char* block) const {
      ::operator delete[](block, std::align_val_t(ALIGNMENT));
    }
  };
  // Owns every block, each freed with the same 16-byte alignment it was allocated with.
  std::vector<std::unique_ptr<unsigned char[], Aligned>> blocks_;
  unsigned char* free_ = nullptr;
  std::size_t left_ = 0;
  std::size_t next_block_ = FIRST_BLOCK;
};

// A parsed fragment, living as long as its memory.
struct ParsedHtml {
  ParserMemory memory;
  GumboOutput* output = nullptr;
};

// The fragment is parsed as if inside a body element; parse errors are not collected. The output's
// memory lives in `parsed.memory`, so it must outlive every use of `parsed.output`.
void parse(ParsedHtml& parsed, std::string_view html) {
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParserMemory::allocate;
  options.deallocator = &ParserMemory::release;
  options.userdata = &parsed.memory;
  options.max_errors = 0;  // the errors are of no use here
  options.fragment_context = GUMBO_TAG_BODY;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  parsed.output = gumbo_parse_with_options(&options, html.data(), html.size());
}

// A document node keeps its children under v.document, while elements keep them under v.element.
const GumboVector& children_of(const GumboNode* node) {
  return node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
}

const char* attribute_of(const GumboNode* node, const char* name) {
  const GumboAttribute* attribute = gumbo_get_attribute(&node->v.element.attributes, name);
  return attribute != nullptr ? attribute->value : nullptr;
}

// ---- Mapping ------------------------------------------------------------------------------------

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The colour names of CSS 2 and a few more that editors write.
struct NamedColor {
  std::string_view name, hex;
};
constexpr NamedColor NAMED_COLORS[] = {
    {"black", "000000"},   {"silver", "C0C0C0"},  {"gray", "808080"},    {"grey", "808080"},
    {"white", "FFFFFF"},   {"maroon", "800000"},  {"red", "FF0000"},     {"purple", "800080"},
    {"fuchsia", "FF00FF"}, {"magenta", "FF00FF"}, {"green", "008000"},   {"lime", "00FF00"},
    {"olive", "808000"},   {"yellow", "FFFF00"},  {"navy", "000080"},    {"blue", "0000FF"},
    {"teal", "008080"},    {"aqua", "00FFFF"},    {"cyan", "00FFFF"},    {"orange", "FFA500"},
    {"brown", "A52A2A"},   {"pink", "FFC0CB"},    {"darkred", "8B0000"}, {"darkgreen", "006400"},
    {"darkblue", "00008B"}};

// Returns a CSS colour (#rgb, #rrggbb, rgb(r, g, b), a name) as six hexadecimal digits; empty for
// anything else.
std::string css_color(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  // "#AbC" gives "AABBCC"; "rgb(255, 0, 127.6)" gives "FF0080". An rgba alpha is never read, as
  // only three numbers are. "rgb(50%, 0, 0)" gives empty, because the next number is sought at
  // "%".
  const std::string text = lowered(trimmed(value));
  const auto is_hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  if (text.size() == 7 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex)) {
    std::string out = text.substr(1);
    for (char& c : out) c = c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
  }
  if (text.size() == 4 && text[0] == '#' && std::all_of(text.begin() + 1, text.end(), is_hex)) {
    std::string out;
    for (std::size_t i = 1; i < 4; ++i) {
      const char c = text[i] >= 'a' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
      out += c;
      out += c;
    }
    return out;
  }
  if (text.starts_with("rgb(") || text.starts_with("rgba(")) {
    std::string out;
    const char* p = text.c_str() + text.find('(') + 1;
    for (int component = 0; component < 3; ++component) {
      while (*p == ' ' || *p == ',') ++p;
      char* end = nullptr;
      const double number = std::strtod(p, &end);
      // The negated test also turns away NaN.
      if (end == p || !(number >= 0 && number <= 255)) return {};
      const auto byte = static_cast<unsigned>(std::lround(number));
      out += HEX[byte >> 4];
      out += HEX[byte & 0xF];
      p = end;
    }
    return out;
  }
  for (const auto& named : NAMED_COLORS) {
    if (text == named.name) return std::string(named.hex);
  }
  return {};
}

// Returns a CSS font size in pt or px as half-points; nothing for anything else.
std::optional<unsigned> css_size(std::string_view value) {
  // "12pt" gives 24 and "16px" gives 24 (12 pt). A bare number has no unit and gives nothing. The
  // accepted range is 1 to 1638 pt.
  const std::string text = lowered(trimmed(value));
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return std::nullopt;
  const std::string_view unit = trimmed(std::string_view(end));
  const double points = unit == "pt" ? number : unit == "px" ? number * 0.75 : -1;
  if (!(points >= 1 && points <= 1638)) return std::nullopt;
  return static_cast<unsigned>(std::lround(points * 2));
}

// Applies the CSS declarations of a style attribute that runs can show.
void apply_style_attribute(std::string_view style, RunFormat& format) {
  // Declarations apply in order, so a later one overrides an earlier one. A ";" inside a quoted
  // value still splits.
  while (!style.empty()) {
    const std::size_t semicolon = style.find(';');
    const std::string_view declaration = style.substr(0, semicolon);
    style = semicolon == std::string_view::npos ? std::string_view() : style.substr(semicolon + 1);
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string property = lowered(trimmed(declaration.substr(0, colon)));
    const std::string value = lowered(trimmed(declaration.substr(colon + 1)));
    if (property == "color") {
      if (std::string color = css_color(value); !color.empty()) format.color = std::move(color);
    } else if (property == "font-weight") {
      // "700" is bold through atoi. A three-character value below "600" in string order, such as
      // "400", clears bold. Any other value leaves the format as it was.
      if (value == "bold" || value == "bolder" || std::atoi(value.c_str()) >= 600) {
        format.bold = true;
      } else if (value == "normal" || value == "lighter" || (value.size() == 3 && value < "600")) {
        format.bold = false;
      }
    } else if (property == "font-style") {
      if (value == "italic" || value == "oblique") format.italic = true;
      if (value == "normal") format.italic = false;
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      // "underline line-through" sets both; only the exact value "none" clears both.
      if (value.find("underline") != std::string::npos) format.underline = "single";
      if (value.find("line-through") != std::string::npos) format.strike = true;
      if (value == "none") {
        format.underline = "none";
        format.strike = false;
      }
    } else if (property == "font-size") {
      if (const auto size = css_size(value)) format.size = size;
    } else if (property == "vertical-align") {
      if (value == "super") format.position = VerticalPosition::superscript;
      if (value == "sub") format.position = VerticalPosition::subscript;
    }
  }
}

// A dropped element is skipped together with all of its content.
bool is_dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_VIDEO:
    case GUMBO_TAG_AUDIO:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_MATH:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_BUTTON:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_FRAMESET:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_BGSOUND:
      return true;
    default:
      return false;
  }
}

// A block element ends the paragraph before and after its content.
bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_MULTICOL:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
      return true;
    default:
      return false;
  }
}

// What the elements around a node make of its text.
struct Inherited {
  // Copied at each element, so a change applies only to that element's descendants.
  RunFormat format;
  std::size_t link = NO_LINK;
  bool preformatted = false;
};

// The ordered list formats of the type attribute.
std::string list_format(const GumboNode* list) {
  // The type attribute is case-sensitive: "a" and "A" differ. A missing or unknown value is
  // decimal.
  if (list->v.element.tag == GUMBO_TAG_UL) return "bullet";
  const char* type = attribute_of(list, "type");
  const std::string_view kind = type != nullptr ? std::string_view(type) : std::string_view();
  if (kind == "a") return "lowerLetter";
  if (kind == "A") return "upperLetter";
  if (kind == "i") return "lowerRoman";
  if (kind == "I") return "upperRoman";
  return "decimal";
}

constexpr unsigned MAX_TABLE_COLUMNS = 63;  // as many as Word lays out

// Builds the blocks of one flow of content (the fragment, or one table cell).
class Flow {
 public:
  Flow(RichRead& read, std::string_view path, std::vector<RichBlock>& blocks)
      : read_(read), path_(path), blocks_(blocks) {}

  // Stops at the first error, so no more is built after one.
  void walk_children(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    const GumboVector& children = children_of(node);
    for (unsigned i = 0; i < children.length && read_.ok(); ++i) {
      walk(static_cast<const GumboNode*>(children.data[i]), inherited, depth + 1);
    }
  }

  // Ends the paragraph being built, if it holds anything.
  void end_paragraph() {
    // A paragraph without runs is not emitted. After a list item's first paragraph is emitted, the
    // role turns to list_more, so later paragraphs in the same item continue it. The new paragraph
    // takes the current role, heading level and list.
    trim_trailing_space();
    if (!paragraph_.runs.empty()) {
      RichBlock& block = blocks_.emplace_back();
      block.paragraph = std::move(paragraph_);
      if (paragraph_role_ == ParagraphRole::list_item) paragraph_role_ = ParagraphRole::list_more;
    }
    paragraph_ = RichParagraph();
    paragraph_.role = paragraph_role_;
    paragraph_.level = heading_level_;
    paragraph_.list = list_;
    line_start_ = true;
  }

 private:
  void walk(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    // The scanner's estimate can undercount; this check bounds the real tree the walk recurses
    // into.
    if (depth > MAX_HTML_DEPTH) {
      read_.error =
          std::string(path_) + ": elements nested deeper than " + std::to_string(MAX_HTML_DEPTH);
      return;
    }
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        text(node->v.text.text, inherited);
        return;
      case GUMBO_NODE_ELEMENT:
        element(node, inherited, depth);
        return;
      default:
        return;  // comments, templates
    }
  }

  void element(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    const GumboElement& element = node->v.element;
    // Elements outside the HTML namespace are skipped with all their content.
    if (element.tag_namespace != GUMBO_NAMESPACE_HTML || is_dropped(element.tag)) return;
    Inherited inner = inherited;
    RunFormat& format = inner.format;
    switch (element.tag) {
      case GUMBO_TAG_B:
      case GUMBO_TAG_STRONG:
        format.bold = true;
        break;
      case GUMBO_TAG_I:
      case GUMBO_TAG_EM:
        format.italic = true;
        break;
      case GUMBO_TAG_U:
      case GUMBO_TAG_INS:
        format.underline = "single";
        break;
      case GUMBO_TAG_S:
      case GUMBO_TAG_STRIKE:
      case GUMBO_TAG_DEL:
        format.strike = true;
        break;
      case GUMBO_TAG_SUP:
        format.position = VerticalPosition::superscript;
        break;
      case GUMBO_TAG_SUB:
        format.position = VerticalPosition::subscript;
        break;
      case GUMBO_TAG_MARK:
        format.highlight = "yellow";
        break;
      case GUMBO_TAG_CODE:
      case GUMBO_TAG_KBD:
      case GUMBO_TAG_SAMP:
      case GUMBO_TAG_TT:
        format.font = "Courier New";
        break;
      case GUMBO_TAG_FONT:
        if (const char* color = attribute_of(node, "color")) {
          if (std::string hex = css_color(color); !hex.empty()) format.color = std::move(hex);
        }
        break;
      case GUMBO_TAG_A:
        inner.link = link(node);
        break;
      // The break takes the surrounding format, not anything on the br element itself.
      case GUMBO_TAG_BR:
        line_break(inherited);
        return;
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        // Relies on H1 to H6 being consecutive in GumboTag: H3 gives level 3.
        heading(node, inner, depth, static_cast<unsigned>(element.tag - GUMBO_TAG_H1) + 1);
        return;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        list(node, inner, depth);
        return;
      case GUMBO_TAG_LI:
        list_item(node, inner, depth);
        return;
      case GUMBO_TAG_TABLE:
        table(node, inner, depth);
        return;
      default:
        break;
    }
    // Style attributes are read only on span, font and mark. They apply after the tag's own
    // formatting, so style can undo it.
    if (element.tag == GUMBO_TAG_SPAN || element.tag == GUMBO_TAG_FONT ||
        element.tag == GUMBO_TAG_MARK) {
      if (const char* style = attribute_of(node, "style")) apply_style_attribute(style, format);
    }
    if (!is_block(element.tag)) {
      walk_children(node, inner, depth);
      return;
    }
    // Preformatted text keeps its white space and is set in Courier New.
    if (element.tag == GUMBO_TAG_PRE || element.tag == GUMBO_TAG_LISTING ||
        element.tag == GUMBO_TAG_PLAINTEXT) {
      inner.preformatted = true;
      format.font = "Courier New";
    }
    end_paragraph();
    walk_children(node, inner, depth);
    end_paragraph();
  }

  // "#name" becomes an in-document link to "name" when within MAX_LINK_SIZE and free of forbidden
  // characters. Any other target goes through read_link_target. A refused target is left out with
  // a warning showing at most 40 of its characters. The return value indexes read_.content.links.
  std::size_t link(const GumboNode* node) {
    const char* href = attribute_of(node, "href");
    if (href == nullptr) return NO_LINK;
    const std::string_view target = trimmed(href);
    if (target.starts_with('#') && target.size() > 1 && target.size() <= MAX_LINK_SIZE &&
        !has_forbidden_character(target)) {
      read_.content.links.push_back({std::string(target.substr(1)), true});
      return read_.content.links.size() - 1;
    }
    LinkTarget link = read_link_target(target);
    if (!link.ok()) {
      std::string shown(target.substr(0, 40));
      if (target.size() > 40) shown += "...";
      read_.warnings.push_back(std::string(path_) + ": link \"" + shown + "\" left out (" +
                               link.error.substr(3) + ")");
      return NO_LINK;
    }
    read_.content.links.push_back({std::move(link.target), false});
    return read_.content.links.size() - 1;
  }

  // The outer role and level are saved and restored, so text after a heading nested in another
  // heading goes back to the outer heading's role.
  void heading(const GumboNode* node, const Inherited& inherited, std::size_t depth,
               unsigned level) {
    end_paragraph();
    // Headings nest where markup between them keeps the parser from closing the outer one.
    const ParagraphRole role = paragraph_role_;
    const unsigned outer_level = heading_level_;
    paragraph_role_ = paragraph_.role = ParagraphRole::heading;
    heading_level_ = paragraph_.level = level;
    walk_children(node, inherited, depth);
    end_paragraph();
    paragraph_role_ = paragraph_.role = role;
    heading_level_ = paragraph_.level = outer_level;
  }

  // Nested lists sit on levels 0 to 8; deeper ones stay on 8. A start outside 0 to 32767 is
  // ignored. The list is registered before its children, so an outer list's index comes before its
  // inner lists'. Text directly in the list outside any item becomes a list_more paragraph.
  void list(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    end_paragraph();
    RichList list;
    list.format = list_format(node);
    list.level = std::min<unsigned>(list_depth_, 8);
    if (const char* start = attribute_of(node, "start")) {
      const long number = std::strtol(start, nullptr, 10);
      if (number >= 0 && number <= 32767) list.start = static_cast<std::uint32_t>(number);
    }
    read_.content.lists.push_back(std::move(list));
    const std::size_t saved_list = list_;
    const ParagraphRole saved_role = paragraph_role_;
    list_ = read_.content.lists.size() - 1;
    ++list_depth_;
    paragraph_role_ = ParagraphRole::list_more;
    end_paragraph();
    walk_children(node, inherited, depth);
    end_paragraph();
    --list_depth_;
    list_ = saved_list;
    paragraph_role_ = saved_role;
    paragraph_.role = saved_role;
    paragraph_.list = saved_list;
  }

  // Only the item's first paragraph carries list_item; after the item, the role falls back to
  // list_more for the rest of the list.
  void list_item(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    end_paragraph();
    if (list_depth_ == 0) {  // an item outside any list is a paragraph
      walk_children(node, inherited, depth);
      end_paragraph();
      return;
    }
    paragraph_role_ = paragraph_.role = ParagraphRole::list_item;
    walk_children(node, inherited, depth);
    end_paragraph();
    paragraph_role_ = paragraph_.role = ParagraphRole::list_more;
  }

  // Only td and th children of the collected rows become cells. Each cell is built by its own
  // Flow, two levels deeper for the row and the cell. A row with no cells is dropped. A table left
  // without rows, or read with an error, adds no block.
  void table(const GumboNode* node, const Inherited& inherited, std::size_t depth) {
    end_paragraph();
    RichBlock block;
    std::vector<const GumboNode*> rows;
    collect_rows(node, rows, depth);
    for (const GumboNode* row : rows) {
      RichRow& out = block.rows.emplace_back();
      unsigned columns = 0;
      const GumboVector& cells = row->v.element.children;
      for (unsigned i = 0; i < cells.length && read_.ok(); ++i) {
        const auto* cell = static_cast<const GumboNode*>(cells.data[i]);
        if (cell->type != GUMBO_NODE_ELEMENT ||
            (cell->v.element.tag != GUMBO_TAG_TD && cell->v.element.tag != GUMBO_TAG_TH)) {
          continue;
        }
        RichCell& made = out.cells.emplace_back();
        made.header = cell->v.element.tag == GUMBO_TAG_TH;
        if (const char* span = attribute_of(cell, "colspan")) {
          // A colspan that does not parse gives atol's 0, clamped to 1; one of 500 counts as 63.
          made.columns = static_cast<unsigned>(std::clamp(std::atol(span), 1L, 63L));
        }
        columns += made.columns;
        Inherited in_cell = inherited;
        if (made.header) in_cell.format.bold = true;
        Flow flow(read_, path_, made.blocks);
        flow.walk_children(cell, in_cell, depth + 2);
        flow.end_paragraph();
      }
      // Reaching 63 columns through colspan alone is allowed; only a row summing past 63 records
      // an error.
      if (columns > MAX_TABLE_COLUMNS) {
        read_.error = std::string(path_) + ": a table wider than " +
                      std::to_string(MAX_TABLE_COLUMNS) + " columns";
      }
      if (out.cells.empty()) block.rows.pop_back();
    }
    if (!read_.ok() || block.rows.empty()) return;
    blocks_.push_back(std::move(block));
  }

  // The rows of a table: its own, and those of its head, bodies and foot.
  void collect_rows(const GumboNode* node, std::vector<const GumboNode*>& rows, std::size_t depth) {
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) continue;
      const GumboTag tag = child->v.element.tag;
      if (tag == GUMBO_TAG_TR) {
        rows.push_back(child);
      } else if (tag == GUMBO_TAG_THEAD || tag == GUMBO_TAG_TBODY || tag == GUMBO_TAG_TFOOT) {
        // Head, body and foot sections deeper than MAX_HTML_DEPTH are skipped silently.
        if (depth + 1 <= MAX_HTML_DEPTH) collect_rows(child, rows, depth + 1);
      } else if (tag == GUMBO_TAG_CAPTION) {
        Flow caption(read_, path_, blocks_);
        caption.walk_children(child, {}, depth + 1);
        caption.end_paragraph();
      }
    }
  }

  // Appends text; outside preformatted text, white space collapses to one space, and none at the
  // start or end of a line.
  void text(const char* chars, const Inherited& inherited) {
    // Forbidden characters are dropped. At the start of a line, "  a \n b" becomes "a b".
    const std::string_view text(chars);
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (const std::size_t forbidden = forbidden_character_at(text, i); forbidden > 0) {
        i += forbidden - 1;
        continue;
      }
      // The parser may give bytes that are no UTF-8 (a character reference far past the last code
      // point gave a lone continuation byte): each such run reads as U+FFFD, as a browser shows it.
      if (static_cast<unsigned char>(text[i]) >= 0x80) {
        const std::size_t length = utf8_character_length(text, i);
        if (length == 0) {
          append_utf8(kept, U'\uFFFD');
          i += utf8_maximal_subpart(text, i) - 1;
        } else {
          kept.append(text, i, length);
          i += length - 1;
        }
        line_start_ = false;
        last_space_ = false;
        continue;
      }
      const char c = text[i];
      if (inherited.preformatted) {
        kept += c == '\r' ? '\n' : c;
        continue;
      }
      if (is_html_space(c)) {
        // The check on `kept` guards the same text node; `last_space_` carries the state across
        // text nodes.
        if (!line_start_ && !last_space_ && (kept.empty() || kept.back() != ' ')) kept += ' ';
        last_space_ = true;
        continue;
      }
      kept += c;
      line_start_ = false;
      last_space_ = false;
    }
    // Preformatted text ending in a line feed leaves the flow at the start of a line.
    if (inherited.preformatted && !kept.empty()) line_start_ = kept.back() == '\n';
    append(kept, inherited);
  }

  // A space left before the break is removed first, so no line ends in a space.
  void line_break(const Inherited& inherited) {
    trim_trailing_space();
    append("\n", inherited);
    line_start_ = true;
    last_space_ = false;
  }

  // Text joins the last run when its link and format are the same, so adjacent text nodes with
  // equal formatting make a single run.
  void append(std::string_view text, const Inherited& inherited) {
    if (text.empty()) return;
    if (!paragraph_.runs.empty()) {
      RichRun& last = paragraph_.runs.back();
      if (last.link == inherited.link && last.format == inherited.format) {
        last.text += text;
        return;
      }
    }
    RichRun& run = paragraph_.runs.emplace_back();
    run.text = text;
    run.format = inherited.format;
    run.link = inherited.link;
  }

  // Removes one trailing space from the last run and drops runs left empty, stopping at the first
  // run still holding text. Collapsing never leaves two spaces in a row, across runs too.
  void trim_trailing_space() {
    while (!paragraph_.runs.empty()) {
      std::string& last = paragraph_.runs.back().text;
      if (!last.empty() && last.back() == ' ') last.pop_back();
      if (!last.empty()) break;
      paragraph_.runs.pop_back();
    }
    last_space_ = false;
  }

  RichRead& read_;
  std::string_view path_;
  std::vector<RichBlock>& blocks_;
  RichParagraph paragraph_;
  ParagraphRole paragraph_role_ = ParagraphRole::body;  // of the paragraphs to come
  unsigned heading_level_ = 0;
  // An index into read_.content.lists; outside any list it is 0.
  std::size_t list_ = 0;
  unsigned list_depth_ = 0;
  bool line_start_ = true;
  bool last_space_ = false;
};

// Walks with an explicit stack, so a deep tree uses no recursion. The root counts as depth 1; only
// element children are counted.
std::size_t deepest(const GumboNode* root) {
  std::size_t most = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack = {{root, 1}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    most = std::max(most, depth);
    if (node->type != GUMBO_NODE_ELEMENT) continue;
    const GumboVector& children = node->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_ELEMENT) stack.emplace_back(child, depth + 1);
    }
  }
  return most;
}

}  // namespace

HtmlShape html_shape(std::string_view html) { return ShapeScanner(html).scan(); }

// Parses without the size and shape checks of read_html and reports how deep the parsed tree
// really is.
std::size_t parsed_html_depth(std::string_view html) {
  ParsedHtml parsed;
  parse(parsed, html);
  return deepest(parsed.output->root);
}

// Checks run from cheapest to dearest: byte size, then the scanner's tag count and depth, then the
// parse and walk. A failure during the walk clears the content but keeps the warnings.
RichRead read_html(std::string_view html, std::string_view path) {
  RichRead read;
  const std::string where = path.empty() ? std::string("html") : std::string(path);
  if (html.size() > MAX_HTML_SIZE) {
    read.error = where + ": larger than " + std::to_string(MAX_HTML_SIZE) + " bytes";
    return read;
  }
  const HtmlShape shape = html_shape(html);
  if (shape.start_tags > MAX_HTML_TAGS) {
    read.error = where + ": more than " + std::to_string(MAX_HTML_TAGS) + " tags";
    return read;
  }
  if (shape.depth > MAX_HTML_DEPTH) {
    read.error = where + ": elements nested deeper than " + std::to_string(MAX_HTML_DEPTH);
    return read;
  }
  ParsedHtml parsed;
  parse(parsed, html);
  Flow flow(read, where, read.content.blocks);
  flow.walk_children(parsed.output->root, {}, 0);
  flow.end_paragraph();
  if (!read.ok()) read.content = {};
  return read;
}

}  // namespace morvane
