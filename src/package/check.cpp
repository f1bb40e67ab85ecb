#include "package/check.hpp"

#include <future>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/archive_writer.hpp"
#include "package/files.hpp"

namespace morvane {
namespace {

// The check reports under the target of the instructions whose results it guards.
constexpr std::string_view LOG_TARGET = "morvane::docx";

}  // namespace

bool is_xml_part(std::string_view name) {
  return ends_with_ignoring_case(name, ".xml") || ends_with_ignoring_case(name, ".rels");
}

std::vector<BrokenPart> find_broken_parts(const DocxPackage& package, bool all) {
  std::vector<BrokenPart> broken;
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if ((!all && !broken.empty()) || entry.markup == Markup::well_formed ||
        !is_xml_part(entry.name)) {
      return;
    }
    std::optional<XmlProblem> problem = strict_part_problem(entry.content, entry.valid_utf8);
    if (problem) broken.push_back({entry.name, std::move(*problem)});
  });
  return broken;
}

void stop_on_broken_part(const BrokenPart& broken, std::string_view context) {
  if (error_enabled()) {
    log_error(LOG_TARGET, "Checking " + broken.name + " as XML" + std::string(context));
    log_error(LOG_TARGET, describe(broken.problem));
  }
  stop_after_error_lines();
}

void warn_broken_part(const BrokenPart& broken) {
  if (warn_enabled()) {
    log_warn(LOG_TARGET, broken.name + " is not well-formed XML: " + describe(broken.problem));
  }
}

void check_content_types(PartMap& parts, BrokenMarkup on_broken) {
  const PartMap::Entry* types = parts.find(CONTENT_TYPES_PART);
  if (types == nullptr || types->markup == Markup::well_formed) return;
  std::optional<XmlProblem> problem = strict_part_problem(types->content);
  if (!problem) {
    parts.set_markup(CONTENT_TYPES_PART, Markup::well_formed);
    return;
  }
  const BrokenPart broken{std::string(CONTENT_TYPES_PART), std::move(*problem)};
  if (on_broken == BrokenMarkup::stop) stop_on_broken_part(broken);
  warn_broken_part(broken);
}

namespace {

// Returns the bytes of the XML parts that the check has still to read.
std::size_t bytes_to_check(const DocxPackage& package) {
  std::size_t bytes = 0;
  for (const auto& entry : package.parts.entries()) {
    if (entry.markup != Markup::well_formed && is_xml_part(entry.name))
      bytes += entry.content.size();
  }
  return bytes;
}

}  // namespace

void check_parts_well_formed(const DocxPackage& package) {
  const std::vector<BrokenPart> broken = find_broken_parts(package);
  if (!broken.empty()) stop_on_broken_part(broken.front(), " before saving");
}

void settle_shared_parts(DocxPackage& package) {
  check_parts_well_formed(package);
  std::vector<std::string> checked;
  package.parts.for_each([&](const PartMap::Entry& entry) {
    if (entry.markup != Markup::well_formed && is_xml_part(entry.name))
      checked.push_back(entry.name);
  });
  for (const auto& name : checked) package.parts.set_markup(name, Markup::well_formed);
  package.parts.record_checksums();
}

void save_checked(const DocxPackage& package, const std::string& path, ExistingOutput existing) {
  // Standard output cannot take back what it was given: the check comes first.
  if (path == STANDARD_STREAM) {
    check_parts_well_formed(package);
    save_package(package, path, existing);
    return;
  }
  // The check runs while the disk writes the output, before its flush waits for the disk. A large
  // part costs about as much to check as to write: it is checked beside the writing too. Small
  // ones are checked once the output is written, for less than a thread costs.
  constexpr std::size_t CHECK_BESIDE_FROM = 1 << 20;
  if (bytes_to_check(package) < CHECK_BESIDE_FROM) {
    save_package(package, path, existing, [&package] { check_parts_well_formed(package); });
    return;
  }
  std::future<std::vector<BrokenPart>> broken =
      std::async(std::launch::async, [&package] { return find_broken_parts(package); });
  save_package(package, path, existing, [&broken] {
    const std::vector<BrokenPart> found = broken.get();
    if (!found.empty()) stop_on_broken_part(found.front(), " before saving");
  });
}

}  // namespace morvane
