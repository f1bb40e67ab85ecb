#include "package/parts.hpp"

#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::structures";

void log_with_name(std::string_view prefix, std::string_view name) {
  if (!debug_enabled()) return;
  std::string message(prefix);
  message += name;
  log_debug(LOG_TARGET, message);
}

}  // namespace

// ---- PartMap ------------------------------------------------------------------------------------

void PartMap::store(std::string_view name, std::string content,
                    std::optional<std::uint32_t> crc32) {
  if (Entry* entry = find_mutable(name)) {
    content_size_ = content_size_ - entry->content.size() + content.size();
    entry->content = std::move(content);
    entry->crc32 = crc32;
    entry->markup = Markup::unknown;
    entry->valid_utf8 = false;
    entry->compact = false;
    return;
  }
  index_.emplace(std::string(name), entries_.size());
  content_size_ += content.size();
  entries_.push_back(
      Entry{std::string(name), std::move(content), crc32, Markup::unknown, false, false});
}

void PartMap::set_markup(std::string_view name, Markup markup) {
  if (Entry* entry = find_mutable(name)) entry->markup = markup;
}

void PartMap::erase(std::string_view name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  content_size_ -= entries_[position].content.size();
  index_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [key, slot] : index_) {
    if (slot > position) --slot;
  }
}

const PartMap::Entry* PartMap::find(std::string_view name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

PartMap::Entry* PartMap::find_mutable(std::string_view name) {
  const auto found = index_.find(name);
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

// ---- Lent texts ---------------------------------------------------------------------------------

std::optional<PartText> PartText::take(DocxPackage& package, std::string_view name) {
  log_with_name("Get content: ", name);
  PartMap::Entry* entry = package.parts.find_mutable(name);
  if (entry == nullptr) return std::nullopt;
  // Each part is checked once: every edit keeps valid UTF-8 valid (it cuts and inserts only at
  // ASCII characters and inserts UTF-8 text).
  if (!entry->valid_utf8) as_utf8_text(entry->content);
  // While the text is out, the entry is empty and claims no checksum.
  package.parts.content_size_ -= entry->content.size();
  PartText lease(package, entry->name, std::move(entry->content), entry->crc32, entry->markup,
                 entry->compact);
  entry->content.clear();
  entry->crc32.reset();
  entry->compact = false;
  return lease;
}

PartText::PartText(DocxPackage& package, std::string name, std::string text,
                   std::optional<std::uint32_t> crc32, Markup markup, bool compact)
    : package_(&package),
      name_(std::move(name)),
      text_(std::move(text)),
      crc32_(crc32),
      markup_(markup),
      compact_(compact) {}

PartText::PartText(PartText&& other) noexcept
    : package_(std::exchange(other.package_, nullptr)),
      name_(std::move(other.name_)),
      text_(std::move(other.text_)),
      crc32_(other.crc32_),
      changed_(other.changed_),
      markup_(other.markup_),
      compact_(other.compact_),
      compact_told_(other.compact_told_) {}

PartText::~PartText() { give_back(); }

void PartText::log_store() const { log_with_name("Add content: ", name_); }

void PartText::store() {
  log_store();
  give_back();
}

void PartText::give_back() {
  if (package_ == nullptr) return;
  PartMap& parts = std::exchange(package_, nullptr)->parts;
  PartMap::Entry* entry = parts.find_mutable(name_);
  if (entry == nullptr) return;  // removed while lent: nothing to give back to
  parts.content_size_ = parts.content_size_ - entry->content.size() + text_.size();
  entry->content = std::move(text_);
  entry->crc32 = changed_ ? std::nullopt : crc32_;
  entry->valid_utf8 = true;
  entry->markup = markup_;
  entry->compact = compact_ && (!changed_ || compact_told_);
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
  return MAIN_DOCUMENT_CONTENT_TYPE;
}

std::vector<PartName> get_content_by_content_type(const DocxPackage& package,
                                                  std::string_view kind) {
  if (debug_enabled()) log_debug(LOG_TARGET, "Get content by content type: " + std::string(kind));
  const auto types = get_content(package, CONTENT_TYPES_PART);
  if (!types) return {};
  const std::string_view content_type = content_type_for_kind(kind);
  const auto values = get_attribute_values_by_query(as_utf8_text(*types), "//Override", "PartName",
                                                    "ContentType", content_type);
  if (!values) return {};
  std::vector<PartName> names;
  names.reserve(values->size());
  for (const auto& value : *values) {
    if (value.empty()) stop_missing_value();
    names.push_back(value.substr(1));
  }
  return names;
}

std::string_view as_utf8_text(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) stop_unexpected_error("invalid utf-8 sequence");
  return bytes;
}

}  // namespace morvane
