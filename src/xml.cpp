#include "xml.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::xml";

// How every part is read, in one place. Each part is a fragment (a run of table rows, a lone <w:t>,
// or a whole part with its declaration). Whitespace-only text is kept (the "\r\n" after the
// declaration, a <w:t> holding one space); line ends and whitespace in attribute values are left as
// they are (no parse_eol, parse_wconv_attribute or parse_wnorm_attribute); comments, processing
// instructions and CDATA become nodes; the document type declaration is read and dropped (no
// parse_doctype). The XML declaration is deliberately not parsed by pugixml, which would split it
// into attributes: load_document keeps the leading one verbatim itself.
constexpr unsigned PARSE_OPTIONS = pugi::parse_fragment | pugi::parse_ws_pcdata |
                                   pugi::parse_escapes | pugi::parse_comments | pugi::parse_pi |
                                   pugi::parse_cdata;

constexpr std::string_view SYNTAX_ERROR = "Syntax Error in XML: ";

// U+3013 GETA MARK: what a character reference to no character (a surrogate, a value past
// U+10FFFF, U+0000 or unreadable digits) reads as, and what a raw NUL byte becomes.
constexpr std::string_view GETA_MARK = "\xE3\x80\x93";

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Nodes taken out of a tree are moved under this element, kept as the last child of the document
// root, instead of being destroyed: callers still hold handles into removed subtrees (a paragraph
// of a text box inside a removed template paragraph, a row of a table nested in a removed row) and
// go on reading and editing them. The name has a space, so no parsed element can carry it; the
// serializer, the queries and the navigation operations all skip the element.
constexpr const char* REMOVED_NODES = "morvane removed nodes";

// ---- Characters ---------------------------------------------------------------------------------

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view read_name(std::string_view text, std::size_t from) {
  if (from >= text.size()) return {};
  std::size_t end = from;
  while (end < text.size() && is_name_char(text[end])) ++end;
  return text.substr(from, end - from);
}

// ---- Character references -----------------------------------------------------------------------
//
// pugixml decodes "&#...;" itself, but writes a surrogate or a value past U+10FFFF as invalid
// UTF-8, cuts the text at "&#0;" and keeps an unreadable reference ("&#xZZ;", "&#;") as literal
// text. Those references are rewritten to U+3013 before parsing. A reference runs from "&#" to the
// first ";" that comes before the end of its text or attribute value; without one it stays literal
// text, as pugixml keeps it.

enum class ReferenceKind { decodable, literal, replaced };

struct Reference {
  ReferenceKind kind;
  std::size_t end;  // one past the reference
};

int digit_value(char c, unsigned base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `amp` is the position of a "&" followed by "#".
Reference scan_character_reference(std::string_view text, std::size_t amp) {
  const std::size_t digits_start = amp + 2;
  std::size_t semicolon = digits_start;
  for (;; ++semicolon) {
    if (semicolon == text.size()) return {ReferenceKind::literal, digits_start};
    const char c = text[semicolon];
    if (c == ';') break;
    if (c == '<' || c == '>' || c == '&' || c == '\0' || is_quote(c)) {
      return {ReferenceKind::literal, digits_start};
    }
  }
  const Reference replaced{ReferenceKind::replaced, semicolon + 1};
  std::string_view digits = text.substr(digits_start, semicolon - digits_start);
  unsigned base = 10;
  if (!digits.empty() && digits.front() == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return replaced;
  std::uint32_t value = 0;
  for (const char c : digits) {
    const int digit = digit_value(c, base);
    if (digit < 0) return replaced;
    value = std::min<std::uint32_t>(value * base + static_cast<std::uint32_t>(digit), 0x110000);
  }
  const bool scalar = value != 0 && value < 0x110000 && (value < 0xD800 || value > 0xDFFF);
  return scalar ? Reference{ReferenceKind::decodable, semicolon + 1} : replaced;
}

// Returns whether `text` may hold something pugixml reads wrongly: a NUL byte, or a character
// reference that must become U+3013. Two memchr scans on the usual text.
bool needs_repair(std::string_view text) {
  if (text.empty()) return false;
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return true;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* amp = begin; (amp = static_cast<const char*>(std::memchr(amp, '&', end - amp)));
       ++amp) {
    if (amp + 1 < end && amp[1] == '#' &&
        scan_character_reference(text, amp - begin).kind == ReferenceKind::replaced) {
      return true;
    }
  }
  return false;
}

void append_without_nul(std::string& out, std::string_view text) {
  for (std::size_t nul; (nul = text.find('\0')) != std::string_view::npos;) {
    out.append(text.substr(0, nul));
    out.append(GETA_MARK);
    text.remove_prefix(nul + 1);
  }
  out.append(text);
}

// Appends the "&" at `amp` (and, for a reference to no character, the whole reference as U+3013);
// returns where to go on.
std::size_t append_ampersand(std::string& out, std::string_view text, std::size_t amp) {
  if (amp + 1 < text.size() && text[amp + 1] == '#') {
    const Reference reference = scan_character_reference(text, amp);
    if (reference.kind == ReferenceKind::replaced) {
      out.append(GETA_MARK);
      return reference.end;
    }
  }
  out += '&';
  return amp + 1;
}

// Returns the position after `terminator`, searched from `from`, or the end of the text.
std::size_t end_after(std::string_view text, std::size_t from, std::string_view terminator) {
  const std::size_t found = text.find(terminator, from);
  return found == std::string_view::npos ? text.size() : found + terminator.size();
}

// Returns the position after the ">" that closes the "<!" construct at `start` (nested "<" ">"
// pairs counted, quoted values skipped), or npos if the text ends first.
std::size_t end_of_declaration(std::string_view text, std::size_t start) {
  int depth = 0;
  char quote = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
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

// Copies the start or end tag at `start` up to its ">", fixing references in quoted values.
std::size_t append_tag(std::string& out, std::string_view text, std::size_t start) {
  char quote = 0;
  std::size_t i = start;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\0') {
      out.append(GETA_MARK);
      ++i;
    } else if (quote != 0 && c == '&') {
      i = append_ampersand(out, text, i);
    } else {
      out += c;
      ++i;
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (is_quote(c)) {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
  }
  return i;
}

// Returns `text` with what pugixml would read wrongly rewritten: references to no character (in
// text and attribute values, not in comments, CDATA or processing instructions) become U+3013, NUL
// bytes become U+3013, and "<!" constructs other than comments, CDATA and the document type
// declaration are dropped, as the document type declaration is. Only runs when needs_repair found
// something or pugixml stopped at an unknown "<!" construct; anything malformed is copied as it is,
// for the parser to report.
std::string repair_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto copy_to = [&](std::size_t end) {
    append_without_nul(out, text.substr(i, end - i));
    i = end;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      i = append_ampersand(out, text, i);
      continue;
    }
    if (c != '<') {
      copy_to(std::min(text.find_first_of("<&", i), text.size()));
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      copy_to(end_after(text, i + 4, "-->"));
    } else if (rest.starts_with("<![CDATA[")) {
      copy_to(end_after(text, i + 9, "]]>"));
    } else if (rest.starts_with("<?")) {
      copy_to(end_after(text, i + 2, "?>"));
    } else if (rest.starts_with("<!") && rest.size() > 2 && rest[2] != '-' && rest[2] != '[') {
      const std::size_t end = end_of_declaration(text, i);
      if (end == std::string_view::npos) {
        copy_to(text.size());
      } else if (rest.starts_with("<!DOCTYPE")) {
        copy_to(end);
      } else {
        i = end;
      }
    } else if (rest.size() > 1 && (rest[1] == '/' || is_name_start(rest[1]))) {
      i = append_tag(out, text, i);
    } else {
      copy_to(i + 1);
    }
  }
  return out;
}

// ---- Parse errors -------------------------------------------------------------------------------

std::string unexpected_eof(std::string_view awaited) {
  return "Unexpected EOF while searching " + std::string(awaited);
}

// Parses `text` into `document` in place. The text is followed by two NUL bytes: with a single one
// pugixml moves an error offset that falls on it back by one, and the descriptions below need to
// know whether an error stands at the end of the text.
pugi::xml_parse_result load_text(pugi::xml_document& document, std::string_view text) {
  const std::size_t size = text.size() + 2;
  auto* const buffer = static_cast<char*>(pugi::get_memory_allocation_function()(size));
  if (buffer == nullptr) throw std::bad_alloc();
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  buffer[text.size() + 1] = '\0';
  return document.load_buffer_inplace_own(buffer, size, PARSE_OPTIONS, pugi::encoding_utf8);
}

// Returns the name of the element still open where the end tag at `end_tag` (its "<") stands, or
// nothing at the top level. The text before the end tag parsed, so it is parsed again with an empty
// element after it: that element's parent is the open element.
std::optional<std::string> open_element_before(std::string_view text, std::size_t end_tag) {
  std::string prefix(text.substr(0, end_tag));
  prefix += "<x/>";
  pugi::xml_document probe;
  static_cast<void>(load_text(probe, prefix));
  pugi::xml_node last = probe;
  while (last.last_child()) last = last.last_child();
  const pugi::xml_node open = last.parent();
  if (open.type() != pugi::node_element) return std::nullopt;
  return std::string(open.name());
}

std::string describe_mismatch(std::string_view text, std::size_t at) {
  // `at` is the position after "</".
  if (at < 2) return "Element name mismatch";
  const std::string_view name = read_name(text, at);
  std::size_t after = at + name.size();
  while (after < text.size() && is_space(text[after])) ++after;
  if (after >= text.size()) return unexpected_eof(">");
  const std::optional<std::string> open = open_element_before(text, at - 2);
  if (!open) return "End tag without a start tag: " + std::string(name);
  return "Element name mismatch: " + *open + " and " + std::string(name);
}

std::string describe_attribute_error(std::string_view text, std::size_t at) {
  if (at >= 1 && is_quote(text[at - 1])) {
    const char quote = text[at - 1];
    std::size_t before = at - 1;
    while (before > 0 && is_space(text[before - 1])) --before;
    const bool opens_value = before > 0 && text[before - 1] == '=';
    if (opens_value && text.find(quote, at) == std::string_view::npos) {
      return unexpected_eof(std::string_view(&quote, 1));
    }
    if (at < text.size() && is_name_start(text[at])) return "No whitespace between attributes";
  }
  // pugixml stops on the character that should have been the quote, or one past the character that
  // should have been the "=".
  std::size_t before = at;
  while (before > 0 && is_space(text[before - 1])) --before;
  if (before > 0 && text[before - 1] == '=') return "attr_value: no Quote";
  return "attr_name: no Eq";
}

// Returns true when the last "<!--" (or "<![CDATA[") of the text has no terminator after it.
bool last_section_unterminated(std::string_view text, std::string_view opener,
                               std::string_view terminator) {
  const std::size_t start = text.rfind(opener);
  return start != std::string_view::npos &&
         text.find(terminator, start + opener.size()) == std::string_view::npos;
}

// Returns the description of a pugixml parse failure, with the texts this system reports.
std::string describe_parse_error(const pugi::xml_parse_result& result, std::string_view text) {
  const bool at_end = static_cast<std::size_t>(result.offset) >= text.size();
  const std::size_t at = std::min(static_cast<std::size_t>(result.offset), text.size());
  switch (result.status) {
    case pugi::status_end_element_mismatch:
      return describe_mismatch(text, at);
    case pugi::status_bad_end_element:
      return at_end ? unexpected_eof(">") : "Invalid character in end tag";
    case pugi::status_unrecognized_tag:
      // An unknown "<!" construct still here is one that the text ends in.
      if (at > 0 && text[at - 1] == '!') return unexpected_eof(">");
      return at_end ? "Unexpected EOF after <" : "Invalid character after <";
    case pugi::status_bad_pi:
      return at_end ? unexpected_eof("?>") : "Invalid processing instruction";
    case pugi::status_bad_comment:
      return at_end && last_section_unterminated(text, "<!--", "-->")
                 ? unexpected_eof("-->")
                 : "Invalid sequence '<!-', not part of '<!--'";
    case pugi::status_bad_cdata:
      return at_end && last_section_unterminated(text, "<![CDATA[", "]]>")
                 ? unexpected_eof("]]>")
                 : "Invalid sequence '<![', not part of '<![CDATA[' ";
    case pugi::status_bad_doctype:
      return at_end ? unexpected_eof(">") : "Invalid document type declaration";
    case pugi::status_bad_attribute:
      return describe_attribute_error(text, at);
    case pugi::status_bad_start_element:
      if (at_end) return unexpected_eof(">");
      if (at > 0 && text[at - 1] == '/') return "illegal char after /";
      return "Invalid character in start tag";
    default:
      return result.description();
  }
}

// pugixml reports elements still open at the end of the text as a mismatch on the end of the
// text; such a text reads as if they were closed there. An end tag cut off by the end of the text
// ("...</") is a real error.
bool only_open_at_end(const pugi::xml_parse_result& result, std::string_view text) {
  return result.status == pugi::status_end_element_mismatch &&
         static_cast<std::size_t>(result.offset) >= text.size() && !text.ends_with("</");
}

// pugixml stops at "<!" constructs other than comments, CDATA and the document type declaration;
// they are dropped instead.
bool stopped_at_unknown_declaration(const pugi::xml_parse_result& result, std::string_view text) {
  const auto at = static_cast<std::size_t>(result.offset);
  return result.status == pugi::status_unrecognized_tag && at >= 2 && at < text.size() &&
         text.substr(at - 2, 2) == "<!" && text[at] != '-' && text[at] != '[';
}

// pugixml skips a byte order mark and (without parse_declaration) the XML declaration; both are
// put back as the first nodes, the declaration with its value as written. A declaration that is not
// at the start of the text is dropped.
void add_leading_nodes(pugi::xml_document& document, std::string_view text) {
  const bool mark = text.starts_with(BYTE_ORDER_MARK);
  const std::string_view rest = text.substr(mark ? BYTE_ORDER_MARK.size() : 0);
  if (rest.starts_with("<?xml") && rest.size() > 5 && (is_space(rest[5]) || rest[5] == '?')) {
    std::size_t value = 5;
    while (value < rest.size() && is_space(rest[value])) ++value;
    const std::size_t end = rest.find("?>", value);
    if (end != std::string_view::npos) {
      pugi::xml_node declaration = document.prepend_child(pugi::node_pi);
      declaration.set_name("xml");
      declaration.set_value(rest.data() + value, end - value);
    }
  }
  if (mark) document.prepend_child(pugi::node_pcdata).set_value(BYTE_ORDER_MARK.data(), 3);
}

// ---- Object model -------------------------------------------------------------------------------
//
// The operations the structure instructions are written with. A tree is a pugi::xml_document that
// the caller owns for one operation; a fragment to insert is parsed into a document of its own and
// passed whole (insert_before copies its top-level nodes) or as root_element(fragment). Node
// handles stay valid as long as their document, also after remove_child, so a list of selected
// nodes can be walked while nodes of it are removed.

// Fills `document` from `text`. Returns nothing on success, else the XML error.
[[nodiscard]] std::optional<std::string> load_document(pugi::xml_document& document,
                                                       std::string_view text) {
  std::string repaired;
  bool is_repaired = false;
  if (needs_repair(text)) {
    repaired = repair_text(text);
    is_repaired = true;
  }
  std::string_view source = is_repaired ? std::string_view(repaired) : text;
  pugi::xml_parse_result result = load_text(document, source);
  if (!result && !is_repaired && stopped_at_unknown_declaration(result, source)) {
    repaired = repair_text(text);
    source = repaired;
    result = load_text(document, source);
  }
  if (!result && !only_open_at_end(result, source)) {
    return std::string(SYNTAX_ERROR) + describe_parse_error(result, source);
  }
  // pugixml ends a text at a "<" on the end of the text without complaint.
  if (source.ends_with('<')) return std::string(SYNTAX_ERROR) + "Unexpected EOF after <";
  add_leading_nodes(document, source);
  return std::nullopt;
}

// Fills `document` from `text`; stops the run on an XML error.
void parse_document(pugi::xml_document& document, std::string_view text) {
  if (std::optional<std::string> error = load_document(document, text)) {
    stop_unexpected_error(*error);
  }
}

bool is_removed_holder(pugi::xml_node node) {
  return node.type() == pugi::node_element && node.parent().type() == pugi::node_document &&
         std::strcmp(node.name(), REMOVED_NODES) == 0;
}

// Returns the holder of removed nodes of the tree of `node`; makes it if `create`, else gives an
// empty handle when there is none.
pugi::xml_node removed_holder(pugi::xml_node node, bool create) {
  pugi::xml_node document = node.root();
  const pugi::xml_node last = document.last_child();
  if (is_removed_holder(last)) return last;
  if (!create || !document) return {};
  pugi::xml_node holder = document.append_child(pugi::node_element);
  holder.set_name(REMOVED_NODES);
  return holder;
}

bool is_inside(pugi::xml_node node, pugi::xml_node ancestor) {
  for (; node; node = node.parent()) {
    if (node == ancestor) return true;
  }
  return false;
}

struct NodeSelection {
  std::vector<pugi::xml_node> nodes;  // document order, each node once
  std::optional<std::string> error;   // the XPath error text, when the expression failed
  bool ok() const { return !error.has_value(); }
};

// Returns the nodes that `xpath` selects from `context`, in document order, without removed
// nodes. An attribute that the expression selects is kept as an empty handle, which writes as
// nothing. A failing expression gives no nodes and the error text.
NodeSelection select_nodes(pugi::xml_node context, std::string_view xpath) {
  NodeSelection selection;
  try {
    const pugi::xpath_query query(std::string(xpath).c_str());
    pugi::xpath_node_set found = query.evaluate_node_set(context);
    // The steps after the first can give nodes out of order (rows of a nested table come after the
    // later rows of the outer one); pugixml's sort also holds after tree edits.
    found.sort();
    const pugi::xml_node holder = removed_holder(context, false);
    const bool hide_removed = holder && !is_inside(context, holder);
    selection.nodes.reserve(found.size());
    for (const pugi::xpath_node& hit : found) {
      if (hide_removed && is_inside(hit.node() ? hit.node() : hit.parent(), holder)) continue;
      selection.nodes.push_back(hit.node());
    }
  } catch (const pugi::xpath_exception& error) {
    selection.nodes.clear();
    selection.error = error.what();
  }
  return selection;
}

// Escaping: & > < " ' in text and attribute values alike; nothing else.
constexpr std::array<std::string_view, 256> ESCAPES = [] {
  std::array<std::string_view, 256> escapes{};
  escapes['&'] = "&amp;";
  escapes['>'] = "&gt;";
  escapes['<'] = "&lt;";
  escapes['"'] = "&quot;";
  escapes['\''] = "&apos;";
  return escapes;
}();

constexpr std::array<bool, 256> STOPS_ESCAPE_SCAN = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : {'&', '>', '<', '"', '\'', '\0'}) stops[c] = true;
  return stops;
}();

// Appends the NUL-terminated `value` escaped, in runs between the characters to escape.
void append_escaped(std::string& out, const char* value) {
  const char* run = value;
  for (const char* p = value;; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!STOPS_ESCAPE_SCAN[c]) continue;
    out.append(run, static_cast<std::size_t>(p - run));
    if (c == '\0') return;
    out.append(ESCAPES[c]);
    run = p + 1;
  }
}

void append_start_tag(std::string& out, pugi::xml_node element) {
  out += '<';
  out += element.name();
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    out += ' ';
    out += attribute.name();
    out += "=\"";
    append_escaped(out, attribute.value());
    out += '"';
  }
}

void append_leaf(std::string& out, pugi::xml_node node) {
  switch (node.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
      append_escaped(out, node.value());
      break;
    case pugi::node_comment:
      out += "<!--";
      out += node.value();
      out += "-->";
      break;
    case pugi::node_pi:  // also the XML declaration, kept as the processing instruction "xml"
      out += "<?";
      out += node.name();
      out += ' ';
      out += node.value();
      out += "?>";
      break;
    default:  // document type declarations are never kept
      break;
  }
}

// Appends `top` and its subtree. Walks the tree without recursion: parts can nest deeply.
void append_subtree(std::string& out, const pugi::xml_node top) {
  pugi::xml_node node = top;
  for (;;) {
    if (node.type() == pugi::node_element) {
      append_start_tag(out, node);
      if (const pugi::xml_node child = node.first_child()) {
        out += '>';
        node = child;
        continue;
      }
      out += "/>";
    } else {
      append_leaf(out, node);
    }
    while (node != top && !node.next_sibling()) {
      node = node.parent();
      out += "</";
      out += node.name();
      out += '>';
    }
    if (node == top) return;
    node = node.next_sibling();
  }
}

// Appends the compact text of `node` to `out`; the document root writes its children.
void node_to_string(pugi::xml_node node, std::string& out) {
  if (node.type() != pugi::node_document) {
    if (node) append_subtree(out, node);
    return;
  }
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) append_subtree(out, child);
  }
}

std::string node_to_string(pugi::xml_node node) {
  std::string out;
  node_to_string(node, out);
  return out;
}

// Returns the value of the first attribute named exactly `name`, or nothing. The view lives until
// the attribute changes.
std::optional<std::string_view> attribute_value(pugi::xml_node element, std::string_view name) {
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (name == attribute.name()) return std::string_view(attribute.value());
  }
  return std::nullopt;
}

// Sets attribute `name` in place, or appends it after the last attribute.
void set_attribute(pugi::xml_node element, std::string_view name, std::string_view value) {
  if (element.type() != pugi::node_element) return;
  for (pugi::xml_attribute attribute = element.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (name == attribute.name()) {
      attribute.set_value(value.data(), value.size());
      return;
    }
  }
  element.append_attribute(std::string(name).c_str()).set_value(value.data(), value.size());
}

// Returns the parent of `node`; an empty handle for the document root and for a removed node.
pugi::xml_node parent_node(pugi::xml_node node) {
  const pugi::xml_node parent = node.parent();
  return is_removed_holder(parent) ? pugi::xml_node() : parent;
}

// Returns the first element of the tree of `node`, or its document root if it has none.
[[maybe_unused]] pugi::xml_node root_element(pugi::xml_node node) {
  const pugi::xml_node document = node.root();
  for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element && !is_removed_holder(child)) return child;
  }
  return document;
}

// Puts a copy of `new_node` into the parent of `node`, right before it; a document root puts copies
// of its children. Does nothing for a node without parent.
void insert_before(pugi::xml_node node, pugi::xml_node new_node) {
  pugi::xml_node parent = parent_node(node);
  if (!parent) return;
  if (new_node.type() != pugi::node_document) {
    parent.insert_copy_before(new_node, node);
    return;
  }
  for (pugi::xml_node child = new_node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) parent.insert_copy_before(child, node);
  }
}

// As insert_before, right after `node`.
void insert_after(pugi::xml_node node, pugi::xml_node new_node) {
  pugi::xml_node parent = parent_node(node);
  if (!parent) return;
  if (new_node.type() != pugi::node_document) {
    parent.insert_copy_after(new_node, node);
    return;
  }
  pugi::xml_node last = node;
  for (pugi::xml_node child = new_node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) last = parent.insert_copy_after(child, last);
  }
}

// Takes `child` out of `parent`; does nothing if it is not a child of `parent` (any more).
void remove_child(pugi::xml_node parent, pugi::xml_node child) {
  if (!parent || !child || child.parent() != parent) return;
  removed_holder(parent, true).append_move(child);
}

// ---- Placeholders -------------------------------------------------------------------------------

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
  while (end < tag.size() && !is_space(tag[end]) && tag[end] != '/' && tag[end] != '>') ++end;
  return tag.substr(from, end - from);
}

// The tags of one match, in order: which elements they close that were opened before the match,
// and which they open that are still open at its end.
struct TagBalance {
  std::vector<std::string_view> closed_outside;  // in the order closed
  std::vector<std::string_view> open;            // innermost last
  bool broken = false;

  void take(std::string_view tag) {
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

// Appends `match` with its tags deleted and returns true; returns false, leaving `out` as it was,
// when the tags are not balanced or a tag is still unfinished at the end of the match.
bool append_stripped(std::string& out, std::string_view match) {
  const std::size_t mark = out.size();
  TagBalance balance;
  bool in_tag = false;
  char quote = 0;
  int depth = 0;
  std::size_t tag_start = 0;
  for (std::size_t i = 0; i < match.size(); ++i) {
    const char c = match[i];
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
        balance.take(match.substr(tag_start, i + 1 - tag_start));
      }
    } else if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (is_quote(c)) {
      quote = c;
    } else if (opens_tag(match, i)) {
      ++depth;
    }
  }
  if (in_tag || !balance.balanced()) {
    out.resize(mark);
    return false;
  }
  return true;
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

// ---- Parsing and writing back -------------------------------------------------------------------

std::optional<std::string> xml_parse_error(std::string_view text) {
  pugi::xml_document document;
  return load_document(document, text);
}

std::string rewrite_xml(std::string_view text) {
  pugi::xml_document document;
  parse_document(document, text);
  std::string out;
  out.reserve(text.size());
  node_to_string(document, out);
  return out;
}

std::optional<std::vector<std::string>> select_to_strings(std::string_view text,
                                                          std::string_view xpath) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  if (!selection.ok()) return std::nullopt;
  std::vector<std::string> strings;
  strings.reserve(selection.nodes.size());
  for (const pugi::xml_node node : selection.nodes) strings.push_back(node_to_string(node));
  return strings;
}

std::optional<std::vector<std::string>> get_attribute_values_by_query(
    std::string_view text, std::string_view xpath, std::string_view value_attribute,
    std::string_view filter_attribute, std::string_view filter_value) {
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, xpath);
  if (!selection.ok()) return std::nullopt;
  std::vector<std::string> values;
  for (const pugi::xml_node node : selection.nodes) {
    if (attribute_value(node, filter_attribute) != filter_value) continue;
    const std::optional<std::string_view> value = attribute_value(node, value_attribute);
    if (!value) stop_missing_value();
    values.emplace_back(*value);
  }
  if (values.empty()) return std::nullopt;
  return values;
}

std::string replace_attribute_in_tag(std::string_view text, std::string_view tag,
                                     std::string_view attribute, std::string_view value) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_attribute_in_tag) tag: " + std::string(tag) + " attribute: " +
                              std::string(attribute) + " value: " + std::string(value));
  }
  pugi::xml_document document;
  parse_document(document, text);
  for (const pugi::xml_node node : select_nodes(document, tag).nodes) {
    set_attribute(node, attribute, value);
  }
  std::string out;
  out.reserve(text.size() + value.size());
  node_to_string(document, out);
  return out;
}

// ---- Placeholders -------------------------------------------------------------------------------

std::string normalize_placeholder_text(std::string text) {
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`; 0 while nothing changed
  for_each_placeholder(text, [&](std::size_t start, std::size_t end) {
    const std::string_view match(text.data() + start, end - start);
    if (match.find('<') == std::string_view::npos) return;
    if (copied == 0) out.reserve(text.size());
    const std::size_t mark = out.size();
    out.append(text, copied, start - copied);
    if (!append_stripped(out, match) || out.size() - mark == end - copied) {
      out.resize(mark);
      return;
    }
    copied = end;
  });
  if (copied == 0) return text;
  out.append(text, copied);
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

// ---- Test hook ----------------------------------------------------------------------------------

TreeEditForTesting replace_nodes_for_testing(std::string_view text, std::string_view query,
                                             std::string_view fragment, bool after,
                                             std::string_view then_query) {
  pugi::xml_document document;
  pugi::xml_document parsed_fragment;
  parse_document(document, text);
  parse_document(parsed_fragment, fragment);
  for (const pugi::xml_node node : select_nodes(document, query).nodes) {
    if (after) {
      insert_after(node, parsed_fragment);
    } else {
      insert_before(node, parsed_fragment);
    }
    const pugi::xml_node parent = parent_node(node);
    remove_child(parent, node);
    remove_child(parent, node);
  }
  TreeEditForTesting result;
  node_to_string(document, result.text);
  for (const pugi::xml_node node : select_nodes(document, then_query).nodes) {
    result.selected.push_back(node_to_string(node));
  }
  return result;
}

}  // namespace morvane
