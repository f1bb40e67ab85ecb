#pragma once
// The values fill: one plain JSON object of values per document, and the template decides what
// repeats. The whole of every part is filled as one block kept once: ${name} takes a member,
// ${customer.name} a member of a member, blocks ${name}...${/name} are dropped, kept or copied per
// item, and the paragraphs and table rows that hold a placeholder repeat once per item of an array
// (see add_repeats). Inside a copy a name resolves in the item first, then in the items around it,
// outward, then in the values.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fill/mistakes.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// A values object's members by name, the first of a name that repeats.
using MemberIndex = std::unordered_map<std::string_view, const JsonValue*>;

// What a fill asks of a values object before it writes. Found once for values that many fills
// share (a batch's values files), or by each fill for its own; read-only once made.
class ValuesFacts {
 public:
  explicit ValuesFacts(const JsonValue& values);
  // Whether the values hold a picture, or a rich value (a link, formatted runs or HTML).
  bool pictures() const { return pictures_; }
  bool rich() const { return rich_; }
  // The object's members by name when it has many; null when a search of them costs less.
  const MemberIndex* index() const { return index_ ? &*index_ : nullptr; }

 private:
  bool pictures_ = false;
  bool rich_ = false;
  std::optional<MemberIndex> index_;
};

// One object of values: a values file or a batch record.
struct ValuesLayer {
  const JsonValue* values;             // a JSON object; must outlive the fill
  std::string label;                   // how messages name where it came from: "customer.json"
  DataSource source;                   // relative picture paths are read from its folder
  const ValuesFacts* facts = nullptr;  // found beforehand for `values`, or null
};

// What the values fill left for the end of the run: the placeholders it found no value for, each
// with the line that reports it if it is still unfilled after the last data file.
struct ValuesLeft {
  std::vector<std::pair<std::string, std::string>> missing;  // (placeholder text, line)
  // Whether anything was left that finish_values would find: a placeholder or block without a
  // value, or one that markup splits, which no value fills.
  bool any = false;
};

struct BlockTemplate;

// What the values fill writes each part from, made once for all the documents of a batch: every
// part of the six kinds that holds a placeholder, as one block kept once (see add_repeats for the
// repeats). Read-only once made: fills on several threads may share it.
class ValuesTemplates {
 public:
  // Makes the templates of `package`'s parts. With `array_names` (the names of the members of the
  // values that are arrays), only the repeats that such an array can meet are made. Stops the run
  // after error lines on a part that is not well-formed or on a template fault of a block.
  explicit ValuesTemplates(const DocxPackage& package,
                           const std::unordered_set<std::string_view>* array_names = nullptr);
  ValuesTemplates(const ValuesTemplates&) = delete;
  ValuesTemplates& operator=(const ValuesTemplates&) = delete;
  ~ValuesTemplates();

  // Returns the template of part `part`, or nullptr when it holds no placeholder.
  const BlockTemplate* find(std::string_view part) const;
  // Returns whether the values written into part `part` leave it as well-formed as it was: no
  // comment, CDATA section or declaration of the part can take one (see keeps_its_form).
  bool keeps_form(std::string_view part) const;
  // Returns whether a part holds a placeholder that markup splits, which no value can fill.
  bool holds_split_placeholders() const { return split_; }

 private:
  struct Part;
  std::vector<std::unique_ptr<Part>> parts_;
  bool split_ = false;
};

// Fills every part of the six kinds from `layers` (later layers' members stand over earlier
// ones'). A value goes in as text, never markup: & < > " ' as typed, a line feed (or CR LF, or a
// CR) as a line break and a tab as a tab in the placeholder's run; numbers as written in the file;
// null as nothing. true and false keep or drop a block and tick or clear a checkbox; an object
// fills a block once, an array of objects once per item; an image object ({"path"} or {"data"})
// places a picture at a text placeholder or in a picture whose alternative text is the
// placeholder; an array repeats the paragraph or rows holding its placeholder. A placeholder
// without a value stays as it is (a block too) for the data files that follow, and is noted in
// `left`. A value of a kind that cannot stand where its placeholder stands writes nothing and adds
// a mistake to `problems`. Stops the run after error lines on a value holding a character that XML
// does not allow (naming its member path), on a template fault of a block, on a bad picture, and
// when a part would pass its size limit.
//
// With `templates` made of a package that `package` stands over unchanged (a batch's template),
// each part is written from its template made there; without, they are made for this fill.
void fill_values(DocxPackage& package, const std::vector<ValuesLayer>& layers, ValuesLeft& left,
                 Problems& problems, const ValuesTemplates* templates = nullptr);

// After the last data file: drops the blocks and removes the placeholders still left, adding one
// mistake for each (with `left`'s line where the values fill noted it, else naming `labels`).
// Needed only when data files followed the values, or `left.any`.
void finish_values(DocxPackage& package, const ValuesLeft& left, std::string_view labels,
                   Problems& problems);

}  // namespace morvane
