#pragma once
// Small helpers that only the GoogleTest files use.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/stop.hpp"
#include "json/json.hpp"
#include "support/test_support.hpp"

namespace morvane::testing {

// Returns the JSON value of `text`, failing the test if it does not parse.
inline JsonValue json(std::string_view text) {
  JsonParseResult result = parse_json(text);
  EXPECT_TRUE(result.ok()) << text << ": " << result.error;
  return std::move(result.value);
}

// The message a fatal stop carries, or nothing if `action` did not stop.
template <typename Action>
std::optional<std::string> stop_message(Action action) {
  try {
    action();
  } catch (const FatalStop& stop) {
    return stop.message;
  }
  return std::nullopt;
}

// Returns whether `part` occurs in `text`.
inline bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// What the logger wrote while an action ran (at info level), and whether it stopped the run.
struct Captured {
  std::string out;
  bool stopped = false;
  std::string stop_message;
};

inline Captured capture(const std::function<void()>& action) {
  set_log_level_for_testing(2);
  Captured captured;
  ::testing::internal::CaptureStdout();
  try {
    action();
  } catch (const FatalStop& stop) {
    captured.stopped = true;
    captured.stop_message = stop.message;
  }
  captured.out = ::testing::internal::GetCapturedStdout();
  set_log_level_for_testing(0);
  return captured;
}

// Returns `missing`: whether shared material the test needs (`what`: the corpus, docx-check) is
// not here, so that the caller skips. Where CI is set that is a failure, not a reason to skip: a
// run that checks nothing must not pass for one that checked everything.
inline bool missing_shared(bool missing, std::string_view what) {
  if (missing && std::getenv("CI") != nullptr) {
    ADD_FAILURE() << what << " is missing, and CI is set";
  }
  return missing;
}

// Returns the lines of `text`, each without its "\n"; a last line without one is left out.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Expects the document at `output`, filled from the template at `template_path`, to open in Word
// without a repair: docx-check --word passes, and the Open XML SDK's validator finds no error in
// it that it does not find in the template (a template's own faults are kept, never added to).
// Where CI is set, a judge that is missing fails the test.
inline void expect_word_opens(const std::string& output, const std::string& template_path) {
  if (!missing_shared(docx_check_tool().empty(), "docx-check")) {
    const RunResult checked = docx_check(output);
    EXPECT_EQ(checked.status, 0) << output << ": " << checked.out;
  }
  if (missing_shared(ooxml_validator_tool().empty(), "the OOXML validator (make test-validator)")) {
    return;
  }
  const std::vector<std::string> before = ooxml_validator_errors(template_path);
  std::vector<std::string> added;
  for (const std::string& error : ooxml_validator_errors(output)) {
    if (!std::binary_search(before.begin(), before.end(), error)) added.push_back(error);
  }
  EXPECT_EQ(added, std::vector<std::string>{}) << output << " from " << template_path;
}

// Returns the lines of what a reader sees in the document at `path` (docx-check --text, or
// `mode`); the check itself must pass.
inline std::vector<std::string> reader_lines(const std::string& path,
                                             const std::string& mode = "--text") {
  const auto checked = docx_check(path, {mode});
  EXPECT_EQ(checked.status, 0) << checked.out;
  return lines_of(checked.out);
}

}  // namespace morvane::testing
