/*
 * Each function throws a FatalStop with its message and the location of the call. The location
 * defaults to the call site, and none of them returns.
 */
#include "base/stop.hpp"

namespace morvane {

void stop_after_error_lines(std::source_location where) {
  throw FatalStop{std::string(EXPLICIT_PANIC), where};
}

void stop_unexpected_error(std::string_view description, std::source_location where) {
  throw FatalStop{"An operation that had to succeed failed: " + std::string(description), where};
}

void stop_missing_value(std::source_location where) {
  throw FatalStop{"A value that had to be present was missing", where};
}

}  // namespace morvane
