// Every shell example of README.md and of the distributed example's README runs as written, in
// order, in a copy of the source tree as a fresh clone has it.

#include <gtest/gtest.h>

#include <string>

#include "support/examples.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::markdown_shell_examples;
using testing::ShellExample;

// Runs the examples of the Markdown file `file` (relative to the source tree) in order, in one copy
// of the sources, as a reader goes through it.
void run_examples_of(const std::string& file, std::size_t at_least) {
  const std::vector<ShellExample> examples =
      markdown_shell_examples(testing::read_file(testing::source_dir() + "/" + file), file);
  ASSERT_GE(examples.size(), at_least) << file;
  const std::string copy = testing::scratch_copy_of_sources();
  const std::string bin = testing::folder_with_morvane();
  for (const ShellExample& example : examples) {
    if (!example.skip_reason.empty()) {
      std::cout << "not run: " << example.where << ":" << example.skip_reason << "\n";
      continue;
    }
    EXPECT_EQ(testing::run_example(example, copy, bin), "") << example.where << "\n"
                                                            << example.text;
  }
}

TEST(ReadmeExamples, RunAsWritten) { run_examples_of("README.md", 8); }

TEST(ReadmeExamples, OfTheDistributedExampleRunAsWritten) {
  run_examples_of("examples/distributed/README.md", 1);
}

TEST(ReadmeExamples, AreFoundWithTheirMarks) {
  const auto examples = markdown_shell_examples(
      "text\n\n```sh\na \\\n  b\n```\n<!-- example not run by the tests: it installs\n"
      "     packages -->\n```bash\nmake install\n```\n```json\n{}\n```\n<!-- other -->\n"
      "```sh\nc\n```\n",
      "X.md");
  ASSERT_EQ(examples.size(), 3u);
  EXPECT_EQ(examples[0].where, "X.md:3");
  EXPECT_EQ(examples[0].text, "a \\\n  b\n");
  EXPECT_EQ(examples[0].skip_reason, "");
  EXPECT_EQ(examples[1].skip_reason, " it installs      packages");
  EXPECT_EQ(examples[2].skip_reason, "");
  const std::string dir = testing::make_temp_dir();
  EXPECT_EQ(testing::run_example({"s", "$ echo a\na\n$ printf 'b\\nc\\n'\nb\nc\n", ""}, dir, dir),
            "");
  EXPECT_NE(testing::run_example({"s", "$ echo a\nb\n", ""}, dir, dir), "");
  EXPECT_NE(testing::run_example({"s", "false\ntrue\n", ""}, dir, dir), "");
}

}  // namespace
}  // namespace morvane
