#pragma once
// The values files of a run (--values), read once and layered in order.

#include <string>
#include <vector>

#include "fill/values.hpp"
#include "json/json.hpp"

namespace morvane {

class ValuesFiles {
 public:
  ValuesFiles() = default;
  // Reads every file of `paths` ("-": standard input). Stops the run, after its error lines, when
  // one cannot be read or holds anything but one JSON object. With `image_root`, the pictures the
  // files name are read from that folder and may not leave it.
  explicit ValuesFiles(const std::vector<std::string>& paths, std::string image_root = {});
  ValuesFiles(const ValuesFiles&) = delete;
  ValuesFiles& operator=(const ValuesFiles&) = delete;

  // Returns the files as layers of the values fill, the first file lowest. The layers point into
  // this object.
  std::vector<ValuesLayer> layers() const;
  // Returns how messages name the files together: "company.json, customer.json".
  const std::string& labels() const { return labels_; }

 private:
  std::vector<JsonValue> values_;
  std::vector<ValuesFacts> facts_;  // of each of `values_`, found once for every fill
  std::vector<std::string> paths_;
  std::string labels_;
  std::string image_root_;
};

}  // namespace morvane
