/*
 * Keeps a package's parts in insertion order: a vector of entries plus an index from name to
 * vector position, which store, erase and the lookups keep in step. The part operations wrap the
 * map with debug logging. get_content_by_content_type maps a kind to a content type, queries the
 * content types part for matching Override elements and returns their part names. The UTF-8 check
 * guards every part text passed to the XML queries.
 */
#include "structures.hpp"

#include "lib.hpp"
#include "xml.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::structures";

void log_with_name(std::string_view prefix, std::string_view name) {
  // The message string is built only when debug logging is on.
  if (!debug_enabled()) return;
  std::string message(prefix);
  message += name;
  log_debug(LOG_TARGET, message);
}

}  // namespace

// ---- PartMap ------------------------------------------------------------------------------------

void PartMap::store(std::string_view name, std::string content, std::optional<std::uint32_t> crc32) {
  if (const auto found = index_.find(name); found != index_.end()) {
    Entry& entry = entries_[found->second];
    entry.content = std::move(content);
    entry.crc32 = crc32;
    // Reusing a name replaces the content but keeps the entry's position and its unchecked flag;
    // valid_utf8 is reset because the new bytes have not been checked.
    entry.valid_utf8 = false;
    return;
  }
  index_.emplace(std::string(name), entries_.size());
  // The index stores the position the entry is about to take, so it must be taken before the
  // push_back.
  entries_.push_back(Entry{std::string(name), std::move(content), crc32, false, false});
}

std::string PartMap::take(std::string_view name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return {};
  // The entry and its index slot stay; only the content is moved out, leaving it in a moved-from
  // state.
  return std::move(entries_[found->second].content);
}

void PartMap::mark_unchecked(std::string_view name) {
  if (const auto found = index_.find(name); found != index_.end()) {
    entries_[found->second].unchecked = true;
  }
}

void PartMap::mark_valid_utf8(std::string_view name) {
  if (const auto found = index_.find(name); found != index_.end()) {
    entries_[found->second].valid_utf8 = true;
  }
}

void PartMap::erase(std::string_view name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  index_.erase(found);
  // Erasing from the vector shifts later entries down by one, so every index slot past the erased
  // one is decremented: with three entries, erasing position 1 turns slot 2 into 1. This costs a
  // pass over the whole index.
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [key, slot] : index_) {
    if (slot > position) --slot;
  }
}

const PartMap::Entry* PartMap::find(std::string_view name) const {
  const auto found = index_.find(name);
  // The pointer is into the vector and goes stale after a later store of a new name or an erase.
  return found == index_.end() ? nullptr : &entries_[found->second];
}

// ---- Part operations ----------------------------------------------------------------------------

void add_content(DocxPackage& package, std::string_view name, std::string content) {
  log_with_name("Add content: ", name);
  package.parts.store(name, std::move(content));
}

void keep_content(DocxPackage& package, std::string_view name) {
  log_with_name("Add content: ", name);
  (void)package;
}

void remove_content(DocxPackage& package, std::string_view name) {
  log_with_name("Remove content: ", name);
  package.parts.erase(name);
}

std::optional<std::string_view> get_content(const DocxPackage& package, std::string_view name) {
  log_with_name("Get content: ", name);
  const PartMap::Entry* entry = package.parts.find(name);
  if (entry == nullptr) return std::nullopt;
  return std::string_view(entry->content);
}

// ---- Content kinds ------------------------------------------------------------------------------

std::string_view content_type_for_kind(std::string_view kind) {
  static const struct {
    std::string_view singular, plural, type;
  } KINDS[] = {
      {"comment", "comments",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.comments+xml"},
      {"endnote", "endnotes",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.endnotes+xml"},
      {"footer", "footers",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.footer+xml"},
      {"footnote", "footnotes",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"},
      {"header", "headers",
       "application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml"},
  };
  for (const auto& entry : KINDS) {
    if (kind == entry.singular || kind == entry.plural) return entry.type;
  }
  // Any kind not in the table, including an empty one, falls back to the main document content
  // type.
  return MAIN_DOCUMENT_CONTENT_TYPE;
}

std::vector<PartName> get_content_by_content_type(const DocxPackage& package,
                                                  std::string_view kind) {
  if (debug_enabled()) log_debug(LOG_TARGET, "Get content by content type: " + std::string(kind));
  const auto types = get_content(package, CONTENT_TYPES_PART);
  if (!types) return {};
  const std::string_view content_type = content_type_for_kind(kind);
  // Selects Override elements whose ContentType equals the type and returns their PartName values;
  // a nullopt means no match or a failed query.
  const auto values = get_attribute_values_by_query(as_utf8_text(*types), "//Override", "PartName",
                                                    "ContentType", content_type);
  if (!values) return {};
  std::vector<PartName> names;
  names.reserve(values->size());
  for (const auto& value : *values) {
    // An empty value goes to stop_missing_value; otherwise substr(1) drops the first character,
    // the leading slash of an Override PartName.
    if (value.empty()) stop_missing_value();
    names.push_back(value.substr(1));
  }
  return names;
}

// ---- UTF-8 --------------------------------------------------------------------------------------

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p < end) {
    // Skip ASCII eight bytes at a time: most parts are nearly all ASCII.
    while (end - p >= 8) {
      std::uint64_t word;
      __builtin_memcpy(&word, p, 8);
      // A set high bit in any of the eight bytes ends the fast skip, and the byte-by-byte path
      // below takes over.
      if (word & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length;
    std::uint32_t min;
    std::uint32_t code;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, code = c & 0x07;
    } else {
      // Continuation bytes (10xxxxxx) and bytes 0xF8 and above cannot start a sequence.
      return false;
    }
    // A sequence cut off by the end of the input is invalid.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i] & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; for example, C0 80 decodes to
    // 0, which is below the minimum 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

std::string_view as_utf8_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) stop_unexpected_error("invalid utf-8 sequence");
  return bytes;
}

}  // namespace morvane
