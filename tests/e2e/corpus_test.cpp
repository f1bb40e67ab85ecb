// Every real document of the shared corpus must load, list, fill and save into a document that
// still opens, with its text intact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

std::string corpus_dir() { return testing::source_dir() + "/../shared/corpus"; }

// Lists the corpus's .docx files sorted by name, so the instances keep the same order from run to
// run.
std::vector<std::string> corpus_documents() {
  std::vector<std::string> names;
  // With the error_code form, a missing corpus folder yields no entries instead of throwing.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir(), error)) {
    if (entry.path().extension() == ".docx") names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // With no corpus the suite still gets one instance, whose path does not exist, so that test
  // skips.
  if (names.empty()) names.push_back("(no corpus)");
  return names;
}

// Documents that the reader check cannot open, as input and output alike, and why.
const std::map<std::string, std::string> EXPECTED_CHECK_FAILURES = {
    {"strict-ooxml.docx", "FAIL: python-docx cannot open it"},  // Strict namespaces
};

// The text a reader sees, without the separators and blank lines that empty paragraphs make.
std::string visible_text(const std::string& checked) {
  // Keeps every character but spaces, tabs, line breaks, '|' and '/': "a | b\n\n" becomes "ab", so
  // texts that differ only in such separators compare equal.
  std::string text;
  for (const char c : checked) {
    if (c != ' ' && c != '\n' && c != '|' && c != '/' && c != '\t' && c != '\r') text += c;
  }
  return text;
}

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, ListsFillsAndSavesIntoAReadableDocument) {
  const std::string path = corpus_dir() + "/" + GetParam();
  if (testing::missing_shared(!testing::file_exists(path), "the corpus")) {
    GTEST_SKIP() << "no corpus here";
  }
  // get_variables must succeed and print a JSON object whose first key is "comments".
  const auto variables = testing::run_morvane({"-a", "get_variables", "-t", path});
  EXPECT_EQ(variables.status, 0) << variables.out;
  EXPECT_TRUE(variables.out.starts_with("{\"comments\":[")) << variables.out;
  const auto styles = testing::run_morvane({"-a", "get_styles", "-t", path});
  EXPECT_EQ(styles.status, 0) << styles.out;
  EXPECT_TRUE(styles.out.starts_with("{")) << styles.out;

  const std::string output = testing::make_temp_dir() + "/out.docx";
  // Filled with no data file, so the output should keep the template's text.
  const auto fill = testing::run_morvane({"-t", path, "-o", output});
  ASSERT_EQ(fill.status, 0) << fill.out;
  if (testing::missing_shared(testing::docx_check_tool().empty(), "docx-check")) {
    GTEST_SKIP() << "docx-check not available";
  }
  const auto expected_failure = EXPECTED_CHECK_FAILURES.find(GetParam());
  const auto checked = testing::docx_check(output, {"--text"});
  // A document on the expected-failure list must fail the check with its recorded message, and its
  // test ends there.
  if (expected_failure != EXPECTED_CHECK_FAILURES.end()) {
    EXPECT_TRUE(checked.out.starts_with(expected_failure->second)) << checked.out;
    return;
  }
  ASSERT_EQ(checked.status, 0) << checked.out;
  testing::expect_word_opens(output, path);
  // The output's text, separators aside, must match what the same check prints for the template.
  EXPECT_EQ(visible_text(checked.out), visible_text(testing::docx_check(path, {"--text"}).out));
  const auto full = testing::docx_check(output);
  EXPECT_EQ(full.status, 0) << full.out;
  // The full check must name word/document.xml as the main part.
  EXPECT_NE(full.out.find("main=word/document.xml"), std::string::npos) << full.out;
}

INSTANTIATE_TEST_SUITE_P(Documents, Corpus, ::testing::ValuesIn(corpus_documents()),
                         [](const auto& info) { return testing::test_name_of(info.param); });

}  // namespace
}  // namespace morvane
