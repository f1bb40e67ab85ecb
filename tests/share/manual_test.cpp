// The manual page (share/morvane.1.scd, made into troff at build time) against the program's help.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "support/examples.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using Options = std::map<std::string, std::string>;  // option -> its value's name, or ""

// Returns the options of the help screen's lines: "  -a, --action <action>  Action." and
// "      --pdf  ...".
Options help_options(const std::string& help) {
  // A help line must start with whitespace, so headings such as "OPTIONS:" never match. It can
  // then hold a short name like "-a", an optional ", ", a long name like "--action", and a value
  // name in angle brackets after a space or "[=", with an optional closing "]".
  static const std::regex LINE(R"(^\s+(-\w)?(?:, )?(--[\w-]+)?(?:(?: |\[=)<([^>]+)>\]?)?(?:\s|$))");
  Options options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // Continuation lines such as "      get_variables]" still match: the leading whitespace gives
    // one space back to the final group. They are dropped here because neither name group matched.
    if (!std::regex_search(line, match, LINE) || (!match[1].matched && !match[2].matched)) {
      continue;
    }
    // Both names of a line get the same value name, so "-a, --action <action>" yields "-a" ->
    // "action" and "--action" -> "action". A later line naming the same option overwrites the
    // earlier one.
    for (const int name : {1, 2}) {
      if (match[name].matched) options[match[name]] = match[3];
    }
  }
  return options;
}

// Returns the options that the manual's OPTIONS section defines: "*-a*, *--action* _action_".
Options manual_options(const std::string& source) {
  // Collects every emphasised name on a definition line, so "*-a*, *--action*" gives both "-a" and
  // "--action".
  static const std::regex NAME(R"(\*(--?[\w-]+)\*)");
  // A value name is the last "_name_" on a line that starts with a non-space, after a space or
  // "[=", optionally followed by "]".
  static const std::regex VALUE(R"(^\S.*(?: |\[=)_([^_]+)_\]?\s*$)");
  Options options;
  std::istringstream lines(source);
  bool in_section = false;
  for (std::string line; std::getline(lines, line);) {
    // Any "# " heading ends the section, and only "# OPTIONS" starts it. Names under SYNOPSIS or
    // EXIT, like "*-x*" and "*-y*" in the test below, are ignored.
    if (line.starts_with("# ")) in_section = line == "# OPTIONS";
    // Descriptions are indented with a tab, so a name they mention, like "*-b*", is not taken as a
    // definition.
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

// The map is ordered and '-' sorts before letters, so long options come first: {"--pdf": "", "-a":
// "action"} gives " --pdf -a <action>".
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
  // A parse that finds almost nothing would make both sides agree trivially, so the help must
  // yield at least 14 options.
  ASSERT_GE(from_help.size(), 14u) << help.out;
  Options help_only, manual_only;
  for (const auto& option : from_help) {
    const auto found = from_manual.find(option.first);
    // An option whose value name differs is listed on both sides, so the message shows both
    // spellings.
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
  // Expected output traced: "OPTIONS:" and the "get_variables]" line give nothing, and "-j <N>"
  // takes its value without a long name.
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

// The troff page and its gzip copy are built next to the binary, not in the source tree.
TEST(Manual, IsBuiltAsTroff) {
  const std::string page =
      (std::filesystem::path(MORVANE_BINARY).parent_path() / "morvane.1").string();
  ASSERT_TRUE(testing::file_exists(page)) << page;
  const std::string troff = testing::read_file(page);
  EXPECT_TRUE(testing::contains(troff, ".TH \"morvane\" \"1\"")) << troff.substr(0, 300);
  EXPECT_TRUE(testing::contains(troff, ".SH OPTIONS"));
  EXPECT_TRUE(testing::file_exists(page + ".gz"));
}

// Returns the example blocks of the EXAMPLES section of the troff page as a reader sees them:
// scdoc writes each as ".nf", ".RS 4", its lines, ".fi", with "\\" for a backslash and "\&"
// before a quote or a dot.
std::vector<std::string> troff_examples(const std::string& troff) {
  std::vector<std::string> blocks;
  const std::size_t section = troff.find(".SH EXAMPLES\n");
  if (section == std::string::npos) return blocks;
  // The section runs up to the next ".SH " heading, or to the end of the page when it is the last
  // one.
  const std::string text = troff.substr(section, troff.find("\n.SH ", section + 1) - section);
  constexpr std::string_view OPEN = ".nf\n.RS 4\n";
  // Each match of OPEN starts one example block, which runs up to the next ".fi".
  for (std::size_t at = 0; (at = text.find(OPEN, at)) != std::string::npos;) {
    at += OPEN.size();
    const std::size_t end = text.find(".fi\n", at);
    std::string block = text.substr(at, end - at), shown;
    for (std::size_t i = 0; i < block.size(); ++i) {
      // "\&" is dropped and "\\" becomes a single backslash, so the troff line "\&.PHONY a\\b"
      // reads ".PHONY a\b".
      if (block[i] == '\\' && i + 1 < block.size() && block[i + 1] == '&') {
        ++i;
      } else if (block[i] == '\\' && i + 1 < block.size() && block[i + 1] == '\\') {
        shown += '\\';
        ++i;
      } else {
        shown += block[i];
      }
    }
    blocks.push_back(shown);
  }
  return blocks;
}

// Each example must read in the built page exactly as its fenced block in the source, and each
// command example must pass when run.
TEST(Manual, ShowsEachExampleAsWrittenAndEachRuns) {
  const std::string page =
      (std::filesystem::path(MORVANE_BINARY).parent_path() / "morvane.1").string();
  const std::vector<std::string> shown = troff_examples(testing::read_file(page));
  const std::string source = testing::read_file(testing::source_dir() + "/share/morvane.1.scd");
  std::vector<std::string> meant;
  // Every fenced block of the section, "```" alone opening and closing it.
  {
    // The fenced blocks are read only from the EXAMPLES section, up to the next "# " heading.
    const std::string text = source.substr(source.find("# EXAMPLES\n"));
    const std::vector<std::string> lines =
        testing::lines_of(text.substr(0, text.find("\n# ", 1)) + "\n");
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] != "```") continue;
      std::string block;
      for (++i; i < lines.size() && lines[i] != "```"; ++i) block += lines[i] + "\n";
      // The source writes a backslash doubled, so each "\\" pair is reduced to one before
      // comparing with what troff shows.
      meant.push_back(std::regex_replace(block, std::regex(R"(\\\\)"), "\\"));
    }
  }
  // Requiring at least six examples keeps a page whose examples vanished from passing with two
  // empty lists.
  ASSERT_GE(shown.size(), 6u);
  EXPECT_EQ(shown, meant);
  const std::string copy = testing::scratch_copy_of_sources();
  const std::string bin = testing::folder_with_morvane();
  for (const std::string& example : shown) {
    // A block that opens with "{" is a data record. It is compared above but not run.
    if (example.starts_with("{")) continue;  // a record, not a command
    // run_example returns an empty string when the commands and their shown output agree. Anything
    // else is the mismatch.
    EXPECT_EQ(testing::run_example({"the manual", example, ""}, copy, bin), "") << example;
  }
}

}  // namespace
}  // namespace morvane
