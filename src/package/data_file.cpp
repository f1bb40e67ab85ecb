/*
 * Turns a file's bytes into a JSON value for the data and values files. Both loaders read the
 * whole file, then share one parser that skips a leading byte order mark, checks UTF-8 and parses,
 * stopping the run after error lines on any failure. The values loader also stops the run unless
 * the result is one JSON object.
 */
#include "package/data_file.hpp"

#include <cstdio>
#include <utility>

#include "base/bytes.hpp"
#include "base/log.hpp"
#include "base/stop.hpp"
#include "package/files.hpp"

namespace morvane {
namespace {

constexpr std::string_view LOG_TARGET = "morvane::parsers";

// Returns the JSON value of `bytes`, read from the file that `label` names.
JsonValue parse_data(const FileBytes& bytes, const std::string& label) {
  // Editors that save with a byte order mark mean UTF-8 all the same.
  const std::size_t mark = bytes.view().starts_with(UTF8_BYTE_ORDER_MARK) ? 3 : 0;
  // The mark is dropped before the check and the parse, but the offset reported still counts from
  // the file's first byte: an invalid byte 5 bytes after a mark is reported at offset 8.
  const std::string_view text = bytes.view().substr(mark);
  if (const std::size_t invalid = invalid_utf8_at(text); invalid != std::string_view::npos) {
    if (info_enabled()) log_info(LOG_TARGET, "Opening file " + label);
    log_error(LOG_TARGET, "stream did not contain valid UTF-8");
    char byte[8];
    // Formats the offending byte as two upper-case hex digits, so a byte of 255 gives "0xFF";
    // eight bytes hold that and its terminator.
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[invalid]));
    log_error(LOG_TARGET, label + ": not UTF-8 at byte offset " + std::to_string(mark + invalid) +
                              " (" + byte + ")");
    stop_after_error_lines();
  }
  JsonParseResult parsed = parse_json(text);
  if (!parsed.ok()) {
    log_error(LOG_TARGET, "Parsing file " + label + " as JSON");
    log_error(LOG_TARGET, parsed.error);
    stop_after_error_lines();
  }
  return std::move(parsed.value);
}

}  // namespace

JsonValue load_data_file(const std::string& path) {
  if (info_enabled()) log_info(LOG_TARGET, "Parse JSON: " + path);
  return parse_data(read_file_bytes(path), path);
}

std::string values_file_label(const std::string& path) {
  return path == STANDARD_STREAM ? "standard input" : path;
}

JsonValue load_values_file(const std::string& path) {
  const std::string label = values_file_label(path);
  if (info_enabled()) log_info(LOG_TARGET, "Parse JSON: " + label);
  // Parse errors name the label, so input read from "-" is called standard input; an open failure
  // inside read_file_bytes still names the raw path.
  JsonValue values = parse_data(read_file_bytes(path), label);
  if (!values.is_object()) {
    log_error(LOG_TARGET, "Reading values from " + label);
    // Names what the top-level value is instead; anything not an array, null, a string or a number
    // is called a boolean, since an object never reaches here.
    log_error(LOG_TARGET, std::string("The values are one JSON object, not ") +
                              (values.is_array()                   ? "an array"
                               : values.is_null()                  ? "null"
                               : values.kind() == JsonKind::string ? "a string"
                               : values.kind() == JsonKind::number ? "a number"
                                                                   : "a boolean"));
    stop_after_error_lines();
  }
  return values;
}

}  // namespace morvane
