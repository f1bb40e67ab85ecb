#pragma once
// The run: from the command line to the exit status.

#include <string>
#include <vector>

namespace morvane {

// Runs the program on `args` and returns the exit status: 0, 2 for a usage error, 101 after a fatal
// stop. Writes to standard output and standard error.
int run(const std::vector<std::string>& args);

}  // namespace morvane
