#pragma once
// Reading a data file.

#include <string>

#include "json/json.hpp"

namespace morvane {

// Reads and parses the data file at `path` (logs "Parse JSON: " + path). Stops the run, after its
// error lines, if the file cannot be opened, is not UTF-8 or is not JSON.
JsonValue load_data_file(const std::string& path);

}  // namespace morvane
