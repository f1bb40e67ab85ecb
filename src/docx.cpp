#include "docx.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "lib.hpp"
#include "xml.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::docx";
// The main-document repair reports under the XML layer's target, where the step belongs.
constexpr std::string_view XML_LOG_TARGET = "morvane::xml";

constexpr std::string_view PACKAGE_RELATIONSHIPS_PART = "_rels/.rels";
constexpr std::string_view MAIN_RELATIONSHIPS_SIBLING = "word/document.xml.rels";
constexpr std::string_view MAIN_RELATIONSHIPS_PART = "word/_rels/document.xml.rels";
constexpr std::string_view STYLES_PART = "word/styles.xml";

// Returns the position of `needle` in `text` at or after `from`, or npos. XML is full of "<", ">"
// and "/", so a search that stops at each occurrence of the needle's first byte crawls; this one
// tests two well-chosen bytes of the needle sixteen positions at a time and compares the whole
// needle only where both match.
std::size_t find_in(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
  if (needle.size() < 2) return text.find(needle, from);
  // For markup needles, the letters just before the end ("p/" of "<w:p/>") are rare in XML text.
  const std::size_t first = needle.front() == '<' && needle.size() >= 3 ? needle.size() - 3 : 0;
  const std::size_t second = first == 0 ? needle.size() - 1 : needle.size() - 2;
  const char* const data = text.data();
  const std::size_t last_start = text.size() - needle.size();
  std::size_t i = from;
#ifdef __SSE2__
  const __m128i want_first = _mm_set1_epi8(needle[first]);
  const __m128i want_second = _mm_set1_epi8(needle[second]);
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + first));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + second));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, want_first), _mm_cmpeq_epi8(b, want_second))));
    while (mask != 0) {
      const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(mask));
      if (std::memcmp(data + at, needle.data(), needle.size()) == 0) return at;
      mask &= mask - 1;
    }
  }
#endif
  for (; i <= last_start; ++i) {
    if (data[i + first] == needle[first] && data[i + second] == needle[second] &&
        std::memcmp(data + i, needle.data(), needle.size()) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Moves the text of a part out of the package for editing ("Get content: " logged), checking that
// it is UTF-8; nothing if the part is missing. Store it back with add_content or keep_text.
std::optional<std::string> take_part_text(DocxPackage& package, std::string_view name) {
  const auto content = get_content(package, name);
  if (!content) return std::nullopt;
  // Each part is checked once: every edit keeps valid UTF-8 valid (it cuts and inserts only at
  // ASCII characters and inserts UTF-8 text).
  if (!package.parts.find(name)->valid_utf8) as_utf8_text(*content);
  return package.parts.take(name);
}

// Stores a text that take_part_text lent out, after an edit.
void store_text(DocxPackage& package, std::string_view name, std::string text) {
  add_content(package, name, std::move(text));
  package.parts.mark_valid_utf8(name);
}

// Puts back a text that take_part_text lent out and that the edit left as it was: the stored
// bytes and their CRC stay, and the log shows the store all the same.
void keep_text(DocxPackage& package, std::string_view name, std::string text) {
  const PartMap::Entry* entry = package.parts.find(name);
  const auto crc = entry != nullptr ? entry->crc32 : std::nullopt;
  package.parts.store(name, std::move(text), crc);
  package.parts.mark_valid_utf8(name);
  keep_content(package, name);
}

// Returns the name of the part that `relationships_name` ("<folder>/_rels/<file>.rels") describes.
std::string standard_relationships_name(std::string_view part_name) {
  const auto slash = part_name.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? "" : part_name.substr(0, slash + 1);
  const std::string_view file = slash == std::string_view::npos ? part_name : part_name.substr(slash + 1);
  return std::string(folder) + "_rels/" + std::string(file) + ".rels";
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string result;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(from, start)) != std::string::npos;
       start = found + from.size()) {
    result.append(text, start, found - start);
    result += to;
  }
  if (start == 0) return;
  result.append(text, start);
  text = std::move(result);
}

// Points the package's officeDocument relationship at the moved main document, keeping the form
// (with or without the leading "/") it was written in.
void retarget_package_relationship(DocxPackage& package, std::string_view old_name) {
  if (old_name.find('\'') != std::string_view::npos) return;
  const auto rels = get_content(package, PACKAGE_RELATIONSHIPS_PART);
  if (!rels) return;
  std::string text(as_utf8_text(*rels));
  bool changed = false;
  for (const std::string_view prefix : {"", "/"}) {
    const std::string target = std::string(prefix) + std::string(old_name);
    const std::string query = "//Relationship[@Target='" + target + "']";
    if (!select_to_strings(text, query).value_or(std::vector<std::string>{}).empty()) {
      text = replace_attribute_in_tag(text, query, "Target",
                                      std::string(prefix) + std::string(MAIN_DOCUMENT_PART));
      changed = true;
    }
  }
  if (changed) add_content(package, PACKAGE_RELATIONSHIPS_PART, std::move(text));
}

void move_part(DocxPackage& package, std::string_view from, std::string_view to) {
  const auto content = get_content(package, from);
  if (!content) return;
  add_content(package, to, std::string(*content));
  remove_content(package, from);
}

// Returns whether `text` holds a "<!" declaration other than a comment or a CDATA section, such as a
// document type declaration (which no part should carry). Its body is read with rules of its own,
// so markup that placeholder normalisation deletes inside it can end it early: a part that holds
// one and was normalised is checked before saving.
bool holds_declaration(std::string_view text) {
  for (std::size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at + 2)) {
    const std::string_view rest = text.substr(at + 2);
    if (!rest.starts_with("--") && !rest.starts_with("[CDATA[")) return true;
  }
  return false;
}

}  // namespace

// ---- Building the package -----------------------------------------------------------------------

DocxPackage build_package(PartMap parts) {
  DocxPackage package;
  package.parts = std::move(parts);
  ensure_main_document(package);
  normalize_placeholders(package);
  return package;
}

void ensure_main_document(DocxPackage& package) {
  if (get_content(package, MAIN_DOCUMENT_PART)) return;
  if (info_enabled()) {
    log_info(XML_LOG_TARGET, "document.xml not found, generate it from existing content:");
  }
  const auto types_content = get_content(package, CONTENT_TYPES_PART);
  if (!types_content) return;
  const std::string types(as_utf8_text(*types_content));
  const auto overrides = get_attribute_values_by_query(types, "//Override", "PartName",
                                                       "ContentType", MAIN_DOCUMENT_CONTENT_TYPE);
  if (!overrides) return;
  const std::string& first = overrides->front();
  if (first.empty()) stop_missing_value();
  const std::string old_name = first.substr(1);
  if (!get_content(package, old_name)) return;

  move_part(package, old_name, MAIN_DOCUMENT_PART);
  const std::string sibling_relationships = old_name + ".rels";
  if (get_content(package, sibling_relationships)) {
    move_part(package, sibling_relationships, MAIN_RELATIONSHIPS_SIBLING);
  }
  // The part's relationships live in the standard place too: without them its images, styles and
  // headers no longer resolve once the part is renamed.
  const std::string standard_relationships = standard_relationships_name(old_name);
  if (get_content(package, standard_relationships)) {
    move_part(package, standard_relationships, MAIN_RELATIONSHIPS_PART);
  }
  std::string new_types = types;
  replace_all(new_types, old_name, MAIN_DOCUMENT_PART);
  add_content(package, CONTENT_TYPES_PART, std::move(new_types));
  // Readers find the main document through the package relationship, not the content types.
  retarget_package_relationship(package, old_name);
}

void normalize_placeholders(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& name : get_content_by_content_type(package, kind)) {
      auto text = take_part_text(package, name);
      if (!text) continue;
      const char* const before = text->data();
      const std::size_t size_before = text->size();
      std::string normalized = normalize_placeholder_text(std::move(*text));
      if (normalized.data() == before && normalized.size() == size_before) {
        keep_text(package, name, std::move(normalized));
        continue;
      }
      const bool declared = holds_declaration(normalized);
      store_text(package, name, std::move(normalized));
      if (declared) package.parts.mark_unchecked(name);
    }
  }
}

}  // namespace morvane

// ---- Rules every instruction shares -------------------------------------------------------------

namespace morvane {

bool selects_content_kind(const JsonValue& instruction, std::string_view kind) {
  const JsonValue& options = instruction["options"];
  if (options.is_null() || options["content_type"].is_null()) return true;
  std::string wanted = value_to_text(options["content_type"]);
  // Only ASCII letters can lower-case into one of the six kind names, none of which holds a "k"
  // (the one letter outside ASCII that lower-cases into ASCII).
  for (char& c : wanted) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto known : CONTENT_KINDS) {
    if (wanted == known) return wanted == kind;
  }
  return true;
}

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::uint64_t> read_max_replacements(const JsonValue& instruction) {
  const JsonValue& options = instruction["options"];
  if (options.is_null()) return std::nullopt;
  const JsonValue& max = options["max_replacements"];
  if (max.is_null()) return std::nullopt;
  if (const auto value = parse_unsigned(value_to_text(max))) return value;
  if (error_enabled()) {
    const std::string shown = max.is_array() || max.is_object() ? to_compact_json(max)
                                                                 : value_to_text(max);
    log_error(LOG_TARGET, "Invalid max_replacements " + shown);
  }
  stop_after_error_lines();
}

std::string placeholder_text(const DocxPackage& package, const JsonValue& name) {
  return package.open_delimiter + value_to_text(name) + package.close_delimiter;
}

}  // namespace morvane

// ---- Text replacement ---------------------------------------------------------------------------

namespace morvane {
namespace {

// One span of a text to be replaced.
struct Splice {
  std::size_t position;
  std::size_t size;
  std::string_view with;  // never points into the text being edited
};

// Replaces the sorted, disjoint `splices` of `text`. Works in place (one pass of moves, no fresh
// memory) whenever the result fits the string's capacity: parts run to tens of megabytes, and a
// new buffer for each edit would cost more than the edit itself.
void apply_splices(std::string& text, const std::vector<Splice>& splices) {
  if (splices.empty()) return;
  const std::size_t old_size = text.size();
  std::ptrdiff_t total = 0;
  for (const auto& splice : splices) {
    total += static_cast<std::ptrdiff_t>(splice.with.size()) - static_cast<std::ptrdiff_t>(splice.size);
  }
  const std::size_t new_size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old_size) + total);
  if (new_size > text.capacity()) {
    std::string result;
    result.reserve(new_size + new_size / 64);
    std::size_t start = 0;
    for (const auto& splice : splices) {
      result.append(text, start, splice.position - start);
      result += splice.with;
      start = splice.position + splice.size;
    }
    result.append(text, start);
    text = std::move(result);
    return;
  }
  if (new_size > old_size) text.resize(new_size);
  char* const data = text.data();
  const std::size_t count = splices.size();
  // Segment j (1..count) is the text after splice j-1; shift[j] is how far it moves.
  std::vector<std::ptrdiff_t> shift(count + 1, 0);
  for (std::size_t j = 1; j <= count; ++j) {
    const auto& before = splices[j - 1];
    shift[j] = shift[j - 1] + static_cast<std::ptrdiff_t>(before.with.size()) -
               static_cast<std::ptrdiff_t>(before.size);
  }
  const auto segment_start = [&](std::size_t j) { return splices[j - 1].position + splices[j - 1].size; };
  const auto segment_end = [&](std::size_t j) { return j < count ? splices[j].position : old_size; };
  const auto move_segment = [&](std::size_t j) {
    const std::size_t start = segment_start(j);
    std::memmove(data + static_cast<std::ptrdiff_t>(start) + shift[j], data + start, segment_end(j) - start);
  };
  // Segments moving left go in text order; a run of segments moving right goes in reverse order,
  // so that no segment is overwritten before it has moved.
  for (std::size_t j = 1; j <= count;) {
    if (shift[j] <= 0) {
      move_segment(j++);
      continue;
    }
    std::size_t last = j;
    while (last + 1 <= count && shift[last + 1] > 0) ++last;
    for (std::size_t m = last + 1; m-- > j;) move_segment(m);
    j = last + 1;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const auto& splice = splices[i];
    if (splice.with.empty()) continue;  // an empty view may have no data pointer at all
    std::memcpy(data + static_cast<std::ptrdiff_t>(splice.position) + shift[i], splice.with.data(),
                splice.with.size());
  }
  if (new_size < old_size) text.resize(new_size);
}

// Replaces the first `limit` (all, if none) non-overlapping occurrences of `search`, left to right.
// Returns how many were replaced.
std::size_t replace_occurrences(std::string& text, std::string_view search, std::string_view with,
                                std::optional<std::uint64_t> limit) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t found = find_in(view, search); found != std::string_view::npos;
       found = find_in(view, search, found + search.size())) {
    if (limit && splices.size() >= *limit) break;
    splices.push_back({found, search.size(), with});
  }
  apply_splices(text, splices);
  return splices.size();
}

bool has_braces_or_dollar(std::string_view text) {
  return text.find_first_of("${}") != std::string_view::npos;
}

// U+FFFE and U+FFFF, the two characters outside the control range that XML does not allow.
constexpr std::string_view NON_CHARACTER_PREFIX = "\xEF\xBF";

// Returns whether `text` holds a character that XML does not allow anywhere: a control character
// other than tab, line feed and carriage return, or U+FFFE or U+FFFF.
bool has_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return true;
    if (byte == 0xEF && text.substr(i, 2) == NON_CHARACTER_PREFIX && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE) {
      return true;
    }
  }
  return false;
}

// Returns whether `text` could change what a reader makes of the markup around it.
bool is_risky_insert(std::string_view text) {
  return text.find_first_of("<>\"'") != std::string_view::npos || has_forbidden_character(text);
}

bool is_name_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':';
}

// Returns the length of the reference starting at text[0] == '&' ("&amp;", "&#38;", "&#x26;"), or
// 0 if it is none of the predefined entities or a character reference to a character XML allows.
std::size_t reference_length(std::string_view text) {
  for (const std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
    if (text.starts_with(entity)) return entity.size();
  }
  if (!text.starts_with("&#")) return 0;
  const bool hex = text.size() > 2 && text[2] == 'x';
  std::size_t i = hex ? 3 : 2;
  std::uint32_t code = 0;
  const std::size_t digits_start = i;
  for (; i < text.size() && text[i] != ';'; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return 0;
    }
    code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (code > 0x10FFFF) return 0;
  }
  if (i == digits_start || i == text.size()) return 0;
  const bool allowed = code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
                       (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
  return allowed ? i + 1 : 0;
}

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

struct TextPass {
  std::string name;    // without delimiters
  std::string search;  // the placeholder text
  std::string value;   // what replaces it
  std::optional<std::uint64_t> limit;
};

// The whole instruction in one pass over the text: every placeholder occurrence is a token
// "${name}" and is replaced by the first pass for that name that still has replacements left.
// This gives exactly what the passes give one after the other, provided that no pass can create or
// destroy a token: names and values hold no "$", "{" or "}", and every "${" in the text starts a
// token (so no "${" waits for a "}" that a replacement could bring). Returns false, changing
// nothing, when that does not hold.
bool replace_tokens_in_one_pass(std::string& text, const std::vector<TextPass>& passes,
                                bool& risky, bool& changed) {
  for (const auto& pass : passes) {
    if (has_braces_or_dollar(pass.name) || has_braces_or_dollar(pass.value)) return false;
  }
  std::unordered_map<std::string_view, std::vector<std::size_t>> passes_by_name;
  for (std::size_t i = 0; i < passes.size(); ++i) passes_by_name[passes[i].name].push_back(i);
  std::vector<std::uint64_t> used(passes.size(), 0);
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t open = view.find("${"); open != std::string_view::npos;) {
    const std::size_t close = view.find_first_of("${}", open + 2);
    if (close == std::string_view::npos) break;  // no "}" follows: no token can ever form here
    if (view[close] != '}') return false;
    const std::string_view name = view.substr(open + 2, close - open - 2);
    if (const auto found = passes_by_name.find(name); found != passes_by_name.end()) {
      for (const std::size_t index : found->second) {
        if (passes[index].limit && used[index] >= *passes[index].limit) continue;
        ++used[index];
        splices.push_back({open, close + 1 - open, passes[index].value});
        risky = risky || is_risky_insert(passes[index].value) || is_risky_insert(name);
        break;
      }
    }
    open = view.find("${", close + 1);
  }
  apply_splices(text, splices);
  changed = !splices.empty();
  return true;
}

// Applies the passes one after the other (in one pass over the text where that gives the same
// result); returns whether anything was replaced, and sets `risky` when a replacement brought
// characters that could break the markup.
bool apply_text_passes(std::string& text, const std::vector<TextPass>& passes, bool& risky) {
  bool changed = false;
  if (replace_tokens_in_one_pass(text, passes, risky, changed)) return changed;
  for (const auto& pass : passes) {
    if (replace_occurrences(text, pass.search, pass.value, pass.limit) > 0) {
      changed = true;
      risky = risky || is_risky_insert(pass.value) || is_risky_insert(pass.search) ||
              pass.search.find('&') != std::string::npos;
    }
  }
  return changed;
}

}  // namespace

// Exposed for the test that compares the one-pass path with the plain one.
std::string apply_text_passes_for_testing(std::string text,
                                          const std::vector<std::array<std::string, 3>>& passes,
                                          const std::vector<std::optional<std::uint64_t>>& limits,
                                          bool one_pass_allowed) {
  std::vector<TextPass> list;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    list.push_back({passes[i][0], passes[i][1], passes[i][2], limits[i]});
  }
  bool risky = false;
  if (one_pass_allowed) {
    apply_text_passes(text, list, risky);
  } else {
    for (const auto& pass : list) replace_occurrences(text, pass.search, pass.value, pass.limit);
  }
  return text;
}

void replace_texts(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    for (const auto kind : CONTENT_KINDS) {
      if (!selects_content_kind(instruction, kind)) continue;
      for (const auto& part : get_content_by_content_type(package, kind)) {
        auto text = take_part_text(package, part);
        if (!text) continue;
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
        bool risky = false;
        if (apply_text_passes(*text, passes, risky)) {
          store_text(package, part, std::move(*text));
        } else {
          keep_text(package, part, std::move(*text));
        }
        if (risky) package.parts.mark_unchecked(part);
      }
    }
  }
}

}  // namespace morvane

// ---- Listings and removal -----------------------------------------------------------------------

namespace morvane {

VariableMap get_variables(const DocxPackage& package) {
  VariableMap variables;
  for (const auto kind : CONTENT_KINDS) {
    std::vector<std::string> names;
    for (const auto& part : get_content_by_content_type(package, kind)) {
      const auto content = get_content(package, part);
      if (!content) continue;
      auto found = find_placeholder_names(as_utf8_text(*content));
      if (names.empty()) {
        names = std::move(found);
      } else {
        names.insert(names.end(), std::make_move_iterator(found.begin()),
                     std::make_move_iterator(found.end()));
      }
    }
    variables.emplace(std::string(kind), std::move(names));
  }
  return variables;
}

namespace {

// Returns the position after the markup that starts at `text[at]` == '<', or the end of the text
// if it is not finished there.
std::size_t markup_end(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  for (const auto& [opener, closer] : {std::pair<std::string_view, std::string_view>{"<!--", "-->"},
                                       {"<![CDATA[", "]]>"},
                                       {"<?", "?>"}}) {
    if (!rest.starts_with(opener)) continue;
    const std::size_t end = text.find(closer, at + opener.size());
    return end == std::string_view::npos ? text.size() : end + closer.size();
  }
  char quote = 0;
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return text.size();
}

// Returns the markup inside a placeholder text, in order: what is left of it once its characters
// are deleted. Normalisation leaves a placeholder split where joining it would unbalance the markup
// (one piece inside a hyperlink, the other after it); deleting its tags along with it would leave
// the part unreadable.
std::string markup_inside(std::string_view placeholder) {
  std::string kept;
  for (std::size_t at = placeholder.find('<'); at != std::string_view::npos;) {
    const std::size_t end = markup_end(placeholder, at);
    kept.append(placeholder, at, end - at);
    at = placeholder.find('<', end);
  }
  return kept;
}

// Deletes every placeholder of `names` from `text` (keeping the markup inside each), as deleting
// them one name after the other would; returns whether anything was deleted. Sets `risky` when a
// deleted placeholder held markup: it may have reached into a tag, so the part is checked.
bool delete_placeholders(std::string& text, const std::vector<std::string>& searches,
                         const std::vector<std::string>& names, bool& risky) {
  std::vector<TextPass> passes;
  passes.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    passes.push_back({names[i], searches[i], markup_inside(searches[i]), {}});
  }
  return apply_text_passes(text, passes, risky);
}

}  // namespace

void remove_placeholders(DocxPackage& package, const VariableMap& variables) {
  if (debug_enabled()) {
    // Every (name, part) pair shows in the log, in the order the names were listed.
    for (const auto& [listed_kind, names] : variables) {
      for (const auto& name : names) {
        const std::string search = package.open_delimiter + name + package.close_delimiter;
        const std::string kept = markup_inside(search);
        for (const auto kind : CONTENT_KINDS) {
          for (const auto& part : get_content_by_content_type(package, kind)) {
            auto text = take_part_text(package, part);
            if (!text) continue;
            const bool changed = replace_occurrences(*text, search, kept, std::nullopt) > 0;
            log_debug(LOG_TARGET, "Remove placeholder: " + std::string(kind) + " : " + name);
            if (changed) {
              store_text(package, part, std::move(*text));
            } else {
              keep_text(package, part, std::move(*text));
            }
            if (changed && is_risky_insert(search)) package.parts.mark_unchecked(part);
          }
        }
      }
    }
    return;
  }
  // Without the log, each part is visited once: parts are independent, so removing every name from
  // one part before the next gives the same package.
  std::vector<std::string> names, searches;
  for (const auto& [listed_kind, listed] : variables) {
    for (const auto& name : listed) {
      names.push_back(name);
      searches.push_back(package.open_delimiter + name + package.close_delimiter);
    }
  }
  if (names.empty()) return;
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& part : get_content_by_content_type(package, kind)) {
      auto text = take_part_text(package, part);
      if (!text) continue;
      bool risky = false;
      if (delete_placeholders(*text, searches, names, risky)) {
        store_text(package, part, std::move(*text));
      } else {
        keep_text(package, part, std::move(*text));
      }
      if (risky) package.parts.mark_unchecked(part);
    }
  }
}

StyleMap get_styles(const DocxPackage& package) {
  StyleMap styles;
  const auto content = get_content(package, STYLES_PART);
  if (!content) return styles;
  for (const std::string_view type : {"character", "paragraph", "table"}) {
    auto ids = get_attribute_values_by_query(as_utf8_text(*content), "//w:style", "w:styleId",
                                             "w:type", type);
    styles.emplace(std::string(type), ids ? std::move(*ids) : std::vector<std::string>{});
  }
  return styles;
}

std::string listing_to_json(const std::map<std::string, std::vector<std::string>>& listing) {
  std::string json = "{";
  bool first_member = true;
  for (const auto& [key, values] : listing) {
    if (!first_member) json += ',';
    first_member = false;
    append_json_string(json, key);
    json += ":[";
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) json += ',';
      append_json_string(json, values[i]);
    }
    json += ']';
  }
  json += '}';
  return json;
}

}  // namespace morvane

// ---- Finishing ----------------------------------------------------------------------------------

namespace morvane {
namespace {

constexpr std::string_view EMPTY_PARAGRAPH = "<w:p/>";
constexpr std::string_view CELL_END = "</w:tc>";
constexpr std::string_view TABLE_END_IN_CELL = "</w:tbl></w:tc>";
constexpr std::string_view TABLE_END_WITH_PARAGRAPH = "</w:tbl><w:p></w:p></w:tc>";

// Follows a text as markup, forwards only, to tell where a line break stands. Jumps from one
// character that changes the state to the next, so a pass over a whole part stays linear.
class MarkupCursor {
 public:
  explicit MarkupCursor(std::string_view text) : text_(text) {}

  enum class State { content, tag, quoted, comment, cdata, target, instruction };

  // Returns what `at` lies in. `at` must not be less than at the call before.
  State state_at(std::size_t at) {
    while (position_ < at) step(at);
    return state_;
  }

 private:

  // Moves to just after the next `what` found before `limit`, in `next` state; else to `limit`.
  void skip_past(std::string_view what, std::size_t limit, State next) {
    const std::size_t found = text_.substr(0, limit).find(what, position_);
    if (found == std::string_view::npos) {
      position_ = limit;
      return;
    }
    position_ = found + what.size();
    state_ = next;
  }

  void step(std::size_t limit) {
    const std::string_view before = text_.substr(0, limit);
    switch (state_) {
      case State::content: {
        const std::size_t open = before.find('<', position_);
        if (open == std::string_view::npos) {
          position_ = limit;
          return;
        }
        const std::string_view rest = text_.substr(open);
        if (rest.starts_with("<!--")) {
          state_ = State::comment, position_ = open + 4;
        } else if (rest.starts_with("<![CDATA[")) {
          state_ = State::cdata, position_ = open + 9;
        } else if (rest.starts_with("<?")) {
          state_ = State::target, position_ = open + 2;
        } else {
          state_ = State::tag, position_ = open + 1;
        }
        return;
      }
      case State::tag: {
        const std::size_t stop = before.find_first_of("\"'>", position_);
        if (stop == std::string_view::npos) {
          position_ = limit;
          return;
        }
        position_ = stop + 1;
        if (text_[stop] == '>') {
          state_ = State::content;
        } else {
          state_ = State::quoted, quote_ = text_[stop];
        }
        return;
      }
      case State::quoted:
        return skip_past(std::string_view(&quote_, 1), limit, State::tag);
      case State::comment:
        return skip_past("-->", limit, State::content);
      case State::cdata:
        return skip_past("]]>", limit, State::content);
      case State::target: {
        const std::size_t stop = before.find_first_of(" \t\r\n?", position_);
        if (stop == std::string_view::npos) {
          position_ = limit;
          return;
        }
        state_ = State::instruction, position_ = stop;
        return;
      }
      case State::instruction:
        return skip_past("?>", limit, State::content);
    }
  }

  std::string_view text_;
  std::size_t position_ = 0;
  State state_ = State::content;
  char quote_ = 0;
};

// Returns whether a run of line breaks at `at`, between `before` and `after`, must leave a space:
// inside a tag (or right after a processing instruction's target) where it alone parts two names,
// and inside a comment, CDATA section or processing instruction where deleting it would end that
// early ("?\n>" turning into "?>").
bool keeps_a_space(MarkupCursor& cursor, std::size_t at, char before, char after) {
  using State = MarkupCursor::State;
  constexpr std::string_view NOT_A_NAME_BEFORE = " \t\r\n<=", NOT_A_NAME_AFTER = " \t\r\n>/=?";
  if (after == '>') {
    const State state = cursor.state_at(at);
    return state == State::comment || state == State::cdata || state == State::instruction;
  }
  if (NOT_A_NAME_BEFORE.find(before) != std::string_view::npos ||
      NOT_A_NAME_AFTER.find(after) != std::string_view::npos) {
    return false;
  }
  const State state = cursor.state_at(at);
  return state == State::tag || state == State::target;
}

// Deletes every line feed and the one carriage return directly before it: the same as deleting all
// "\r\n" pairs and then all remaining "\n". Where deleting a run of them would change the markup
// (join two names of a tag, or end a comment early) it becomes one space instead.
bool delete_line_breaks(std::string& text) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  MarkupCursor cursor(view);
  for (std::size_t found = view.find('\n'); found != std::string_view::npos;
       found = view.find('\n', found + 1)) {
    const std::size_t done = splices.empty() ? 0 : splices.back().position + splices.back().size;
    const bool pair = found > 0 && view[found - 1] == '\r' && (splices.empty() || done < found);
    Splice splice = pair ? Splice{found - 1, 2, {}} : Splice{found, 1, {}};
    const bool starts_run = splices.empty() || done != splice.position;
    if (starts_run && splice.position > 0) {
      std::size_t end = found + 1;
      while (end < view.size() && (view[end] == '\n' || view.substr(end, 2) == "\r\n")) {
        end += view[end] == '\n' ? 1 : 2;
      }
      if (end < view.size() && keeps_a_space(cursor, splice.position, view[splice.position - 1],
                                             view[end])) {
        splice.with = " ";
      }
    }
    splices.push_back(splice);
  }
  apply_splices(text, splices);
  return !splices.empty();
}

// Deletes every "<w:p/>", except where that would leave a table cell without a paragraph at its
// end: readers reject such a cell. A cell whose content ends with a table still loses it, since the
// next step puts a paragraph after that table.
bool delete_empty_paragraphs(std::string& text) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t found = find_in(view, EMPTY_PARAGRAPH); found != std::string_view::npos;) {
    std::size_t run_end = found + EMPTY_PARAGRAPH.size();
    while (view.substr(run_end).starts_with(EMPTY_PARAGRAPH)) run_end += EMPTY_PARAGRAPH.size();
    std::size_t removed_end = run_end;
    if (view.substr(run_end).starts_with(CELL_END)) {
      // What stands before the run, once the deletions before it are done.
      const std::string_view before = view.substr(0, found);
      const bool ends_with_paragraph = before.ends_with("</w:p>") || before.ends_with("</w:tbl>");
      if (!ends_with_paragraph) removed_end = run_end - EMPTY_PARAGRAPH.size();
    }
    if (removed_end > found) splices.push_back({found, removed_end - found, {}});
    found = find_in(view, EMPTY_PARAGRAPH, run_end);
  }
  apply_splices(text, splices);
  return !splices.empty();
}

bool put_paragraph_after_cell_tables(std::string& text) {
  return replace_occurrences(text, TABLE_END_IN_CELL, TABLE_END_WITH_PARAGRAPH, std::nullopt) > 0;
}

}  // namespace

void finish_document(DocxPackage& package) {
  for (const auto kind : CONTENT_KINDS) {
    for (const auto& part : get_content_by_content_type(package, kind)) {
      auto text = take_part_text(package, part);
      if (!text) continue;
      bool changed = delete_line_breaks(*text);
      changed = delete_empty_paragraphs(*text) || changed;
      changed = put_paragraph_after_cell_tables(*text) || changed;
      if (changed) {
        store_text(package, part, std::move(*text));
      } else {
        keep_text(package, part, std::move(*text));
      }
    }
  }
}

// ---- The check before saving --------------------------------------------------------------------

namespace {

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Returns a description of the first place where `text` is not well-formed XML as a strict reader
// sees it, or nothing. Stricter than the editing parser, which forgives what a word processor does
// not: unclosed elements at the end, undefined entities, characters XML forbids.
std::optional<std::string> strict_markup_error(std::string_view text) {
  std::vector<std::string_view> open;
  bool root_seen = false;
  std::size_t i = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const auto at = [&](std::size_t position) { return " at byte " + std::to_string(position); };
  const auto check_char = [&](std::size_t position) -> std::optional<std::string> {
    const auto byte = static_cast<unsigned char>(text[position]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      return "a control character XML does not allow" + at(position);
    }
    if (byte == 0xEF && text.substr(position, 3) >= "\xEF\xBF\xBE" &&
        text.substr(position, 3) <= "\xEF\xBF\xBF") {
      return "a non-character XML does not allow" + at(position);
    }
    return std::nullopt;
  };
  const auto read_name = [&](std::size_t& position) -> std::string_view {
    const std::size_t start = position;
    if (position >= text.size() || !(is_name_start(text[position]) ||
                                     static_cast<unsigned char>(text[position]) >= 0x80)) {
      return {};
    }
    while (position < text.size() && is_name_char(text[position])) ++position;
    return text.substr(start, position - start);
  };
  const auto skip_to = [&](std::string_view terminator, std::size_t from) -> std::size_t {
    const std::size_t found = text.find(terminator, from);
    return found == std::string_view::npos ? std::string_view::npos : found + terminator.size();
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '&') {
      const std::size_t length = reference_length(text.substr(i));
      if (length == 0) return "an undefined entity or invalid character reference" + at(i);
      if (open.empty()) return "a reference outside the root element" + at(i);
      i += length;
      continue;
    }
    if (c != '<') {
      if (auto error = check_char(i)) return error;
      if (open.empty() && !is_xml_space(c)) return "text outside the root element" + at(i);
      if (c == '>' && i >= 2 && text.substr(i - 2, 3) == "]]>") return "\"]]>\" in text" + at(i);
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("<!--")) {
      const std::size_t end = skip_to("-->", i + 4);
      if (end == std::string_view::npos) return "an unterminated comment" + at(i);
      i = end;
    } else if (rest.starts_with("<![CDATA[")) {
      if (open.empty()) return "CDATA outside the root element" + at(i);
      const std::size_t end = skip_to("]]>", i + 9);
      if (end == std::string_view::npos) return "an unterminated CDATA section" + at(i);
      for (std::size_t j = i + 9; j + 3 < end; ++j) {
        if (auto error = check_char(j)) return error;
      }
      i = end;
    } else if (rest.starts_with("<?")) {
      const std::size_t end = skip_to("?>", i + 2);
      if (end == std::string_view::npos) return "an unterminated processing instruction" + at(i);
      i = end;
    } else if (rest.starts_with("<!")) {
      if (root_seen || !open.empty()) return "a declaration inside the document" + at(i);
      int depth = 0;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        if (text[j] == '<') ++depth;
        if (text[j] == '>' && depth-- == 0) break;
      }
      if (j >= text.size()) return "an unterminated declaration" + at(i);
      i = j + 1;
    } else if (rest.starts_with("</")) {
      std::size_t j = i + 2;
      const std::string_view name = read_name(j);
      while (j < text.size() && is_xml_space(text[j])) ++j;
      if (name.empty() || j >= text.size() || text[j] != '>') return "a malformed end tag" + at(i);
      if (open.empty() || open.back() != name) {
        return "end tag " + std::string(name) + " does not match" +
               (open.empty() ? std::string() : " " + std::string(open.back())) + at(i);
      }
      open.pop_back();
      i = j + 1;
    } else {
      std::size_t j = i + 1;
      const std::string_view name = read_name(j);
      if (name.empty()) return "a malformed start tag" + at(i);
      if (open.empty() && root_seen) return "a second root element" + at(i);
      std::vector<std::string_view> attributes;
      bool self_closing = false;
      for (;;) {
        const std::size_t before_space = j;
        while (j < text.size() && is_xml_space(text[j])) ++j;
        if (j >= text.size()) return "an unterminated start tag" + at(i);
        if (text[j] == '>') break;
        if (text.substr(j).starts_with("/>")) {
          self_closing = true;
          ++j;
          break;
        }
        if (j == before_space) return "attributes without space between them" + at(j);
        const std::string_view attribute = read_name(j);
        if (attribute.empty()) return "a malformed attribute" + at(j);
        for (const auto seen : attributes) {
          if (seen == attribute) return "a repeated attribute " + std::string(attribute) + at(j);
        }
        attributes.push_back(attribute);
        while (j < text.size() && is_xml_space(text[j])) ++j;
        if (j >= text.size() || text[j] != '=') return "an attribute without a value" + at(j);
        ++j;
        while (j < text.size() && is_xml_space(text[j])) ++j;
        if (j >= text.size() || (text[j] != '"' && text[j] != '\'')) {
          return "an unquoted attribute value" + at(j);
        }
        const char quote = text[j++];
        for (; j < text.size() && text[j] != quote; ++j) {
          if (text[j] == '<') return "\"<\" in an attribute value" + at(j);
          if (text[j] == '&') {
            const std::size_t length = reference_length(text.substr(j));
            if (length == 0) return "an undefined entity or invalid character reference" + at(j);
            j += length - 1;
            continue;
          }
          if (auto error = check_char(j)) return error;
        }
        if (j >= text.size()) return "an unterminated attribute value" + at(j);
        ++j;
      }
      if (self_closing) {
        if (open.empty()) root_seen = true;
      } else {
        open.push_back(name);
      }
      i = j + 1;
    }
    if (open.empty() && !rest.starts_with("<?") && !rest.starts_with("<!")) root_seen = true;
  }
  if (!open.empty()) return "element " + std::string(open.back()) + " is not closed";
  if (!root_seen) return std::string("no root element");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> strict_xml_error_for_testing(std::string_view text) {
  return strict_markup_error(text);
}

void check_parts_well_formed(const DocxPackage& package) {
  for (const auto& entry : package.parts.entries()) {
    if (!entry.unchecked) continue;
    const auto error = strict_markup_error(entry.content);
    if (!error) continue;
    if (error_enabled()) {
      log_error(LOG_TARGET, "Checking " + entry.name + " as XML before saving");
      log_error(LOG_TARGET, *error);
    }
    stop_after_error_lines();
  }
}

}  // namespace morvane

// ---- Structure instructions ---------------------------------------------------------------------

namespace morvane {
namespace {

// A structure instruction's step for placeholder (or group) `index`: gives the part's new text, or
// nothing when it leaves the part alone.
using StructureStep = std::function<std::optional<std::string>(
    const std::string& text, std::size_t index, std::uint64_t max_replacements)>;

// Returns whether a value holds a character that XML does not allow at all, or a character
// reference that may name one: the XML layer writes text as it is, references decoded, so such a
// part must go through the check before saving.
bool holds_forbidden_character(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::string:
      return has_forbidden_character(value.text()) ||
             value.text().find("&#") != std::string_view::npos;
    case JsonKind::array:
      for (const JsonValue& item : value.items()) {
        if (holds_forbidden_character(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

// The walk the structure instructions share, for one instruction. Each new text is logged as
// stored at once and becomes the text the next placeholder works on; the package gets the last one
// when the part is done, so a large part is never copied for the sake of storing it in between.
void walk_structure_instruction(DocxPackage& package, const JsonValue& instruction,
                                const StructureStep& step) {
  const std::size_t count = instruction["placeholders"].size();
  const bool forbidden = holds_forbidden_character(instruction["values"]);
  for (const auto kind : CONTENT_KINDS) {
    if (!selects_content_kind(instruction, kind)) continue;
    for (const auto& part : get_content_by_content_type(package, kind)) {
      auto text = take_part_text(package, part);
      if (!text) continue;
      const PartMap::Entry* entry = package.parts.find(part);
      const auto crc = entry != nullptr ? entry->crc32 : std::nullopt;
      bool changed = false;
      for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t max = read_max_replacements(instruction).value_or(0);
        auto result = step(*text, i, max);
        if (!result) continue;
        keep_content(package, part);  // logs the store
        *text = std::move(*result);
        changed = true;
      }
      package.parts.store(part, std::move(*text), changed ? std::nullopt : crc);
      package.parts.mark_valid_utf8(part);
      if (changed && forbidden) package.parts.mark_unchecked(part);
    }
  }
}

}  // namespace

void replace_lists(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    walk_structure_instruction(
        package, instruction, [&](const std::string& text, std::size_t i, std::uint64_t max) {
          return replace_content_by_query_list(text, "//w:p",
                                               placeholder_text(package, placeholders[i]),
                                               values[i], max);
        });
  }
}

void replace_tables(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& groups = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    walk_structure_instruction(
        package, instruction, [&](const std::string& text, std::size_t i, std::uint64_t max) {
          std::vector<std::string> group;
          for (const JsonValue& name : groups[i].items()) {
            group.push_back(placeholder_text(package, name));
          }
          return replace_content_by_query_table(text, "//w:tbl/w:tr", group, values[i], max);
        });
  }
}

void replace_checkboxes(DocxPackage& package, const JsonValue& instructions) {
  for (const JsonValue& instruction : instructions.items()) {
    const JsonValue& placeholders = instruction["placeholders"];
    const JsonValue& values = instruction["values"];
    walk_structure_instruction(
        package, instruction, [&](const std::string& text, std::size_t i, std::uint64_t max) {
          return std::optional<std::string>(replace_content_by_query_checkbox(
              text, placeholder_text(package, placeholders[i]), values[i], max));
        });
  }
}

}  // namespace morvane
