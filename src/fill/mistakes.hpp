#pragma once
// Mistakes in what a run is given that the fill would pass over in silence: values that the
// template asks for and nobody gives, values of a kind that cannot stand where their placeholder
// stands, and data files whose instructions are written wrong. With --strict each fails the run (in
// a batch, the record); otherwise each is a warning.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "json/json.hpp"
#include "package/parts.hpp"

namespace morvane {

// The mistakes of one run or record, one line each, naming the data file and the key or member
// path: "customer.json: no value for ${customer.phone} (word/document.xml)".
class Problems {
 public:
  // Adds `line`, unless the same line is there already.
  void add(std::string line);
  const std::vector<std::string>& lines() const { return lines_; }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
  std::unordered_set<std::string> seen_;
};

// Returns whether mistakes are looked for at all: with --strict, or when warnings are shown. The
// checks that cost a pass over the document run only then.
bool looks_for_mistakes(bool strict);

// With `strict`, logs every line as an error and stops the run when there is one; otherwise logs
// them as warnings.
void report_problems(const Problems& problems, bool strict);

// Adds the mistakes of the data file `data` (read from the file that `label` names) that its text
// alone shows: no "template" member, an instruction or option unknown, a member of the wrong JSON
// type, fewer values than placeholders, a name written with its braces.
void check_data_file(const JsonValue& data, std::string_view label, Problems& problems);

// Adds, for every name that the instructions of `instruction_set` look for, the mistake of a name
// that no part of `package` holds. Run before the instructions, since filling takes the names out.
// The names of replace_blocks and replace_images, which warn of a name not found themselves, only
// when `strict`.
void check_names_found(const DocxPackage& package, const JsonValue& instruction_set,
                       std::string_view label, bool strict, Problems& problems);

// Adds one mistake per placeholder still in `package` after the last data file: "${name} is left in
// word/document.xml", naming the data files (`labels`).
void check_nothing_left(const DocxPackage& package, std::string_view labels, Problems& problems);

// Returns the names of the placeholders of every part of the six kinds, each with the first part
// that holds it, in the order of the kinds and parts.
std::vector<std::pair<std::string, std::string>> placeholders_left(const DocxPackage& package);

}  // namespace morvane
