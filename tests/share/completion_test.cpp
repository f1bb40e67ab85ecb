// The bash completion (share/morvane.bash-completion), run by bash with bash-completion's helpers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

// Main script of bash-completion; the tests skip when it is not there.
constexpr const char* BASH_COMPLETION = "/usr/share/bash-completion/bash_completion";

// Returns what completing each line of `lines` offers, one line of sorted words per line, in a
// folder holding a.docx, B.DOCX, b.json, c.jsonl, d.txt and the folder sub/.
std::string completions(const std::string& lines) {
  // The script lives in its own folder so that its files never show up among the offered names.
  const std::string dir = testing::make_temp_dir(), script_dir = testing::make_temp_dir();
  std::filesystem::create_directory(dir + "/sub");
  for (const char* name : {"a.docx", "B.DOCX", "b.json", "c.jsonl", "d.txt"}) {
    testing::write_file(dir + "/" + name, "");
  }
  // The built program's folder goes first on PATH, so any morvane the completion script runs is
  // the one under test.
  const std::string program_dir = std::filesystem::path(MORVANE_BINARY).parent_path().string();
  testing::write_file(script_dir + "/lines", lines);
  // For each line COMP_POINT is set at its end and the line is split into COMP_WORDS; a trailing
  // space adds an empty word, so "morvane -t " gives three words and COMP_CWORD 2. _morvane gets
  // the command, current and previous word as bash would pass them; replies are printed sorted on
  // one line, and echo always ends the line, so a line with no reply yields an empty line.
  testing::write_file(
      script_dir + "/complete.sh",
      std::string("source ") + BASH_COMPLETION + "\nsource '" + testing::source_dir() +
          "/share/morvane.bash-completion'\nPATH='" + program_dir + "':$PATH\ncd '" + dir +
          "'\n"
          "while IFS= read -r COMP_LINE; do\n"
          "  COMP_POINT=${#COMP_LINE}\n"
          "  read -ra COMP_WORDS <<< \"$COMP_LINE\"\n"
          "  [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('')\n"
          "  COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
          "  COMPREPLY=()\n"
          "  _morvane morvane \"${COMP_WORDS[COMP_CWORD]}\" \"${COMP_WORDS[COMP_CWORD-1]}\"\n"
          "  [ ${#COMPREPLY[@]} -gt 0 ] && printf '%s\\n' \"${COMPREPLY[@]}\" | sort | tr '\\n' ' "
          "'\n"
          "  echo\n"
          "done < '" +
          script_dir + "/lines'\n");
  // Only the standard output is compared.
  return testing::run_shell("bash '" + script_dir + "/complete.sh'").out;
}

TEST(Completion, OffersOptionsActionsAndFilesByKind) {
  if (testing::missing_shared(!testing::file_exists(BASH_COMPLETION), "bash-completion")) {
    GTEST_SKIP() << "bash-completion not installed";
  }
  // File options filter by extension, .docx matching in capitals too, with folders always offered;
  // -o offers every file, and -V offers nothing.
  const struct {
    std::string line, offered;
  } cases[] = {
      {"morvane -t ", "B.DOCX a.docx sub "},
      {"morvane --template=", "B.DOCX a.docx sub "},
      {"morvane -d ", "b.json sub "},
      {"morvane -t a.docx --data ", "b.json sub "},
      {"morvane --batch ", "c.jsonl sub "},
      {"morvane -o ", "B.DOCX a.docx b.json c.jsonl d.txt sub "},
      {"morvane -a ", "default get_shape get_styles get_variables "},
      {"morvane --action=get_st", "get_styles "},
      {"morvane --values ", "b.json sub "},
      {"morvane --batch-values ", "c.jsonl sub "},
      {"morvane -t a.docx --p", "--pdf --pdf-timeout "},
      {"morvane --image-root ", "sub "},
      {"morvane -t a.docx --comp", "--compress "},
      {"morvane --compress=1", "1 10 11 12 "},
      {"morvane -V ", ""},
  };
  // All lines run in one bash session, one output line each, so the expected text joins the offers
  // with newlines.
  std::string lines, expected;
  for (const auto& c : cases) {
    lines += c.line + "\n";
    expected += c.offered + "\n";
  }
  EXPECT_EQ(completions(lines), expected) << lines;
}

// Every long option of the help is offered, and -v, which has no long form.
TEST(Completion, OffersWhatTheHelpLists) {
  if (testing::missing_shared(!testing::file_exists(BASH_COMPLETION), "bash-completion")) {
    GTEST_SKIP() << "bash-completion not installed";
  }
  const std::string offered = completions("morvane -\n");
  const std::string help = testing::run_morvane({"--help"}).out;
  // option is a copy, so option + " " builds a fresh string for each search.
  for (const std::string option :
       {"--action", "--data", "--help", "--output", "--pdf", "--template", "--version", "-v",
        "--values", "--batch-values", "--strict"}) {
    // A space or newline must follow, so "--pdf" is not matched by "--pdf-timeout" alone.
    EXPECT_TRUE(testing::contains(help, option + " ") || testing::contains(help, option + "\n"));
    EXPECT_TRUE(testing::contains(offered, option + " ")) << option << " in: " << offered;
  }
}

}  // namespace
}  // namespace morvane
