#pragma once
// Reading a data file.

#include <string>

#include "json/json.hpp"

namespace morvane {

// Reads and parses the data file at `path` (logs "Parse JSON: " + path). Stops the run, after its
// error lines, if the file cannot be opened, is not UTF-8 or is not JSON.
JsonValue load_data_file(const std::string& path);

// Returns how messages name the values file at `path`: the path, or "standard input" for "-".
std::string values_file_label(const std::string& path);

// Reads and parses the values file at `path` ("-": standard input), as load_data_file does a data
// file. Stops the run, after its error lines, also when it holds anything but one JSON object.
JsonValue load_values_file(const std::string& path);

}  // namespace morvane
