#pragma once
// What the fuzz targets share: how a broken property is reported.

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace morvane::fuzzing {

// Reports a property that does not hold and aborts, so that libFuzzer keeps the input as a crash.
[[noreturn]] inline void property_failed(std::string_view property, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** property failed: %.*s\n%.*s\n", static_cast<int>(property.size()),
               property.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void expect(bool holds, std::string_view property, std::string_view detail = {}) {
  if (!holds) property_failed(property, detail);
}

}  // namespace morvane::fuzzing
