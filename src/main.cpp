/*
 * Program entry: passes every argument, program path included, to morvane::run and returns its
 * exit status.
 */
#include <string>
#include <vector>

#include "cli/run.hpp"

int main(int argc, char** argv) {
  return morvane::run(std::vector<std::string>(argv, argv + argc));
}
