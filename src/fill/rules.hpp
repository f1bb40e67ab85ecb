#pragma once
// The rules every instruction shares, and the walk the structure instructions share.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "package/parts.hpp"
#include "xml/ids.hpp"
#include "xml/placeholders.hpp"

namespace morvane {

// Where a data file's instructions come from: paths in its values are read from its folder.
struct DataSource {
  std::string folder;  // the data file's folder; empty for the current directory
  // Set for values from outside (a batch's records): files they name must stay inside `folder`;
  // an absolute path, or a ".." or symbolic link that leads out, is refused (see open_beneath).
  bool confined = false;
};

// Returns the source of the data file at `path`: its folder, as the path names it.
DataSource data_source_of(std::string_view path);

// Returns `path` as read from the folder of `source`: a relative path joined to the folder, an
// absolute one as it is.
std::string path_from(const DataSource& source, std::string_view path);

// Returns whether `instruction` applies to the parts of content kind `kind`.
bool selects_content_kind(const JsonValue& instruction, std::string_view kind);

// Returns the instruction's "max_replacements", or nothing when absent or null. Logs "Invalid
// max_replacements " + the value and stops the run when it is not an unsigned integer.
std::optional<std::uint64_t> read_max_replacements(const JsonValue& instruction);

// Returns "${" + value_to_text(name) + "}" with the package's delimiters.
std::string placeholder_text(const DocxPackage& package, const JsonValue& name);

// Returns whether `text`, written into a part as it is, could change what a reader makes of the
// markup around it: it holds < > " ' or a character XML does not allow.
bool is_risky_insert(std::string_view text);

// Logs error lines naming the place where `part` is not well-formed, if it is not known to be and
// the strict check finds it broken: for a stop on a part that the tree cannot be built from, whose
// own message is the parser's description.
void explain_if_broken(const PartText& part);

// How large a part being edited may grow. An edit that would make it larger than the package's
// limit, or make all parts together larger, stops the run with error lines naming the part and the
// instruction: edits check the size they would reach before they use the memory for it.
struct SizeBound {
  std::uint64_t limit = UINT64_MAX;  // the package's max_part_size
  std::uint64_t others = 0;          // bytes of the package's other parts
  std::string_view part;             // the part's name
  std::string_view instruction;      // the instruction's name, such as "replace_texts"; empty for
                                     // the finishing pass

  // Returns the bytes the part may take.
  std::uint64_t room() const { return others >= limit ? 0 : limit - others; }
  // Logs "Filling " + part + " with " + instruction (or "Finishing " + part) and what the size
  // would pass, and stops the run, if the part would take `size` bytes and that passes its room.
  // The views must live as long as the bound.
  void check(std::uint64_t size) const {
    if (size > room()) stop(size);
  }

 private:
  [[noreturn]] void stop(std::uint64_t size) const;
};

// Logs "Finishing the document" and what its size passes, and stops the run, if the package's
// parts together pass its limit.
void check_document_size(const DocxPackage& package);

// Tells whether a part's text holds placeholders, as a search of the text would: the first
// question about a text by a search, the later ones through an index of it read once
// (PlaceholderIndex), so that many placeholders the text lacks cost one reading of it.
class PlaceholderLookup {
 public:
  PlaceholderLookup(std::string open, std::string close)
      : open_(std::move(open)), close_(std::move(close)) {}
  PlaceholderLookup(const PlaceholderLookup&) = delete;
  PlaceholderLookup& operator=(const PlaceholderLookup&) = delete;
  ~PlaceholderLookup();

  // Answers about `text` from now on; it must stay as it is until the next call.
  void look_in(std::string_view text);
  // Returns whether the text holds `placeholder`.
  bool holds(std::string_view placeholder);

 private:
  std::string open_, close_;
  std::string_view text_;
  bool asked_ = false;
  std::unique_ptr<PlaceholderIndex> index_;
};

// What a structure instruction's function is told of the part beside its text.
struct PartFacts {
  bool compact = false;  // the text is the compact writer's own output
  SizeBound bound;       // how large the part may grow; no limit unless given
  // Answers about the text whether it holds a placeholder; with it, a compact text that lacks
  // what the instruction looks for comes back as nothing (the part stays as it is), not copied.
  PlaceholderLookup* placeholders = nullptr;
  // For the tests that compare both ways: every selected node is written out and looked at, as if
  // no shortcut existed.
  bool plainly = false;
  // Writes the ids of every copy after the first; without it copies repeat them as they stand.
  FreshIds* ids = nullptr;
};

// Returns the bound on part `name` of `package` while `instruction` edits it, the other parts
// counted as they stand now (a part lent out counts as the part being edited).
SizeBound size_bound(const DocxPackage& package, std::string_view name,
                     std::string_view instruction);

// What a structure instruction's step knows of the part it works on. The references live for the
// step.
struct PartStep {
  const std::string& name;          // the part's name
  const std::string& text;          // its text
  bool compact;                     // whether the text is the compact writer's own output
  const SizeBound& bound;           // how large the part may grow
  PlaceholderLookup& placeholders;  // about `text`
  FreshIds* ids;                    // the fresh ids of the copies made in the part
};

// A structure instruction's step for placeholder (or group) `index` of an instruction: gives the
// part's new text, in compact form, or nothing when it leaves the part alone.
using StructureStep = std::function<std::optional<std::string>(
    const PartStep& part, std::size_t index, std::uint64_t max_replacements)>;

// Records what a text edit of `part` (one that `changed` it, with `risky` values) leaves known of
// its markup: risky values, or any change to a part that holds a comment, CDATA section or
// declaration (whose rules a value or a deletion can break), have the part checked before saving.
void judge_text_edit(PartText& part, bool changed, bool risky);

// Returns whether the compact writer's text of a tree read from `text`, edited in its structure
// or written again with escaped values, is well-formed whenever `text` is: a part of the six
// kinds that holds no comment, CDATA section or declaration.
bool keeps_its_form(std::string_view text);

// What a structure instruction's steps put into a part besides copies of the part's own markup and
// the instruction's values.
enum class NewMarkup { none, pictures };

// The walk the structure instructions share, for one instruction (named `instruction_name` in
// error lines): every part of the selected kinds, every placeholder in order. Copies made in a
// part get fresh ids (see CopyIds), and the notes that their references ask for are added once the
// part is done. Each new text is checked against the size bound, logged as stored at once and
// becomes the text the next placeholder works on; the package gets the last one when the part is
// done, so a large part is never copied for the sake of storing it in between.
//
// A part that a step rewrites is known to be well-formed afterwards, without reading it again,
// when the text the step read was (the strict check reads a template part first, before the step
// rewrites it), the values hold nothing that could break markup, no value can land in a comment,
// CDATA section or declaration (written as they stand), the copies stay inside the part's root
// element (a Word part's root, which no step copies or removes) and `new_markup` is none. Otherwise
// the part is checked before saving.
void walk_structure_instruction(DocxPackage& package, const JsonValue& instruction,
                                std::string_view instruction_name, const StructureStep& step,
                                NewMarkup new_markup = NewMarkup::none);

}  // namespace morvane
