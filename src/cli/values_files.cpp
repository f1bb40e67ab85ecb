/*
 * Reads each values file once in the constructor, keeping its parsed JSON, its facts and one
 * joined label string, then hands these out as fill layers that point into this object's vectors.
 */
#include "cli/values_files.hpp"

#include <utility>

#include "fill/rules.hpp"
#include "package/data_file.hpp"

namespace morvane {

ValuesFiles::ValuesFiles(const std::vector<std::string>& paths, std::string image_root)
    : paths_(paths), image_root_(std::move(image_root)) {
  values_.reserve(paths.size());
  facts_.reserve(paths.size());
  for (const std::string& path : paths) {
    values_.push_back(load_values_file(path));
    facts_.emplace_back(values_.back());
    if (!labels_.empty()) labels_ += ", ";
    labels_ += values_file_label(path);
  }
}

std::vector<ValuesLayer> ValuesFiles::layers() const {
  std::vector<ValuesLayer> layers;
  layers.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    DataSource source;
    // An image root overrides every file's own data source; standard input ("-") without one keeps
    // a default-constructed source.
    if (!image_root_.empty()) {
      source = DataSource{image_root_, true};
    } else if (paths_[i] != "-") {
      source = data_source_of(paths_[i]);
    }
    layers.push_back({&values_[i], values_file_label(paths_[i]), std::move(source), &facts_[i]});
  }
  return layers;
}

}  // namespace morvane
