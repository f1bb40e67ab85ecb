#pragma once
// The values fill: one plain JSON object of values per document, and the template decides what
// repeats. The whole of every part is filled as one block kept once: ${name} takes a member,
// ${customer.name} a member of a member, blocks ${name}...${/name} are dropped, kept or copied per
// item, and the paragraphs and table rows that hold a placeholder repeat once per item of an array
// (see add_repeats). Inside a copy a name resolves in the item first, then in the items around it,
// outward, then in the values.

#include <string>
#include <string_view>
#include <vector>

#include "fill/mistakes.hpp"
#include "fill/rules.hpp"
#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// One object of values: a values file or a batch record.
struct ValuesLayer {
  const JsonValue* values;  // a JSON object; must outlive the fill
  std::string label;        // how messages name where it came from: "customer.json"
  DataSource source;        // relative picture paths are read from its folder
};

// What the values fill left for the end of the run: the placeholders it found no value for, each
// with the line that reports it if it is still unfilled after the last data file.
struct ValuesLeft {
  std::vector<std::pair<std::string, std::string>> missing;  // (placeholder text, line)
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
void fill_values(DocxPackage& package, const std::vector<ValuesLayer>& layers, ValuesLeft& left,
                 Problems& problems);

// After the last data file: drops the blocks and removes the placeholders still left, adding one
// mistake for each (with `left`'s line where the values fill noted it, else naming `labels`).
void finish_values(DocxPackage& package, const ValuesLeft& left, std::string_view labels,
                   Problems& problems);

}  // namespace morvane
