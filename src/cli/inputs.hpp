#pragma once
// The files a run reads, known by device and inode, so that no output of the run is one of them.

#include <sys/types.h>

#include <string>
#include <vector>

#include "cli/command_line.hpp"

namespace morvane {

class RunInputs {
 public:
  // Notes the inputs of `options` that exist: the template, the data and values files and the
  // records file
  // (standard input too, when it is a file).
  explicit RunInputs(const RunOptions& options);

  // Returns what `path` is of the run's inputs, such as "the template" or "the data file
  // customer.json", when a file stands there (a symbolic link followed) that is one of them (by
  // device and inode, however it is named); empty otherwise.
  std::string input_at(const std::string& path) const;

  // Returns the error text for an output at `path` that is `input` (see input_at).
  static std::string refusal(const std::string& path, const std::string& input);

 private:
  struct Input {
    dev_t device;
    ino_t inode;
    std::string what;
  };
  void note(const std::string& path, std::string what);

  std::vector<Input> inputs_;
};

}  // namespace morvane
