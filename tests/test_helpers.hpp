#pragma once
// Small helpers that only the GoogleTest files use.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"
#include "lib.hpp"

namespace morvane::testing {

// Returns the JSON value of `text`, failing the test if it does not parse.
inline JsonValue json(std::string_view text) {
  JsonParseResult result = parse_json(text);
  EXPECT_TRUE(result.ok()) << text << ": " << result.error;
  return std::move(result.value);
}

// The message a fatal stop carries, or nothing if `action` did not stop.
template <typename Action>
std::optional<std::string> stop_message(Action action) {
  try {
    action();
  } catch (const FatalStop& stop) {
    return stop.message;
  }
  return std::nullopt;
}

}  // namespace morvane::testing
