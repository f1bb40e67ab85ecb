#pragma once
// The fatal stops: the one way a run ends early.

#include <source_location>
#include <string>
#include <string_view>

namespace morvane {

// The one exception that ends a run. Only `run` catches it: it prints the report (from three -v
// on) and returns 101. Destructors on the way out close files and remove a half-written output.
struct FatalStop {
  std::string message;
  std::source_location where;
};

inline constexpr std::string_view EXPLICIT_PANIC = "explicit panic";

// Stops after the caller has written its error lines.
[[noreturn]] void stop_after_error_lines(
    std::source_location where = std::source_location::current());
// Stops because an operation that has to succeed failed; `description` is the error's text.
[[noreturn]] void stop_unexpected_error(
    std::string_view description, std::source_location where = std::source_location::current());
// Stops because a value that has to be present (an attribute, a parent node) is absent.
[[noreturn]] void stop_missing_value(std::source_location where = std::source_location::current());

}  // namespace morvane
