#pragma once
// The check before saving: every XML part that is saved is well-formed, so nothing a reader cannot
// open is ever saved.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "package/archive_writer.hpp"
#include "package/parts.hpp"
#include "xml/check.hpp"

namespace morvane {

// An XML part that is not well-formed, and where.
struct BrokenPart {
  std::string name;
  XmlProblem problem;
};

// Returns whether `name` is an XML part: a ".xml" or ".rels" entry, whatever its content type.
bool is_xml_part(std::string_view name);

// Returns the XML parts of `package`, in its order, whose markup is not known to be well-formed
// and that the strict check finds broken (the first one only, unless `all`). Reads the package
// only, so it may run beside other readers.
std::vector<BrokenPart> find_broken_parts(const DocxPackage& package, bool all = false);

// Logs "Checking <part> as XML" + `context` and the line, column and problem as error lines,
// then stops the run.
[[noreturn]] void stop_on_broken_part(const BrokenPart& broken, std::string_view context = {});

// Logs a warning naming the broken part, the line, the column and the problem.
void warn_broken_part(const BrokenPart& broken);

// What a run does with a template part that is not well-formed: a fill stops (nothing it saved
// could be opened), a listing warns and reads on leniently.
enum class BrokenMarkup { stop, warn };

// Checks the content types of the template's `parts`, which everything else is found through,
// before they are first read: stops or warns (see BrokenMarkup) if they are not well-formed.
void check_content_types(PartMap& parts, BrokenMarkup on_broken);

// Stops the run, after error lines naming the part, if an XML part that is not known to be
// well-formed is not.
void check_parts_well_formed(const DocxPackage& package);

// Readies `package` to be the base that many packages stand over: checks its XML parts as
// check_parts_well_formed does (stopping the same way), records them as well-formed and records
// the CRC-32 of every part it holds itself, so that no package over it checks or sums them again.
void settle_shared_parts(DocxPackage& package);

// Saves `package` at `path` (see save_package) once the check has found every XML part
// well-formed; a broken part stops the run after error lines naming it, and nothing is saved. The
// check runs beside the writing of the temporary file.
void save_checked(const DocxPackage& package, const std::string& path,
                  ExistingOutput existing = ExistingOutput::follow);

}  // namespace morvane
