/*
 * Records the device and inode of each named input that exists, so input_at can match an output
 * path to an input by identity rather than by spelling; refusal words the resulting error.
 */
#include "cli/inputs.hpp"

#include <sys/stat.h>
#include <unistd.h>

namespace morvane {

RunInputs::RunInputs(const RunOptions& options) {
  note(options.template_path, "the template");
  for (const std::string& path : options.data) note(path, "the data file " + path);
  for (const std::string& path : options.values) {
    if (path != "-") note(path, "the values file " + path);
  }
  // Standard input counts only when fstat shows a regular file; a pipe or terminal is not
  // recorded.
  if (options.batch == "-") {
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode)) {
      inputs_.push_back({info.st_dev, info.st_ino, "the records (standard input)"});
    }
  } else if (!options.batch.empty()) {
    note(options.batch, "the records file " + options.batch);
  }
}

void RunInputs::note(const std::string& path, std::string what) {
  struct stat info {};
  // A path that stat cannot reach, such as one not made yet, is left out.
  if (::stat(path.c_str(), &info) != 0) return;
  inputs_.push_back({info.st_dev, info.st_ino, std::move(what)});
}

std::string RunInputs::input_at(const std::string& path) const {
  struct stat info {};
  if (inputs_.empty() || ::stat(path.c_str(), &info) != 0) return {};
  for (const Input& input : inputs_) {
    if (input.device == info.st_dev && input.inode == info.st_ino) return input.what;
  }
  return {};
}

std::string RunInputs::refusal(const std::string& path, const std::string& input) {
  return path + " is " + input + ", which the run reads: no output may be one of its inputs";
}

}  // namespace morvane
