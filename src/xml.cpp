#include "xml.hpp"

#include <re2/re2.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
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

// Removes the CDATA nodes that hold no text.
void drop_empty_cdata(pugi::xml_document& document) {
  std::vector<pugi::xml_node> empty;
  for (pugi::xml_node node = document.first_child(); node;) {
    if (node.type() == pugi::node_cdata && *node.value() == '\0') empty.push_back(node);
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) node = node.parent();
    if (node) node = node.next_sibling();
  }
  for (const pugi::xml_node node : empty) node.parent().remove_child(node);
}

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
  // An empty CDATA section is written as nothing, so its element would come back as <a></a> and
  // only on the next round as <a/>: dropping the empty node keeps written text a fixed point.
  if (source.find("<![CDATA[]]>") != std::string_view::npos) drop_empty_cdata(document);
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

// Raw text nodes. A table or list instruction can add tens of thousands of rows or paragraphs
// whose compact text is known without building them: the template's text with plain values put in.
// Such copies go into the tree as one raw text node per run of copies, a processing instruction
// whose target holds spaces (no parsed document can carry one) and whose value numbers the run in a
// RawTexts that the instruction keeps for the operation. node_to_string writes the run in its place
// straight into the output, so the copies exist neither as nodes nor as texts of their own.
constexpr const char* RAW_TEXT_TARGET = "morvane raw text";

struct RawTexts;  // defined with the structure instructions
void append_raw_text(std::string& out, const RawTexts& raw, const char* key);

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

void append_leaf(std::string& out, pugi::xml_node node, const RawTexts* raw) {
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
      if (raw != nullptr && std::strcmp(node.name(), RAW_TEXT_TARGET) == 0) {
        append_raw_text(out, *raw, node.value());
        break;
      }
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
void append_subtree(std::string& out, const pugi::xml_node top, const RawTexts* raw) {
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
      append_leaf(out, node, raw);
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

// Appends the compact text of `node` to `out`; the document root writes its children. Raw text
// nodes write the copies `raw` holds for them.
void node_to_string(pugi::xml_node node, std::string& out, const RawTexts* raw = nullptr) {
  if (node.type() != pugi::node_document) {
    if (node) append_subtree(out, node, raw);
    return;
  }
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (!is_removed_holder(child)) append_subtree(out, child, raw);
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
    // A comment, processing instruction or CDATA section that the match began in may end inside
    // one of its tags: such markup is never taken as balanced.
    for (const std::string_view end : {"<?", "<!", "?>", "-->", "]]>"}) {
      if (tag.find(end) != std::string_view::npos) broken = true;
    }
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

// ---- Tag attributes -----------------------------------------------------------------------------

void log_attribute_replacement(std::string_view tag, std::string_view attribute,
                               std::string_view value) {
  log_debug(LOG_TARGET, "(replace_attribute_in_tag) tag: " + std::string(tag) + " attribute: " +
                            std::string(attribute) + " value: " + std::string(value));
}

// replace_attribute_in_tag without its log line.
std::string set_attribute_in_tag(std::string_view text, std::string_view tag,
                                 std::string_view attribute, std::string_view value) {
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

// ---- Structure instructions ---------------------------------------------------------------------
//
// A table row or list paragraph is copied by putting the values into the template's compact text,
// parsing the result and inserting its nodes. When the values are plain (not empty, none of
// & < > " ' and no control character), the result parses back to exactly the same text, so such a
// copy is written verbatim through a raw text node instead: no parse, no nodes, no text of its own.
// The conditions below keep both ways byte-identical; the tests compare them on random values.

constexpr std::string_view LEVEL_QUERY = "//w:ilvl";
constexpr std::string_view LEVEL_ATTRIBUTE = "w:val";
constexpr std::string_view TICKED_BOX = "<w:t>\xE2\x98\x92</w:t>";   // U+2612
constexpr std::string_view CLEARED_BOX = "<w:t>\xE2\x98\x90</w:t>";  // U+2610

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

bool verbatim_copies_enabled = true;  // off only in tests that compare both ways

constexpr std::array<bool, 256> NOT_PLAIN = [] {
  std::array<bool, 256> bytes{};
  for (std::size_t c = 0; c < 0x20; ++c) bytes[c] = true;
  for (const unsigned char c : {'&', '<', '>', '"', '\''}) bytes[c] = true;
  return bytes;
}();

// Returns whether `text` goes into compact text as it is and stays there: not empty (an element
// whose only text is emptied would shorten to <name/>), nothing to escape, no control character.
bool is_plain(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (NOT_PLAIN[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

// Returns the text a value is put in as: a string's own text, else value_to_text kept in `scratch`.
std::string_view value_text(const JsonValue& value, std::string& scratch) {
  if (value.kind() == JsonKind::string) return value.text();
  scratch = value_to_text(value);
  return scratch;
}

// Replaces every occurrence of `from` in `text` by `to`, left to right, without searching the
// replacements again. An empty `from` replaces nothing.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + to.size());
  std::size_t copied = 0;
  for (; at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out.append(to);
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

// Returns whether the subtree of `top` holds a comment or a processing instruction (a raw text
// node included). Their text is written as it stands, so a value put into it could end it early.
bool holds_verbatim_markup(const pugi::xml_node top) {
  pugi::xml_node node = top;
  for (;;) {
    const pugi::xml_node_type type = node.type();
    if (type == pugi::node_comment || type == pugi::node_pi || type == pugi::node_declaration) {
      return true;
    }
    if (const pugi::xml_node child = node.first_child()) {
      node = child;
      continue;
    }
    while (node != top && !node.next_sibling()) node = node.parent();
    if (node == top) return false;
    node = node.next_sibling();
  }
}

// A template text cut where its placeholders stand, each one put in after the one before, as the
// copies put in their values. Replacing a placeholder by a marker that no text holds (a slot)
// cannot make or break an occurrence of a later one, so the cut is the same for every copy.
struct TemplatePieces {
  struct Piece {
    std::size_t begin = 0, size = 0;  // a stretch of `text`, if `slot` is NONE
    std::size_t slot = NONE;          // else the placeholder whose value stands here
  };
  std::string text;
  std::vector<Piece> pieces;
  std::vector<std::size_t> slot_counts;  // slots per placeholder
  std::size_t literal_size = 0;          // bytes of the stretches
};

TemplatePieces cut_template(std::string text, const std::vector<std::string_view>& placeholders) {
  TemplatePieces cut;
  cut.text = std::move(text);
  cut.pieces.push_back({0, cut.text.size(), NONE});
  cut.slot_counts.assign(placeholders.size(), 0);
  for (std::size_t j = 0; j < placeholders.size(); ++j) {
    const std::string_view placeholder = placeholders[j];
    if (placeholder.empty()) continue;
    std::vector<TemplatePieces::Piece> next;
    next.reserve(cut.pieces.size());
    for (const TemplatePieces::Piece& piece : cut.pieces) {
      if (piece.slot != NONE) {
        next.push_back(piece);
        continue;
      }
      const std::string_view stretch(cut.text.data() + piece.begin, piece.size);
      std::size_t from = 0;
      for (std::size_t at; (at = stretch.find(placeholder, from)) != std::string_view::npos;
           from = at + placeholder.size()) {
        if (at > from) next.push_back({piece.begin + from, at - from, NONE});
        next.push_back({0, 0, j});
        ++cut.slot_counts[j];
      }
      if (from < stretch.size()) next.push_back({piece.begin + from, stretch.size() - from, NONE});
    }
    cut.pieces = std::move(next);
  }
  for (const TemplatePieces::Piece& piece : cut.pieces) cut.literal_size += piece.size;
  return cut;
}

// Returns the size of a copy of `cut` with `values` put in.
std::size_t copy_size(const TemplatePieces& cut, const std::string_view* values) {
  std::size_t size = cut.literal_size;
  for (std::size_t j = 0; j < cut.slot_counts.size(); ++j) {
    size += cut.slot_counts[j] * values[j].size();
  }
  return size;
}

void append_copy(std::string& out, const TemplatePieces& cut, const std::string_view* values) {
  for (const TemplatePieces::Piece& piece : cut.pieces) {
    if (piece.slot == NONE) {
      out.append(cut.text, piece.begin, piece.size);
    } else {
      out.append(values[piece.slot]);
    }
  }
}

// The bytes that every placeholder of a group begins and ends with.
struct PlaceholderBounds {
  char first = 0, last = 0;
};

// Returns the bounds of placeholders whose copies can be written verbatim, or nothing. Values go in
// one placeholder after the other, so a value could complete a later placeholder (hold one, begin
// or end one, or stand inside one that the template wraps around it) and be replaced in turn. When
// every placeholder begins with one byte and ends with another that occur nowhere else in it, a
// value free of both can do so only from inside such a wrapping, which `wraps_value` looks for.
std::optional<PlaceholderBounds> verbatim_bounds(
    const std::vector<std::string_view>& placeholders) {
  if (placeholders.empty()) return std::nullopt;
  for (const std::string_view placeholder : placeholders) {
    if (!is_plain(placeholder)) return std::nullopt;
  }
  if (placeholders.size() == 1) return PlaceholderBounds{};
  const PlaceholderBounds bounds{placeholders.front().front(), placeholders.front().back()};
  for (const std::string_view placeholder : placeholders) {
    if (placeholder.size() < 2 || placeholder.front() != bounds.first ||
        placeholder.back() != bounds.last) {
      return std::nullopt;
    }
    const std::string_view inner = placeholder.substr(1, placeholder.size() - 2);
    if (inner.find(bounds.first) != std::string_view::npos ||
        inner.find(bounds.last) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return bounds;
}

// Returns whether the values of a copy can be written verbatim: plain, and, but for the last one,
// free of the bounds of the placeholders still to come.
bool verbatim_values(const std::vector<std::string_view>& values, const PlaceholderBounds& bounds) {
  for (std::size_t j = 0; j < values.size(); ++j) {
    if (!is_plain(values[j])) return false;
    if (j + 1 < values.size() && (values[j].find(bounds.first) != std::string_view::npos ||
                                  values[j].find(bounds.last) != std::string_view::npos)) {
      return false;
    }
  }
  return true;
}

// Returns whether a slot of a placeholder other than the last stands after a `first` byte and
// before a `last` byte of the template with neither byte between: a later placeholder could be
// completed there around the value ("${x${a}y}" when "${xAy}" is a later placeholder). Other
// slots count as holding neither byte, which can only find more such places.
bool wraps_value(const TemplatePieces& cut, std::size_t count, const PlaceholderBounds& bounds) {
  if (count < 2) return false;
  const char both[] = {bounds.first, bounds.last};
  const std::string_view bound_bytes(both, 2);
  const auto& pieces = cut.pieces;
  std::vector<int> before(pieces.size());  // nearest bound byte before each piece, -1 for none
  int nearest = -1;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    before[k] = nearest;
    if (pieces[k].slot != NONE) continue;
    const std::string_view stretch(cut.text.data() + pieces[k].begin, pieces[k].size);
    const std::size_t at = stretch.find_last_of(bound_bytes);
    if (at != std::string_view::npos) nearest = static_cast<unsigned char>(stretch[at]);
  }
  nearest = -1;  // now the nearest bound byte after the piece
  for (std::size_t k = pieces.size(); k-- > 0;) {
    if (pieces[k].slot != NONE) {
      if (pieces[k].slot + 1 < count && before[k] == static_cast<unsigned char>(bounds.first) &&
          nearest == static_cast<unsigned char>(bounds.last)) {
        return true;
      }
      continue;
    }
    const std::string_view stretch(cut.text.data() + pieces[k].begin, pieces[k].size);
    const std::size_t at = stretch.find_first_of(bound_bytes);
    if (at != std::string_view::npos) nearest = static_cast<unsigned char>(stretch[at]);
  }
  return false;
}

// A list copy written verbatim: the template paragraph's text at the copy's level, and the item.
struct ListCopy {
  const TemplatePieces* paragraph;
  const JsonValue* value;
};

// Consecutive verbatim copies before one anchor, written in place of one raw text node.
struct RawRun {
  const TemplatePieces* rows = nullptr;  // a table block's template; null for list copies
  const JsonValue* columns = nullptr;    // a table block's values, column by column
  std::size_t first = 0, last = 0;       // data rows of the block, or entries of RawTexts::items
};

// What the raw text nodes of one operation's tree stand for.
struct RawTexts {
  std::deque<TemplatePieces> templates;  // a deque, since runs point into it while it grows
  std::vector<ListCopy> items;
  std::vector<RawRun> runs;
  std::size_t added = 0;  // bytes that all copies of the operation add, verbatim or not
};

void append_raw_text(std::string& out, const RawTexts& raw, const char* key) {
  std::size_t index = NONE;
  std::from_chars(key, key + std::strlen(key), index);
  if (index >= raw.runs.size()) return;
  const RawRun& run = raw.runs[index];
  if (run.rows == nullptr) {
    std::string scratch;
    for (std::size_t i = run.first; i < run.last; ++i) {
      const std::string_view text = value_text(*raw.items[i].value, scratch);
      append_copy(out, *raw.items[i].paragraph, &text);
    }
    return;
  }
  const std::size_t count = run.rows->slot_counts.size();
  std::vector<std::string> scratch(count);
  std::vector<std::string_view> cells(count);
  for (std::size_t row = run.first; row < run.last; ++row) {
    for (std::size_t j = 0; j < count; ++j) {
      cells[j] = value_text((*run.columns)[j][row], scratch[j]);
    }
    append_copy(out, *run.rows, cells.data());
  }
}

// The copies made before one anchor node. Consecutive verbatim copies share one raw text node.
struct CopyRun {
  RawTexts& raw;
  pugi::xml_node anchor;
  std::size_t open = NONE;  // the run that the next verbatim copy joins
};

// Returns the run a verbatim copy joins: the open one, or a new one whose raw text node goes right
// before the anchor. Returns nothing when the anchor has no parent (insert_before does nothing).
RawRun* run_for_copy(CopyRun& copies, const TemplatePieces* rows, const JsonValue* columns,
                     std::size_t first) {
  if (copies.open != NONE) return &copies.raw.runs[copies.open];
  pugi::xml_node parent = parent_node(copies.anchor);
  if (!parent) return nullptr;
  copies.open = copies.raw.runs.size();
  copies.raw.runs.push_back({rows, columns, first, first});
  pugi::xml_node node = parent.insert_child_before(pugi::node_pi, copies.anchor);
  node.set_name(RAW_TEXT_TARGET);
  node.set_value(std::to_string(copies.open).c_str());
  return &copies.raw.runs.back();
}

// Returns the parent of `node`; stops the run if there is none.
pugi::xml_node required_parent(pugi::xml_node node) {
  const pugi::xml_node parent = parent_node(node);
  if (!parent) stop_missing_value();
  return parent;
}

// Reserves room for a text about to be written. A large block is asked to be backed by 2 MB pages:
// writing a fresh block costs mostly its page faults (about 270 ms per 100 MB of 4 KB pages on the
// machines this runs on), and 2 MB pages take 512 times fewer. The advice is a hint; a system
// that does not take it changes nothing.
void reserve_text(std::string& out, std::size_t size) {
  out.reserve(size);
  constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(out.data());
  const std::uintptr_t begin = (start + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const std::uintptr_t end = (start + out.capacity()) & ~(LARGE_PAGE - 1);
  if (end > begin) {
    static_cast<void>(madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE));
  }
}

// Returns the whole tree written back, the runs of `raw` in place of their nodes.
std::string write_document(const pugi::xml_document& document, const RawTexts& raw,
                           std::size_t text_size) {
  std::string out;
  // Generous: the pages of a large block that are never written are never touched.
  reserve_text(out, text_size + text_size / 8 + raw.added + 64);
  node_to_string(document, out, &raw);
  return out;
}

// ---- Lists

// One template paragraph, as insert_list_items copies it.
struct ListTemplate {
  CopyRun copies;  // anchored at the paragraph
  std::string_view placeholder;
  std::string text;       // the paragraph's compact text
  bool verbatim = false;  // whether copies with plain items may be written verbatim
  std::map<int, const TemplatePieces*> levels;  // `text` with the level set, cut at the placeholder
};

const TemplatePieces& pieces_at_level(ListTemplate& list, int level,
                                      const std::string& level_text) {
  const auto [found, added] = list.levels.try_emplace(level, nullptr);
  if (added) {
    list.copies.raw.templates.push_back(
        cut_template(set_attribute_in_tag(list.text, LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text),
                     {list.placeholder}));
    found->second = &list.copies.raw.templates.back();
  }
  return *found->second;
}

// Inserts the paragraphs for `value` before the template paragraph: one per item, depth first,
// nested arrays one level deeper. Setting the level on the template once per level and then putting
// the item in gives the text that setting it after the item gives: the item holds no markup and the
// placeholder no quote, so neither step can reach what the other changes.
void insert_list_items(ListTemplate& list, const JsonValue& value, std::int8_t level) {
  if (value.is_array()) {
    for (const JsonValue& item : value.items()) {
      insert_list_items(list, item, static_cast<std::int8_t>(level + 1));
    }
    return;
  }
  const std::string level_text = std::to_string(level);
  std::string scratch;
  const std::string_view text = value_text(value, scratch);
  RawTexts& raw = list.copies.raw;
  if (list.verbatim && is_plain(text)) {
    if (debug_enabled()) log_attribute_replacement(LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text);
    const TemplatePieces& pieces = pieces_at_level(list, level, level_text);
    if (RawRun* run = run_for_copy(list.copies, nullptr, nullptr, raw.items.size())) {
      raw.items.push_back({&pieces, &value});
      run->last = raw.items.size();
      raw.added += copy_size(pieces, &text);
    }
    return;
  }
  list.copies.open = NONE;
  std::string copy = list.text;
  replace_all(copy, list.placeholder, text);
  const std::string paragraph =
      replace_attribute_in_tag(copy, LEVEL_QUERY, LEVEL_ATTRIBUTE, level_text);
  pugi::xml_document fragment;
  parse_document(fragment, paragraph);
  insert_before(list.copies.anchor, root_element(fragment));
  raw.added += paragraph.size();
}

// ---- Tables

// Rows that together hold a group's placeholders.
struct RowBlock {
  std::vector<pugi::xml_node> rows;
  std::string text;  // the rows' compact texts, in order
  std::size_t finds = 0;
};

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : texts[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

// Inserts one copy of the block's rows per data row, right before `anchor`.
void expand_block(const RowBlock& block, pugi::xml_node anchor,
                  const std::vector<std::string_view>& placeholders,
                  const std::optional<PlaceholderBounds>& bounds, const JsonValue& values,
                  RawTexts& raw) {
  const std::size_t count = values[0].size();
  if (count == 0 || block.text.empty()) return;
  const TemplatePieces* pieces = nullptr;
  if (bounds && verbatim_copies_enabled &&
      std::none_of(block.rows.begin(), block.rows.end(), holds_verbatim_markup)) {
    raw.templates.push_back(cut_template(block.text, placeholders));
    if (!wraps_value(raw.templates.back(), placeholders.size(), *bounds)) {
      pieces = &raw.templates.back();
    }
  }
  CopyRun copies{raw, anchor};
  std::vector<std::string> scratch(placeholders.size());
  std::vector<std::string_view> cells(placeholders.size());
  for (std::size_t row = 0; row < count; ++row) {
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      cells[j] = value_text(values[j][row], scratch[j]);
    }
    if (pieces != nullptr && verbatim_values(cells, *bounds)) {
      if (RawRun* run = run_for_copy(copies, pieces, &values, row)) {
        run->last = row + 1;
        raw.added += copy_size(*pieces, cells.data());
      }
      continue;
    }
    copies.open = NONE;
    std::string copy = block.text;
    for (std::size_t j = 0; j < placeholders.size(); ++j) {
      replace_all(copy, placeholders[j], cells[j]);
    }
    pugi::xml_document fragment;
    parse_document(fragment, copy);
    insert_before(anchor, fragment);
    raw.added += copy.size();
  }
}

// ---- Checkboxes

// The tree of the text that the last checkbox call returned. The handler calls once per
// placeholder, each time with the text the call before returned; finding that text again byte for
// byte spares parsing the part again.
struct RememberedTree {
  pugi::xml_document document;
  std::string text;
  bool valid = false;
};

RememberedTree& remembered_tree() {
  static RememberedTree tree;
  return tree;
}

void log_query_error(const NodeSelection& selection) {
  if (error_enabled()) log_error(LOG_TARGET, *selection.error);
}

// Shows the box symbol in the control's first w:t of a run of its content. A checkbox standing on
// a line of its own holds a paragraph rather than runs; a real checkbox (one with w14:checkbox)
// shows it in the first w:t at any depth of its content then.
void show_box(pugi::xml_node control, pugi::xml_node properties, bool ticks) {
  NodeSelection texts = select_nodes(control, "w:sdtContent/w:r/w:t");
  if (!texts.ok()) log_query_error(texts);
  if (texts.nodes.empty() && !select_nodes(properties, "w14:checkbox").nodes.empty()) {
    texts = select_nodes(control, "w:sdtContent//w:t");
  }
  if (texts.nodes.empty()) return;
  pugi::xml_document box;
  parse_document(box, ticks ? TICKED_BOX : CLEARED_BOX);
  const pugi::xml_node first = texts.nodes.front();
  insert_after(first, root_element(box));
  remove_child(required_parent(first), first);
}

// Sets the content controls tagged `placeholder`; returns whether one was.
bool set_content_controls(pugi::xml_document& document, std::string_view placeholder, bool ticks,
                          std::uint64_t max_replacements) {
  const NodeSelection tags = select_nodes(document, "//w:sdt/w:sdtPr/w:tag");
  if (!tags.ok()) {
    log_query_error(tags);
    return false;
  }
  bool matched = false;
  std::uint64_t counter = 1;
  for (const pugi::xml_node tag : tags.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    if (attribute_value(tag, "w:val") != placeholder) continue;
    matched = true;
    set_attribute(tag, "w:val", "");
    const pugi::xml_node properties = required_parent(tag);
    const NodeSelection state = select_nodes(properties, "w14:checkbox/w14:checked");
    if (!state.ok()) log_query_error(state);
    if (!state.nodes.empty()) set_attribute(state.nodes.front(), "w14:val", ticks ? "1" : "0");
    show_box(required_parent(properties), properties, ticks);
    ++counter;
  }
  return matched;
}

// Sets the legacy checkbox form fields whose status text is `placeholder`; returns whether one was.
bool set_form_fields(pugi::xml_document& document, std::string_view placeholder, bool ticks,
                     std::uint64_t max_replacements) {
  const NodeSelection markers = select_nodes(document, "//w:fldChar/w:ffData/w:statusText");
  if (!markers.ok()) {
    log_query_error(markers);
    return false;
  }
  bool matched = false;
  std::uint64_t counter = 1;
  for (const pugi::xml_node marker : markers.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    if (attribute_value(marker, "w:val") != placeholder) continue;
    matched = true;
    set_attribute(marker, "w:val", "");
    const NodeSelection state = select_nodes(required_parent(marker), "w:checkBox/w:default");
    if (!state.ok()) log_query_error(state);
    if (!state.nodes.empty()) set_attribute(state.nodes.front(), "w:val", ticks ? "1" : "0");
    ++counter;
  }
  return matched;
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
  if (debug_enabled()) log_attribute_replacement(tag, attribute, value);
  return set_attribute_in_tag(text, tag, attribute, value);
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

// ---- Structure instructions ---------------------------------------------------------------------

std::optional<std::string> replace_content_by_query_list(std::string_view text,
                                                         std::string_view query,
                                                         std::string_view placeholder,
                                                         const JsonValue& list,
                                                         std::uint64_t max_replacements) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_content_by_query_list) tag: " + std::string(query) +
                              " contains: " + std::string(placeholder));
  }
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, query);
  if (!selection.ok()) {
    log_query_error(selection);
    return std::nullopt;
  }
  if (selection.nodes.empty()) return std::nullopt;
  RawTexts raw;
  const bool verbatim_placeholder = verbatim_copies_enabled && is_plain(placeholder);
  std::uint64_t counter = 1;
  std::string paragraph_text;
  for (const pugi::xml_node paragraph : selection.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    paragraph_text.clear();
    node_to_string(paragraph, paragraph_text, &raw);
    if (paragraph_text.find(placeholder) == std::string::npos) continue;
    ListTemplate template_paragraph{{raw, paragraph}, placeholder, paragraph_text, false, {}};
    template_paragraph.verbatim = verbatim_placeholder && !holds_verbatim_markup(paragraph);
    insert_list_items(template_paragraph, list, -1);
    remove_child(required_parent(paragraph), paragraph);
    ++counter;
  }
  return write_document(document, raw, text.size());
}

std::optional<std::string> replace_content_by_query_table(
    std::string_view text, std::string_view query, const std::vector<std::string>& placeholders,
    const JsonValue& values, std::uint64_t max_replacements) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET, "(replace_content_by_query_table) " + std::string(query) + " " +
                              quoted_list(placeholders));
  }
  pugi::xml_document document;
  parse_document(document, text);
  const NodeSelection selection = select_nodes(document, query);
  if (!selection.ok()) {
    if (warn_enabled()) log_warn(LOG_TARGET, *selection.error);
    return std::nullopt;
  }
  if (selection.nodes.empty()) return std::nullopt;
  const std::vector<std::string_view> group(placeholders.begin(), placeholders.end());
  const std::optional<PlaceholderBounds> bounds = verbatim_bounds(group);
  RawTexts raw;
  std::uint64_t counter = 1;
  RowBlock block;
  std::string row_text;
  for (const pugi::xml_node row : selection.nodes) {
    if (max_replacements != 0 && counter > max_replacements) break;
    row_text.clear();
    node_to_string(row, row_text, &raw);
    for (const std::string_view placeholder : group) {
      if (row_text.find(placeholder) == std::string::npos) continue;
      ++block.finds;
      if (block.text.find(row_text) == std::string::npos) {
        block.text += row_text;
        block.rows.push_back(row);
      }
    }
    if (block.finds != group.size()) continue;
    expand_block(block, row, group, bounds, values, raw);
    for (const pugi::xml_node template_row : block.rows) {
      remove_child(required_parent(template_row), template_row);
    }
    ++counter;
    block = RowBlock();
  }
  return write_document(document, raw, text.size());
}

std::string replace_content_by_query_checkbox(std::string_view text, std::string_view placeholder,
                                              const JsonValue& value,
                                              std::uint64_t max_replacements) {
  if (debug_enabled()) {
    log_debug(LOG_TARGET,
              "(replace_content_by_query_checkbox) contains: " + std::string(placeholder));
  }
  RememberedTree& tree = remembered_tree();
  const bool reuse = tree.valid && tree.text == text;
  tree.valid = false;
  if (!reuse) {
    tree.document.reset();
    parse_document(tree.document, text);
  }
  const std::string value_as_text = value_to_text(value);
  const bool ticks = value_as_text == "true" || value_as_text == "1";
  bool changed = set_content_controls(tree.document, placeholder, ticks, max_replacements);
  changed = set_form_fields(tree.document, placeholder, ticks, max_replacements) || changed;
  std::string out;
  if (reuse && !changed) {
    out.assign(text);
  } else {
    out.reserve(text.size() + 64);
    node_to_string(tree.document, out);
  }
  tree.text = out;
  tree.valid = true;
  return out;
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

bool set_verbatim_copies_for_testing(bool enabled) {
  return std::exchange(verbatim_copies_enabled, enabled);
}

}  // namespace morvane
