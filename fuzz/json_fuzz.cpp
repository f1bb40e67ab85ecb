// The data-file reader on any bytes: it either reads a value or gives one of its error texts, and
// what it read writes back as compact JSON that reads again to the same value.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "json/json.hpp"

namespace {

using morvane::JsonKind;
using morvane::JsonValue;
using morvane::fuzzing::expect;

bool is_known_error(std::string_view error) {
  return error == "Unexpected end of JSON" || error == "Exceeded depth limit" ||
         error == "Failed to parse UTF-8 bytes" || error.starts_with("Unexpected character: ");
}

// Visits every value the way the instructions read data: lookups by key and index, and the text
// of every leaf. Returns the number of values seen.
std::size_t visit(const JsonValue& value) {
  std::size_t seen = 1;
  const std::string text = morvane::value_to_text(value);
  switch (value.kind()) {
    case JsonKind::array:
      expect(text == "null", "an array reads as null text");
      for (const JsonValue& item : value.items()) seen += visit(item);
      expect(value[value.size()].is_null(), "an index past the end reads as null");
      break;
    case JsonKind::object:
      expect(text == "null", "an object reads as null text");
      for (const auto& [key, member] : value.members()) {
        seen += visit(member);
        expect(&value[key] != &morvane::json_null(), "a member is found by its key", key);
      }
      break;
    case JsonKind::string:
      expect(text == value.text(), "a string reads as itself");
      break;
    case JsonKind::number:
      expect(!text.empty(), "a number has a text");
      break;
    case JsonKind::null:
    case JsonKind::boolean:
      break;
  }
  expect(value["template"].is_null() || value.is_object(), "only an object has members");
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const morvane::JsonParseResult parsed = morvane::parse_json(text);
  if (!parsed.ok()) {
    expect(is_known_error(parsed.error), "a parse failure carries a known text", parsed.error);
    return 0;
  }
  visit(parsed.value);
  const std::string compact = morvane::to_compact_json(parsed.value);
  const morvane::JsonParseResult again = morvane::parse_json(compact);
  expect(again.ok(), "compact JSON reads again", compact + "\n" + again.error);
  expect(morvane::to_compact_json(again.value) == compact, "compact JSON is stable", compact);
  const JsonValue copy = parsed.value;
  expect(morvane::to_compact_json(copy) == compact, "a copy writes as the original", compact);
  return 0;
}
