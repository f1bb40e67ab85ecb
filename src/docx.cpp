#include "docx.hpp"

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

// Moves the text of a part out of the package for editing ("Get content: " logged), checking that
// it is UTF-8; nothing if the part is missing. Store it back with add_content or keep_text.
std::optional<std::string> take_part_text(DocxPackage& package, std::string_view name) {
  const auto content = get_content(package, name);
  if (!content) return std::nullopt;
  as_utf8_text(*content);
  return package.parts.take(name);
}

// Puts back a text that take_part_text lent out and that the edit left as it was: the stored
// bytes and their CRC stay, and the log shows the store all the same.
void keep_text(DocxPackage& package, std::string_view name, std::string text) {
  const PartMap::Entry* entry = package.parts.find(name);
  const auto crc = entry != nullptr ? entry->crc32 : std::nullopt;
  package.parts.store(name, std::move(text), crc);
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
      } else {
        add_content(package, name, std::move(normalized));
      }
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
  for (std::size_t found = view.find(search); found != std::string_view::npos;
       found = view.find(search, found + search.size())) {
    if (limit && splices.size() >= *limit) break;
    splices.push_back({found, search.size(), with});
  }
  apply_splices(text, splices);
  return splices.size();
}

bool has_braces_or_dollar(std::string_view text) {
  return text.find_first_of("${}") != std::string_view::npos;
}

// Returns whether `text` could change what a reader makes of the markup around it.
bool is_risky_insert(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '<' || c == '>' || c == '"' || c == '\'' ||
        (byte < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
      return true;
    }
  }
  return false;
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
          add_content(package, part, std::move(*text));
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

// Deletes every placeholder of `names` from `text`, as deleting them one name after the other
// would; returns whether anything was deleted.
bool delete_placeholders(std::string& text, const std::vector<std::string>& searches,
                         const std::vector<std::string>& names) {
  std::vector<TextPass> passes;
  passes.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) passes.push_back({names[i], searches[i], "", {}});
  bool risky = false;
  return apply_text_passes(text, passes, risky);
}

}  // namespace

void remove_placeholders(DocxPackage& package, const VariableMap& variables) {
  if (debug_enabled()) {
    // Every (name, part) pair shows in the log, in the order the names were listed.
    for (const auto& [listed_kind, names] : variables) {
      for (const auto& name : names) {
        const std::string search = package.open_delimiter + name + package.close_delimiter;
        for (const auto kind : CONTENT_KINDS) {
          for (const auto& part : get_content_by_content_type(package, kind)) {
            auto text = take_part_text(package, part);
            if (!text) continue;
            const bool changed = replace_occurrences(*text, search, "", std::nullopt) > 0;
            log_debug(LOG_TARGET, "Remove placeholder: " + std::string(kind) + " : " + name);
            if (changed) {
              add_content(package, part, std::move(*text));
            } else {
              keep_text(package, part, std::move(*text));
            }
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
      if (delete_placeholders(*text, searches, names)) {
        add_content(package, part, std::move(*text));
      } else {
        keep_text(package, part, std::move(*text));
      }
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

// Deletes every line feed and the one carriage return directly before it: the same as deleting all
// "\r\n" pairs and then all remaining "\n".
bool delete_line_breaks(std::string& text) {
  std::vector<Splice> splices;
  const std::string_view view(text);
  for (std::size_t found = view.find('\n'); found != std::string_view::npos;
       found = view.find('\n', found + 1)) {
    const bool pair = found > 0 && view[found - 1] == '\r' &&
                      (splices.empty() || splices.back().position + splices.back().size < found);
    if (pair) {
      splices.push_back({found - 1, 2, {}});
    } else {
      splices.push_back({found, 1, {}});
    }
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
  for (std::size_t found = view.find(EMPTY_PARAGRAPH); found != std::string_view::npos;) {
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
    found = view.find(EMPTY_PARAGRAPH, run_end);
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
        add_content(package, part, std::move(*text));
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

// Returns whether a value holds a character that XML does not allow at all: the XML layer writes
// text as it is, so such a part must go through the check before saving.
bool holds_forbidden_character(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::string:
      for (const char c : value.text()) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
      }
      return false;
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
