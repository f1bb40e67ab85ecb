/*
 * Holds a package's parts in a PartMap that may lie over a base map: its own entries shadow the
 * base's, a removed flag hides a base part without touching the base, and a base part gets an own
 * copy only when it changes. The part operations wrap store, erase and find with debug logging.
 * PartText lends a part's text out for editing: take moves or copies it out and clears the entry's
 * checksum, and give_back, run by store or the destructor, puts it back, keeping the old checksum
 * and deflated bytes only for unchanged text. Content kinds map to content types and to the part
 * names their Overrides in the content types list.
 */
#include "package/parts.hpp"

#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/zip_format.hpp"
#include "xml/query.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::structures";

// The message is built only when debug logging is on, so the many calls cost nothing otherwise.
void log_with_name(std::string_view prefix, std::string_view name) {
  if (!debug_enabled()) return;
  std::string message(prefix);
  message += name;
  log_debug(LOG_TARGET, message);
}

}  // namespace

// ---- PartMap ------------------------------------------------------------------------------------

PartMap PartMap::over(const PartMap& base) {
  // The new map is empty and its lookups fall through to base; it keeps a pointer, so the base
  // must outlive it.
  PartMap map;
  map.base_ = &base;
  return map;
}

void PartMap::store(std::string_view name, std::string content, std::optional<std::uint32_t> crc32,
                    std::string_view deflated) {
  // Replacing content resets every fact derived from the old content; deflated bytes are kept only
  // together with a checksum, as they belong to it.
  if (const auto found = index_.find(name); found != index_.end()) {
    Entry& entry = entries_[found->second];
    entry.content = std::move(content);
    entry.crc32 = crc32;
    entry.deflated = crc32 ? deflated : std::string_view();
    entry.valid_utf8 = false;
    entry.markup = Markup::unknown;
    entry.compact = false;
    entry.removed = false;  // a part stored again after its removal starts afresh
    return;
  }
  // New entries go at the end, and index_ maps each name to its position in entries_.
  index_.emplace(std::string(name), entries_.size());
  entries_.push_back(Entry{std::string(name), std::move(content), crc32, Markup::unknown, false,
                           false, false, crc32 ? deflated : std::string_view()});
}

// An own entry made from the base starts with empty content, so the base's content is copied into
// it before the markup changes.
void PartMap::set_markup(std::string_view name, Markup markup) {
  const Entry* shown = find(name);
  if (shown == nullptr || shown->markup == markup) return;
  bool from_base = false;
  Entry* entry = own_entry(name, from_base);
  if (from_base) entry->content = shown->content;
  entry->markup = markup;
}

// Only own entries get checksums here; a base part's entry is not touched.
void PartMap::record_checksums() {
  for (Entry& entry : entries_) {
    if (!entry.removed && !entry.crc32) entry.crc32 = crc32_of(entry.content);
  }
}

void PartMap::erase(std::string_view name) {
  // A base part needs a removed own entry to hide it; dropping the own entry alone would let the
  // base's copy show again.
  if (base_ != nullptr && base_->find(name) != nullptr) {
    bool from_base = false;
    Entry* entry = own_entry(name, from_base);
    entry->content = std::string();
    entry->crc32.reset();
    entry->deflated = {};
    entry->removed = true;
    return;
  }
  drop_own(name);
}

// Erasing shifts the later entries down by one, so every index above the position drops by one:
// with a, b, c at 0, 1, 2, dropping b moves c to 1.
void PartMap::drop_own(std::string_view name) {
  const auto found = index_.find(name);
  if (found == index_.end()) return;
  const std::size_t position = found->second;
  index_.erase(found);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
  for (auto& [key, slot] : index_) {
    if (slot > position) --slot;
  }
}

const PartMap::Entry* PartMap::find(std::string_view name) const {
  if (const auto found = index_.find(name); found != index_.end()) {
    const Entry& entry = entries_[found->second];
    // A removed own entry also hides the base's part of that name.
    return entry.removed ? nullptr : &entry;
  }
  return base_ != nullptr ? base_->find(name) : nullptr;
}

bool PartMap::holds_own(std::string_view name) const {
  const auto found = index_.find(name);
  return found != index_.end() && !entries_[found->second].removed;
}

// Each name is visited once: in the base's order first, with own entries in place of the base's
// and removed ones left out, then the own entries that the base does not show.
void PartMap::for_each(const std::function<void(const Entry&)>& visit) const {
  if (base_ == nullptr) {
    for (const Entry& entry : entries_) visit(entry);
    return;
  }
  base_->for_each([&](const Entry& below) {
    const auto own = index_.find(std::string_view(below.name));
    if (own == index_.end()) {
      visit(below);
    } else if (!entries_[own->second].removed) {
      visit(entries_[own->second]);
    }
  });
  for (const Entry& entry : entries_) {
    if (!entry.removed && base_->find(entry.name) == nullptr) visit(entry);
  }
}

std::uint64_t PartMap::content_size() const {
  std::uint64_t total = 0;
  for_each([&](const Entry& entry) { total += entry.content.size(); });
  return total;
}

std::size_t PartMap::size() const {
  // Without a base, erase drops entries instead of marking them, so entries_ holds exactly the
  // parts.
  if (base_ == nullptr) return entries_.size();
  std::size_t count = 0;
  for_each([&](const Entry&) { ++count; });
  return count;
}

// Only own entries are handed out for writing; a base part must first be copied by own_entry.
PartMap::Entry* PartMap::find_mutable(std::string_view name) {
  const auto found = index_.find(name);
  if (found == index_.end() || entries_[found->second].removed) return nullptr;
  return &entries_[found->second];
}

// Returns the own entry if there is one, removed or not; otherwise copies the base's metadata into
// a new own entry with empty content, which the caller fills. Null when neither map holds the
// name.
PartMap::Entry* PartMap::own_entry(std::string_view name, bool& from_base) {
  from_base = false;
  if (const auto found = index_.find(name); found != index_.end()) {
    return &entries_[found->second];
  }
  const Entry* below = base_ != nullptr ? base_->find(name) : nullptr;
  if (below == nullptr) return nullptr;
  from_base = true;
  index_.emplace(std::string(name), entries_.size());
  entries_.push_back(Entry{below->name, std::string(), below->crc32, below->markup,
                           below->valid_utf8, false, below->compact, below->deflated});
  return &entries_.back();
}

// ---- Part operations ----------------------------------------------------------------------------

void add_content(DocxPackage& package, std::string_view name, std::string content) {
  log_with_name("Add content: ", name);
  package.parts.store(name, std::move(content));
}

// Logs an addition without changing the package.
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
  // Absent and removed parts both give nullopt.
  const PartMap::Entry* entry = package.parts.find(name);
  if (entry == nullptr) return std::nullopt;
  return std::string_view(entry->content);
}

// ---- Lent texts ---------------------------------------------------------------------------------

std::optional<PartText> PartText::take(DocxPackage& package, std::string_view name) {
  log_with_name("Get content: ", name);
  PartMap& parts = package.parts;
  const PartMap::Entry* shown = parts.find(name);
  if (shown == nullptr) return std::nullopt;
  // Each part is checked once, before anything changes: every edit keeps valid UTF-8 valid (it
  // cuts and inserts only at ASCII characters and inserts UTF-8 text).
  if (!shown->valid_utf8) as_utf8_text(shown->content);
  const bool shown_compact = shown->compact;
  bool from_base = false;
  PartMap::Entry* entry = parts.own_entry(name, from_base);
  std::string text;
  if (from_base) {
    // The base stays as it is: the text lent is a copy, with room for values longer than their
    // placeholders.
    const std::string& original = parts.base()->find(name)->content;
    text.reserve(original.size() + original.size() / 32 + 64);
    text.assign(original);
  } else {
    // An own part's text is moved out, leaving the entry empty while it is lent.
    text = std::move(entry->content);
  }
  // While the text is out, the entry is empty and claims no checksum.
  PartText lease(package, entry->name, std::move(text), entry->crc32, entry->deflated,
                 entry->markup, from_base, shown_compact);
  // Cleared so that no checksum or deflated bytes are used for an entry whose content is out.
  entry->crc32.reset();
  entry->deflated = {};
  entry->compact = false;
  return lease;
}

PartText::PartText(DocxPackage& package, std::string name, std::string text,
                   std::optional<std::uint32_t> crc32, std::string_view deflated, Markup markup,
                   bool from_base, bool compact)
    : package_(&package),
      name_(std::move(name)),
      text_(std::move(text)),
      crc32_(crc32),
      deflated_(deflated),
      from_base_(from_base),
      lent_markup_(markup),
      markup_(markup),
      compact_(compact) {}

// The moved-from lease loses its package, so its destructor gives nothing back and the text
// returns only once.
PartText::PartText(PartText&& other) noexcept
    : package_(std::exchange(other.package_, nullptr)),
      name_(std::move(other.name_)),
      text_(std::move(other.text_)),
      crc32_(other.crc32_),
      deflated_(other.deflated_),
      from_base_(other.from_base_),
      changed_(other.changed_),
      lent_markup_(other.lent_markup_),
      markup_(other.markup_),
      markup_told_(other.markup_told_),
      compact_(other.compact_),
      compact_told_(other.compact_told_) {}

PartText::~PartText() { give_back(); }

void PartText::log_store() const { log_with_name("Add content: ", name_); }

// After store, give_back has cleared package_, so the destructor does nothing more.
void PartText::store() {
  log_store();
  give_back();
}

void PartText::give_back() {
  if (package_ == nullptr) return;
  // Clearing package_ first makes a second give_back return at once.
  PartMap& parts = std::exchange(package_, nullptr)->parts;
  PartMap::Entry* entry = parts.find_mutable(name_);
  if (entry == nullptr) return;  // removed while lent: nothing to give back to
  // An unchanged copy of a base part is dropped, so the base's entry shows again with its bytes
  // and checksum.
  if (from_base_ && !changed_ && markup_ == lent_markup_) {
    parts.drop_own(name_);  // the base's bytes and checksum serve as they are
    return;
  }
  entry->content = std::move(text_);
  // A changed text keeps no old checksum or deflated bytes, which no longer describe it;
  // record_checksums computes a new checksum later.
  entry->crc32 = changed_ ? std::nullopt : crc32_;
  entry->deflated = changed_ ? std::string_view() : deflated_;
  entry->valid_utf8 = true;
  // Changed text that was well formed and whose markup was not told again becomes unknown;
  // otherwise the lease's markup stands.
  entry->markup =
      changed_ && !markup_told_ && markup_ == Markup::well_formed ? Markup::unknown : markup_;
  // Compactness survives only unchanged text or text whose compactness was told again.
  entry->compact = compact_ && (!changed_ || compact_told_);
}

// ---- Content kinds ------------------------------------------------------------------------------

std::string_view content_type_for_kind(std::string_view kind) {
  // Each kind is known by its singular or plural name; any other kind gets the main document's
  // content type.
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
  // The cached index is used only when package.kinds was built from the very entry that find
  // returns for the content types now.
  if (package.kinds != nullptr && package.kinds->source == package.parts.find(CONTENT_TYPES_PART)) {
    for (std::size_t i = 0; i < CONTENT_KINDS.size(); ++i) {
      if (kind != CONTENT_KINDS[i]) continue;
      // Logged as a read of the content types, just as the path without the index logs it.
      log_with_name("Get content: ", CONTENT_TYPES_PART);
      return package.kinds->names[i];
    }
  }
  const auto types = get_content(package, CONTENT_TYPES_PART);
  if (!types) return {};
  const std::string_view content_type = content_type_for_kind(kind);
  const auto values = get_attribute_values_by_query(as_utf8_text(*types), "//Override", "PartName",
                                                    "ContentType", content_type);
  if (!values) return {};
  std::vector<PartName> names;
  names.reserve(values->size());
  for (const auto& value : *values) {
    // An empty PartName stops the run; otherwise its first character, the leading "/" of a part
    // name, is cut: "/word/header1.xml" gives "word/header1.xml".
    if (value.empty()) stop_missing_value();
    names.push_back(value.substr(1));
  }
  return names;
}

ContentKindIndex index_content_kinds(const DocxPackage& package) {
  ContentKindIndex index;
  // The index records the content types entry it was read from, which get_content_by_content_type
  // compares before trusting it.
  index.source = package.parts.find(CONTENT_TYPES_PART);
  for (std::size_t i = 0; i < CONTENT_KINDS.size(); ++i) {
    index.names[i] = get_content_by_content_type(package, CONTENT_KINDS[i]);
  }
  return index;
}

std::string_view as_utf8_text(std::string_view bytes) {
  // Invalid UTF-8 stops the run; valid bytes come back unchanged as text.
  if (!is_valid_utf8(bytes)) stop_unexpected_error("invalid utf-8 sequence");
  return bytes;
}

}  // namespace morvane
