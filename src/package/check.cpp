#include "package/check.hpp"

#include "base/log.hpp"
#include "base/stop.hpp"
#include "xml/check.hpp"

namespace morvane {
namespace {

// The check reports under the target of the instructions whose edits it guards.
constexpr std::string_view LOG_TARGET = "morvane::docx";

}  // namespace

void check_parts_well_formed(const DocxPackage& package) {
  for (const auto& entry : package.parts.entries()) {
    if (!entry.unchecked) continue;
    const auto error = strict_xml_error(entry.content);
    if (!error) continue;
    if (error_enabled()) {
      log_error(LOG_TARGET, "Checking " + entry.name + " as XML before saving");
      log_error(LOG_TARGET, *error);
    }
    stop_after_error_lines();
  }
}

}  // namespace morvane
