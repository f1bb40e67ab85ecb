#pragma once
// The document in memory: its parts, the part operations and the content kinds.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

using PartName = std::string;

// What is known of a part's markup. A part read from the template is `unknown` until the strict
// check has read it; an edit whose values could break markup makes it `suspect`. Every XML part
// that is not `well_formed` is checked before saving.
enum class Markup : unsigned char { unknown, well_formed, suspect };

// Part name -> content bytes. Names are compared byte for byte. The map also remembers the order in
// which names were first stored (the template's entry order), so that a saved archive is the same
// from one run to the next; nothing else depends on that order.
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
    // Set while `content` is the compact writer's own output, which parsed and written back stays
    // byte for byte the same; cleared when it is replaced.
    bool compact = false;
  };

  // Stores `content` under `name`, replacing any earlier content (the name keeps its place).
  void store(std::string_view name, std::string content,
             std::optional<std::uint32_t> crc32 = std::nullopt);
  // Records what is known of the markup of `name`.
  void set_markup(std::string_view name, Markup markup);
  // Removes `name`; a missing name changes nothing.
  void erase(std::string_view name);
  // Returns the entry stored under `name`, or nullptr. Valid until the next store or erase.
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }
  // Returns the bytes of all contents together (a part lent out counts as empty).
  std::uint64_t content_size() const { return content_size_; }
  // Returns the entries in first-stored order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  friend class PartText;
  Entry* find_mutable(std::string_view name);

  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::vector<Entry> entries_;
  std::uint64_t content_size_ = 0;
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};

// The largest part a fill may make, and the largest document (and template, inflated) in all,
// unless the command line says otherwise: 1 GiB.
inline constexpr std::uint64_t DEFAULT_MAX_PART_SIZE = std::uint64_t{1} << 30;

struct DocxPackage {  // the document in memory
  PartMap parts;
  std::string open_delimiter = "${", close_delimiter = "}";
  // No edit may make a part larger, nor all parts together.
  std::uint64_t max_part_size = DEFAULT_MAX_PART_SIZE;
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
  // Returns what was known of the part's markup when it was lent.
  Markup markup() const { return markup_; }
  // Records that the edit may have broken the markup: the part is checked before saving.
  void mark_unchecked() { markup_ = Markup::suspect; }
  // Records that the strict check has read the text and found it well-formed.
  void mark_well_formed() { markup_ = Markup::well_formed; }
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
           std::optional<std::uint32_t> crc32, Markup markup, bool compact);
  void give_back();

  DocxPackage* package_;  // null once the text is given back
  std::string name_;
  std::string text_;
  std::optional<std::uint32_t> crc32_;  // the checksum the text had when lent
  bool changed_ = true;
  Markup markup_;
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

// Returns `bytes` as text, or stops the run (unexpected error) if it is not valid UTF-8.
std::string_view as_utf8_text(std::string_view bytes);

}  // namespace morvane
