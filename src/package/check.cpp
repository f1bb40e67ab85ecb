#include "package/check.hpp"

#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/check.hpp"

namespace morvane {
namespace {

// The check reports under the target of the instructions whose edits it guards.
constexpr std::string_view LOG_TARGET = "morvane::docx";

}  // namespace

void check_parts_well_formed(const DocxPackage& package) {
  package.parts.for_each([](const PartMap::Entry& entry) {
    if (!entry.unchecked) return;
    const auto error = strict_xml_error(entry.content);
    if (!error) return;
    if (error_enabled()) {
      log_error(LOG_TARGET, "Checking " + entry.name + " as XML before saving");
      log_error(LOG_TARGET, *error);
    }
    stop_after_error_lines();
  });
}

void settle_shared_parts(DocxPackage& package) {
  check_parts_well_formed(package);
  std::vector<std::string> checked;
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if (entry.unchecked) checked.push_back(entry.name);
  });
  for (const auto& name : checked) package.parts.mark_checked(name);
  package.parts.record_checksums();
}

}  // namespace morvane
