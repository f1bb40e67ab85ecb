#pragma once
// The document in memory: its parts, the part operations and the content kinds.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "package/ids.hpp"

namespace morvane {

using PartName = std::string;

// What is known of a part's markup. A part read from the template is `unknown` until the strict
// check has read it; an edit whose values could break markup makes it `suspect`. Every XML part
// that is not `well_formed` is checked before saving.
enum class Markup : unsigned char { unknown, well_formed, suspect };

// Part name -> content bytes. Names are compared byte for byte. The map also remembers the order in
// which names were first stored (the template's entry order), so that a saved archive is the same
// from one run to the next; nothing else depends on that order.
//
// A map may stand over a read-only base map (`over`): lookups fall through to the base, while a
// store, a removal or a lent text (PartText) changes only this map, which then holds its own
// version of the part. Many maps can share one base, each holding only the parts it changed; the
// parts it never changed are read, and saved, from the base's memory.
class PartMap {
 public:
  struct Entry {
    PartName name;
    std::string content;
    // CRC-32 of `content` when known (read from the template and not changed since).
    std::optional<std::uint32_t> crc32;
    // Set to `unknown` whenever the content is stored.
    Markup markup = Markup::unknown;
    // Set once `content` is known to be valid UTF-8; cleared when it is replaced.
    bool valid_utf8 = false;
    // In a map over a base: the base's part of this name is removed (the entry holds nothing).
    bool removed = false;
    // Set while `content` is the compact writer's own output, which parsed and written back stays
    // byte for byte the same; cleared when it is replaced.
    bool compact = false;
    // The template's deflate stream of `content`, while the content is as read (see
    // PartMap::keep_archive): a compressed save copies it instead of deflating again. Empty when
    // unknown; cleared whenever `crc32` is.
    std::string_view deflated;
  };

  PartMap() = default;
  // Returns an empty map over `base`, which must outlive it and stay unchanged while it lives.
  [[nodiscard]] static PartMap over(const PartMap& base);
  // Puts the map over `base` in place of its current base. Meant for a base that holds the same
  // parts as the old one, in the same order, changed only in content (a finished copy of it).
  void rebase(const PartMap& base) { base_ = &base; }
  // Returns the map this one stands over, or nullptr.
  const PartMap* base() const { return base_; }
  // Keeps `archive` (the bytes the entries' `deflated` views point into) as long as this map, or
  // any map standing over it, lives.
  void keep_archive(std::shared_ptr<const void> archive) { archive_ = std::move(archive); }

  // Stores `content` under `name`, replacing any earlier content (the name keeps its place).
  void store(std::string_view name, std::string content,
             std::optional<std::uint32_t> crc32 = std::nullopt, std::string_view deflated = {});
  // Records what is known of the markup of `name`. For a part seen through the base, this map
  // gets a copy of its own that says so; the base stays as it is.
  void set_markup(std::string_view name, Markup markup);
  // Records the CRC-32 of every part this map holds itself without one, so that saving this map
  // (or the maps over it) never computes them again.
  void record_checksums();
  // Removes `name`; a missing name changes nothing.
  void erase(std::string_view name);
  // Returns the entry stored under `name` (this map's own, else its base's), or nullptr. Valid
  // until the next change of this map or its base.
  const Entry* find(std::string_view name) const;
  // Returns whether this map holds a version of `name` itself rather than through its base.
  bool holds_own(std::string_view name) const;
  // Returns the number of parts, the base's included.
  std::size_t size() const;
  // Returns the bytes of all parts together, the base's included (a part lent out counts as empty).
  std::uint64_t content_size() const;
  // Returns the entries this map holds itself, in first-stored order: every part when it stands
  // over no base.
  const std::vector<Entry>& entries() const { return entries_; }
  // Calls `visit(entry)` for every part, in first-stored order: the base's parts in the base's
  // order (this map's own version where it holds one), then the parts only this map holds.
  void for_each(const std::function<void(const Entry&)>& visit) const;

 private:
  friend class PartText;
  // Returns this map's own entry of `name` (never a removed one), or nullptr.
  Entry* find_mutable(std::string_view name);
  // Returns this map's own entry of `name`, made from the base's (with empty content) if this map
  // holds none; nullptr if there is no such part. Sets `from_base` when the entry was made.
  Entry* own_entry(std::string_view name, bool& from_base);
  // Forgets this map's own entry of `name`, so that the base's shows through again.
  void drop_own(std::string_view name);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  const PartMap* base_ = nullptr;
  std::shared_ptr<const void> archive_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

struct ContentKindIndex;

// The largest part a fill may make, and the largest document (and template, inflated) in all,
// unless the command line says otherwise: 1 GiB.
inline constexpr std::uint64_t DEFAULT_MAX_PART_SIZE = std::uint64_t{1} << 30;

struct DocxPackage {  // the document in memory
  PartMap parts;
  std::string open_delimiter = "${", close_delimiter = "}";
  // The parts of each content kind, read once for the many packages that stand over one base;
  // get_content_by_content_type answers from it while the package shows the content types it was
  // read from. Never owned; null for a package of its own.
  const ContentKindIndex* kinds = nullptr;
  // No edit may make a part larger, nor all parts together.
  std::uint64_t max_part_size = DEFAULT_MAX_PART_SIZE;
  // The drawing, content control and note ids the fill has given out.
  IdBook ids;
  // The deflate level (1 to 12) of the saved archive's entries; 0 stores them.
  int compression = 0;
};

// Stores `content` under `name`, replacing any earlier content. Logs "Add content: " + name.
void add_content(DocxPackage& package, std::string_view name, std::string content);
// Logs "Add content: " + name like add_content, for a caller whose edit left the content exactly
// as it was: the stored bytes (and their known CRC-32) stay.
void keep_content(DocxPackage& package, std::string_view name);
// Removes the part `name`; a missing name changes nothing. Logs "Remove content: " + name.
void remove_content(DocxPackage& package, std::string_view name);
// Returns the content stored under `name`, or nothing. Logs "Get content: " + name.
// The view stays valid until the next add_content or remove_content.
std::optional<std::string_view> get_content(const DocxPackage& package, std::string_view name);

// A part's text lent out for editing in place. Taking it logs "Get content: " + name and checks
// once that the part is UTF-8; the text goes back into the package when the lease ends, so a part
// is never left emptied. Unless told that the edit left the text as it was, the package forgets the
// part's known CRC-32, so a changed text is never saved with its old checksum.
class PartText {
 public:
  // Returns the lease of part `name`, or nothing if the package has no such part. Stops the run
  // (unexpected error) if the part is not valid UTF-8.
  static std::optional<PartText> take(DocxPackage& package, std::string_view name);

  PartText(PartText&& other) noexcept;
  PartText& operator=(PartText&&) = delete;
  PartText(const PartText&) = delete;
  PartText& operator=(const PartText&) = delete;
  // Gives the text back, without a log line.
  ~PartText();

  const std::string& name() const { return name_; }
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  // Records that the edit left the text byte for byte as it was lent.
  void mark_unchanged() { changed_ = false; }
  // Records that the edit may have broken the markup: the part is checked before saving.
  // Returns what was known of the part's markup when it was lent.
  Markup markup() const { return markup_; }
  // Records that the edit may have broken the markup: the part is checked before saving.
  void mark_unchecked() {
    markup_ = Markup::suspect;
    markup_told_ = true;
  }
  // Records that the strict check has read the text and found it well-formed.
  void mark_well_formed() {
    markup_ = Markup::well_formed;
    markup_told_ = true;
  }
  // Records that the edit keeps the markup as well-formed as it was lent. A lease that changes a
  // well-formed text without saying so (or marking it) gives the part back as not known to be.
  void mark_markup_kept() { markup_told_ = true; }
  // Returns whether the text is the compact writer's own output: as lent, until mark_compact says.
  bool compact() const { return compact_; }
  // Records whether the text now is the compact writer's own output. A lease that changes the text
  // without saying so gives the part back as not known to be compact.
  void mark_compact(bool compact) {
    compact_ = compact;
    compact_told_ = true;
  }
  // Logs "Add content: " + name, as storing the text would, without ending the lease.
  void log_store() const;
  // Gives the text back now and logs "Add content: " + name, as add_content does.
  void store();

 private:
  PartText(DocxPackage& package, std::string name, std::string text,
           std::optional<std::uint32_t> crc32, std::string_view deflated, Markup markup,
           bool from_base, bool compact);
  void give_back();

  DocxPackage* package_;  // null once the text is given back
  std::string name_;
  std::string text_;
  std::optional<std::uint32_t> crc32_;  // the checksum the text had when lent
  std::string_view deflated_;           // the deflate stream it had when lent
  bool from_base_;  // lent from the package's base: given back unchanged, it is dropped again
  bool changed_ = true;
  Markup lent_markup_;  // what was known of the markup when lent
  Markup markup_;
  bool markup_told_ = false;
  bool compact_ = false;
  bool compact_told_ = false;
};

// The six content kinds, in the order every step visits them.
inline constexpr std::array<std::string_view, 6> CONTENT_KINDS = {
    "comments", "document", "endnotes", "footers", "footnotes", "headers"};

inline constexpr std::string_view CONTENT_TYPES_PART = "[Content_Types].xml";
inline constexpr std::string_view MAIN_DOCUMENT_PART = "word/document.xml";
inline constexpr std::string_view MAIN_DOCUMENT_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";

// Returns the content type for a kind word ("header" and "headers" alike); any other word, and
// "document", gives the main document's content type.
std::string_view content_type_for_kind(std::string_view kind);

// Returns the names of the parts of `kind` from the Override entries of "[Content_Types].xml", in
// document order, each with its first character dropped; empty if there is no such part or no
// match. Stops the run if the content types are not UTF-8 or not well-formed, or on an empty or
// missing PartName of a matching Override.
std::vector<PartName> get_content_by_content_type(const DocxPackage& package,
                                                  std::string_view kind);

// The answers of get_content_by_content_type for the six content kinds, in CONTENT_KINDS order.
struct ContentKindIndex {
  const PartMap::Entry* source = nullptr;  // the "[Content_Types].xml" they were read from
  std::array<std::vector<PartName>, CONTENT_KINDS.size()> names;
};

// Returns the index of `package`'s content kinds, for packages standing over it (their `kinds`).
// Logs and stops as get_content_by_content_type does.
ContentKindIndex index_content_kinds(const DocxPackage& package);

// Returns `bytes` as text, or stops the run (unexpected error) if it is not valid UTF-8.
std::string_view as_utf8_text(std::string_view bytes);

}  // namespace morvane
