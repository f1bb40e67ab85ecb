#pragma once
// The shell examples of the documentation (README.md, the manual page), found in their text and run
// as a reader pastes them: in a copy of the source tree as a fresh clone has it, with morvane on
// PATH.
//
// An example that cannot run there (it builds or installs, it needs a server) is marked by an HTML
// comment that stands right before its block: "<!-- example not run by the tests: REASON -->".
// Keep such examples few.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane::testing {

inline constexpr std::string_view NOT_RUN_MARK = "<!-- example not run by the tests:";

struct ShellExample {
  std::string where;        // "README.md:14", for messages
  std::string text;         // the block's lines, each ending in "\n"
  std::string skip_reason;  // why it is not run, when it is marked
};

// Returns the ```sh and ```bash blocks of the Markdown `text` of `file`, in order.
inline std::vector<ShellExample> markdown_shell_examples(const std::string& text,
                                                         const std::string& file) {
  std::vector<ShellExample> examples;
  const std::vector<std::string> lines = lines_of(text + "\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```sh" && lines[i] != "```bash") continue;
    ShellExample example;
    example.where = file + ":" + std::to_string(i + 1);
    if (i > 0 && lines[i - 1].ends_with("-->")) {
      std::size_t start = i - 1;
      while (start > 0 && lines[start].find("<!--") == std::string::npos) --start;
      if (lines[start].starts_with(NOT_RUN_MARK)) {
        for (std::size_t j = start; j < i; ++j) example.skip_reason += lines[j] + " ";
        example.skip_reason = example.skip_reason.substr(
            NOT_RUN_MARK.size(), example.skip_reason.size() - NOT_RUN_MARK.size() - 5);
      }
    }
    for (++i; i < lines.size() && lines[i] != "```"; ++i) example.text += lines[i] + "\n";
    examples.push_back(std::move(example));
  }
  return examples;
}

// Returns a new copy of the source tree as a clone has it after `make demo`: the files git knows of
// and the new ones it does not ignore (everything but build folders where git is not there), and
// the program under test as build/morvane.
inline std::string scratch_copy_of_sources() {
  const std::string copy = make_temp_dir() + "/morvane";
  std::filesystem::create_directory(copy);
  const std::string source = source_dir();
  const auto listed =
      run_shell("cd '" + source + "' && git ls-files -co --exclude-standard -z > '" + copy +
                "/../files' 2> /dev/null && [ -s '" + copy + "/../files' ] && xargs -0 tar -cf - " +
                "--no-recursion < '" + copy + "/../files' | tar -C '" + copy + "' -xf -");
  if (listed.status != 0) {
    const auto copied = run_shell(
        "cd '" + source + "' && tar -cf - --exclude='./build*' . | tar -C '" + copy + "' -xf -");
    EXPECT_EQ(copied.status, 0) << copied.out;
  }
  // The program stands where `make demo` builds it.
  std::filesystem::create_directory(copy + "/build");
  std::filesystem::create_symlink(MORVANE_BINARY, copy + "/build/morvane");
  return copy;
}

// Returns a folder holding only `morvane`, the program under test, to put first on PATH.
inline std::string folder_with_morvane() {
  const std::string dir = make_temp_dir();
  std::filesystem::create_symlink(MORVANE_BINARY, dir + "/morvane");
  return dir;
}

// Runs `example` in folder `dir` with `bin` first on PATH and says what went wrong, or nothing.
// A block whose lines all begin with "$ " (after the first) is a session: each command's standard
// output must be the lines that follow it. Any other block runs whole with `bash -e -o pipefail`.
inline std::string run_example(const ShellExample& example, const std::string& dir,
                               const std::string& bin) {
  const std::string scratch = make_temp_dir();
  const std::string prefix = "cd '" + dir + "' && PATH='" + bin + "':\"$PATH\" ";
  const std::vector<std::string> lines = lines_of(example.text);
  if (!lines.empty() && lines.front().starts_with("$ ")) {
    for (std::size_t i = 0; i < lines.size();) {
      if (!lines[i].starts_with("$ ")) return "a line of output before any command: " + lines[i];
      write_file(scratch + "/command", lines[i].substr(2) + "\n");
      std::string expected;
      for (++i; i < lines.size() && !lines[i].starts_with("$ "); ++i) expected += lines[i] + "\n";
      const std::string command = prefix + "bash -e -o pipefail '" + scratch + "/command' > '" +
                                  scratch + "/out' 2> '" + scratch + "/err' < /dev/null";
      const int status = std::system(command.c_str());
      const std::string out = read_file(scratch + "/out");
      if (status != 0 || out != expected) {
        return std::string("`") + read_file(scratch + "/command") + "` gave status " +
               std::to_string(status) + " and\n" + out + read_file(scratch + "/err") +
               "instead of\n" + expected;
      }
    }
    return {};
  }
  write_file(scratch + "/example", example.text);
  const auto result = run_shell(prefix + "bash -e -o pipefail '" + scratch + "/example'");
  if (result.status == 0) return {};
  return "exit status " + std::to_string(result.status) + ":\n" + result.out;
}

}  // namespace morvane::testing
