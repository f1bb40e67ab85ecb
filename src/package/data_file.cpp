#include "package/data_file.hpp"

#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/files.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::parsers";

}  // namespace

JsonValue load_data_file(const std::string& path) {
  if (info_enabled()) log_info(LOG_TARGET, "Parse JSON: " + path);
  const FileBytes bytes = read_file_bytes(path);
  if (!is_valid_utf8(bytes.view())) {
    if (info_enabled()) log_info(LOG_TARGET, "Opening file " + path);
    log_error(LOG_TARGET, "stream did not contain valid UTF-8");
    stop_after_error_lines();
  }
  JsonParseResult parsed = parse_json(bytes.view());
  if (!parsed.ok()) {
    log_error(LOG_TARGET, "Parsing file " + path + " as JSON");
    log_error(LOG_TARGET, parsed.error);
    stop_after_error_lines();
  }
  return std::move(parsed.value);
}

}  // namespace morvane
