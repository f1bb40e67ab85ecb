#include <string>
#include <vector>

#include "lib.hpp"

int main(int argc, char** argv) {
  return morvane::run(std::vector<std::string>(argv, argv + argc));
}
