#include "xml/parse.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "base/stop.hpp"
#include "xml/scan.hpp"

namespace morvane {
namespace {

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

// U+3013 GETA MARK: what a character reference to no character XML allows (a control character, a
// surrogate, a value past U+10FFFF, unreadable digits) reads as, and what a raw NUL byte becomes.
constexpr std::string_view GETA_MARK = "\xE3\x80\x93";

// ---- Repairs ------------------------------------------------------------------------------------
//
// pugixml decodes "&#...;" itself, but writes a surrogate or a value past U+10FFFF as invalid
// UTF-8, decodes a control character that the writer would then put back raw, cuts the text at
// "&#0;" and keeps an unreadable reference ("&#xZZ;", "&#;") as literal text. Those references are
// rewritten to U+3013 before parsing.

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
        scan_character_reference(text, amp - begin).kind == ReferenceKind::forbidden) {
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

// Appends the "&" at `amp` (and, for a reference to no allowed character, the whole reference as
// U+3013); returns where to go on.
std::size_t append_ampersand(std::string& out, std::string_view text, std::size_t amp) {
  if (amp + 1 < text.size() && text[amp + 1] == '#') {
    const CharacterReference reference = scan_character_reference(text, amp);
    if (reference.kind == ReferenceKind::forbidden) {
      out.append(GETA_MARK);
      return reference.end;
    }
  }
  // An "&" that opens no whole reference is text to pugixml; written as "&amp;", it stays text
  // when a "<!" construct dropped after it brings a ";" next to it ("&#0<!x>;" must not become
  // "&#0;").
  if (reference_length(text.substr(amp)) == 0) {
    out += "&amp;";
  } else {
    out += '&';
  }
  return amp + 1;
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

// Returns whether the "<!" at `at` opens a declaration: not a comment or CDATA section, nor a
// malformed start of one ("<!-", "<!["), which is left for the parser to report.
bool opens_declaration(std::string_view rest) {
  return rest.starts_with("<!") && rest.size() > 2 && rest[2] != '-' && rest[2] != '[';
}

// Returns `text` with what pugixml would read wrongly rewritten: references to no allowed
// character (in text and attribute values, not in comments, CDATA or processing instructions)
// become U+3013, NUL bytes become U+3013, and "<!" constructs other than comments, CDATA and the
// document type declaration are dropped, as the document type declaration is. Only runs when
// needs_repair found something or pugixml stopped at an unknown "<!" construct; anything malformed
// is copied as it is, for the parser to report.
std::string repair_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const auto copy_to = [&](std::size_t end) {
    end = std::min(end, text.size());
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
      copy_to(text.find_first_of("<&", i));
      continue;
    }
    const std::string_view rest = text.substr(i);
    const MarkupKind kind = markup_kind(text, i);
    if (kind == MarkupKind::comment || kind == MarkupKind::cdata ||
        kind == MarkupKind::instruction) {
      copy_to(markup_end(text, i));
    } else if (opens_declaration(rest)) {
      const std::size_t end = markup_end(text, i);
      if (end == std::string_view::npos || rest.starts_with("<!DOCTYPE")) {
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
  while (after < text.size() && is_xml_space(text[after])) ++after;
  if (after >= text.size()) return unexpected_eof(">");
  const std::optional<std::string> open = open_element_before(text, at - 2);
  if (!open) return "End tag without a start tag: " + std::string(name);
  return "Element name mismatch: " + *open + " and " + std::string(name);
}

std::string describe_attribute_error(std::string_view text, std::size_t at) {
  if (at >= 1 && is_quote(text[at - 1])) {
    const char quote = text[at - 1];
    std::size_t before = at - 1;
    while (before > 0 && is_xml_space(text[before - 1])) --before;
    const bool opens_value = before > 0 && text[before - 1] == '=';
    if (opens_value && text.find(quote, at) == std::string_view::npos) {
      return unexpected_eof(std::string_view(&quote, 1));
    }
    if (at < text.size() && is_name_start(text[at])) return "No whitespace between attributes";
  }
  // pugixml stops on the character that should have been the quote, or one past the character that
  // should have been the "=".
  std::size_t before = at;
  while (before > 0 && is_xml_space(text[before - 1])) --before;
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
  if (rest.starts_with("<?xml") && rest.size() > 5 && (is_xml_space(rest[5]) || rest[5] == '?')) {
    std::size_t value = 5;
    while (value < rest.size() && is_xml_space(rest[value])) ++value;
    const std::size_t end = rest.find("?>", value);
    if (end != std::string_view::npos) {
      pugi::xml_node declaration = document.prepend_child(pugi::node_pi);
      declaration.set_name("xml");
      declaration.set_value(rest.data() + value, end - value);
    }
  }
  if (mark) document.prepend_child(pugi::node_pcdata).set_value(BYTE_ORDER_MARK.data(), 3);
}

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
}  // namespace

std::optional<std::string> load_document(pugi::xml_document& document, std::string_view text) {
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

}  // namespace morvane
