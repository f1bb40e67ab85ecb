// The manual page (share/morvane.1.scd, made into troff at build time) against the program's help.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using Options = std::map<std::string, std::string>;  // option -> its value's name, or ""

// Returns the options of the help screen's lines: "  -a, --action <action>  Action." and
// "      --pdf  ...".
Options help_options(const std::string& help) {
  static const std::regex LINE(R"(^\s+(-\w)?(?:, )?(--[\w-]+)?(?:(?: |\[=)<([^>]+)>\]?)?(?:\s|$))");
  Options options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, LINE) || (!match[1].matched && !match[2].matched)) {
      continue;
    }
    for (const int name : {1, 2}) {
      if (match[name].matched) options[match[name]] = match[3];
    }
  }
  return options;
}

// Returns the options that the manual's OPTIONS section defines: "*-a*, *--action* _action_".
Options manual_options(const std::string& source) {
  static const std::regex NAME(R"(\*(--?[\w-]+)\*)");
  static const std::regex VALUE(R"(^\S.*(?: |\[=)_([^_]+)_\]?\s*$)");
  Options options;
  std::istringstream lines(source);
  bool in_section = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("# ")) in_section = line == "# OPTIONS";
    if (!in_section || !line.starts_with("*-")) continue;
    std::smatch value;
    const std::string value_name = std::regex_search(line, value, VALUE) ? value[1].str() : "";
    for (auto it = std::sregex_iterator(line.begin(), line.end(), NAME);
         it != std::sregex_iterator(); ++it) {
      options[(*it)[1]] = value_name;
    }
  }
  return options;
}

std::string listed(const Options& options) {
  std::string text;
  for (const auto& [name, value] : options) {
    text += " " + name + (value.empty() ? "" : " <" + value + ">");
  }
  return text;
}

TEST(Manual, ListsTheOptionsThatHelpLists) {
  const auto help = testing::run_morvane({"--help"});
  ASSERT_EQ(help.status, 0);
  const Options from_help = help_options(help.out);
  const Options from_manual =
      manual_options(testing::read_file(testing::source_dir() + "/share/morvane.1.scd"));
  ASSERT_GE(from_help.size(), 14u) << help.out;
  Options help_only, manual_only;
  for (const auto& option : from_help) {
    const auto found = from_manual.find(option.first);
    if (found == from_manual.end() || found->second != option.second) help_only.insert(option);
  }
  for (const auto& option : from_manual) {
    const auto found = from_help.find(option.first);
    if (found == from_help.end() || found->second != option.second) manual_only.insert(option);
  }
  EXPECT_TRUE(help_only.empty()) << "in --help but not in the manual page:" << listed(help_only);
  EXPECT_TRUE(manual_only.empty())
      << "in the manual page but not in --help:" << listed(manual_only);
}

TEST(Manual, ReadsTheOptionListsOfBoth) {
  EXPECT_EQ(listed(help_options("OPTIONS:\n    -a, --action <action>        Action. [possible\n"
                                "                                 get_variables]\n"
                                "        --pdf                    Also.\n"
                                "    -v                           Level.\n"
                                "    -j <N>  Jobs.\n")),
            " --action <action> --pdf -a <action> -j <N> -v");
  EXPECT_EQ(
      listed(manual_options("# SYNOPSIS\n\n*-x*\n\n# OPTIONS\n\n*-a*, *--action* _action_\n"
                            "\tWhat *-b* does.\n\n*--pdf*\n\tAlso.\n\n*-v*\n\n# EXIT\n*-y*\n")),
      " --action <action> --pdf -a <action> -v");
}

TEST(Manual, IsBuiltAsTroff) {
  const std::string page =
      (std::filesystem::path(MORVANE_BINARY).parent_path() / "morvane.1").string();
  ASSERT_TRUE(testing::file_exists(page)) << page;
  const std::string troff = testing::read_file(page);
  EXPECT_TRUE(testing::contains(troff, ".TH \"morvane\" \"1\"")) << troff.substr(0, 300);
  EXPECT_TRUE(testing::contains(troff, ".SH OPTIONS"));
  EXPECT_TRUE(testing::file_exists(page + ".gz"));
}

}  // namespace
}  // namespace morvane
