#include "cli/values_files.hpp"

#include "fill/rules.hpp"
#include "package/data_file.hpp"

namespace morvane {

ValuesFiles::ValuesFiles(const std::vector<std::string>& paths) : paths_(paths) {
  values_.reserve(paths.size());
  for (const std::string& path : paths) {
    values_.push_back(load_values_file(path));
    if (!labels_.empty()) labels_ += ", ";
    labels_ += values_file_label(path);
  }
}

std::vector<ValuesLayer> ValuesFiles::layers() const {
  std::vector<ValuesLayer> layers;
  layers.reserve(values_.size());
  for (std::size_t i = 0; i < values_.size(); ++i) {
    layers.push_back({&values_[i], values_file_label(paths_[i]),
                      paths_[i] == "-" ? DataSource{} : data_source_of(paths_[i])});
  }
  return layers;
}

}  // namespace morvane
