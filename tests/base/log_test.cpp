/*
 * Tests the logging layer, which covers four things: how one log line is laid out, which levels
 * each verbosity count lets through, what the stop helpers throw, and how a RecordLogScope marks
 * and collects a record's lines. The tests that print capture standard output and compare it
 * through testing::log_lines, whose lines hold only level, target and message without the
 * timestamp. Each test that raises the verbosity with set_log_level_for_testing puts it back to 0
 * before it ends, so later tests start quiet.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/stop.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

TEST(LogLine, HasTheFixedLayout) {
  // 2023-04-13 15:24:09 in the local time zone, whatever it is.
  std::tm local{};
  // tm_year counts from 1900 and tm_mon from 0, so 2023 - 1900 and 3 mean April 2023.
  local.tm_year = 2023 - 1900;
  local.tm_mon = 3;
  local.tm_mday = 13;
  local.tm_hour = 15;
  local.tm_min = 24;
  local.tm_sec = 9;
  // A negative tm_isdst leaves it to mktime to work out daylight saving, so the wall-clock time
  // read back is 15:24:09 in any zone.
  local.tm_isdst = -1;
  // The expected text below only matches if format_log_line turns these epoch seconds back into
  // local time.
  const long long when = std::mktime(&local);
  // The layout is the date and time each in brackets, then the level name in brackets inside a
  // terminal colour escape and its reset, then the target, the message and a newline, each
  // separated by single spaces.
  EXPECT_EQ(format_log_line(LogLevel::info, "morvane", "morvane version: 14.0.0", when),
            "[2023-04-13][15:24:09] [\x1b[34mINFO\x1b[0m] morvane morvane version: 14.0.0\n");
  // Month 2, day 5 and hour 7 give 2023-03-05 07:24, which checks that single-digit fields are
  // printed with a leading zero.
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 7;
  const long long march = std::mktime(&local);
  EXPECT_EQ(format_log_line(LogLevel::error, "morvane::zip", "x", march),
            "[2023-03-05][07:24:09] [\x1b[31mERROR\x1b[0m] morvane::zip x\n");
  // For warn and debug only the coloured level name is checked, not the whole line.
  EXPECT_NE(format_log_line(LogLevel::warn, "t", "m", when).find("\x1b[33mWARN\x1b[0m"),
            std::string::npos);
  EXPECT_NE(format_log_line(LogLevel::debug, "t", "m", when).find("\x1b[37mDEBUG\x1b[0m"),
            std::string::npos);
  // With LogColour::off the level stands in brackets with no escapes; the calls above leave out
  // that argument and get colour.
  EXPECT_EQ(format_log_line(LogLevel::warn, "morvane", "m", when, LogColour::off),
            "[2023-04-13][15:24:09] [WARN] morvane m\n");
}

TEST(LogLevelFilter, FollowsTheVerbosityCount) {
  // Each case pairs a verbosity count with the most detailed level it must enable: 0 allows only
  // errors, each step adds one level up to trace at 4, counts up to 10 stay at trace, and 11 and
  // 40 fall back to warn.
  const struct {
    unsigned verbosity;
    LogLevel most_detailed;
  } cases[] = {{0, LogLevel::error}, {1, LogLevel::warn},  {2, LogLevel::info},
               {3, LogLevel::debug}, {4, LogLevel::trace}, {10, LogLevel::trace},
               {11, LogLevel::warn}, {40, LogLevel::warn}};
  for (const auto& c : cases) {
    set_log_level_for_testing(c.verbosity);
    EXPECT_TRUE(log_enabled(c.most_detailed)) << c.verbosity;
    if (c.most_detailed != LogLevel::trace) {
      // The next more detailed level is reached by adding 1 to the enum's int value, so the levels
      // must be consecutive and ordered from error to trace. Trace has no next level, so that
      // check is skipped for it.
      EXPECT_FALSE(log_enabled(static_cast<LogLevel>(static_cast<int>(c.most_detailed) + 1)))
          << c.verbosity;
    }
  }
  set_log_level_for_testing(0);
}

// Each stop helper ends in a FatalStop; the FAIL() after a call only runs if nothing was thrown.
TEST(FatalStop, CarriesItsKindOfMessage) {
  try {
    stop_after_error_lines();
    FAIL();
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.message, "explicit panic");
    // The location names this test file, so it is taken where the helper is called and not inside
    // the helper.
    EXPECT_NE(std::string(stop.where.file_name()).find("log_test.cpp"), std::string::npos);
  }
  try {
    stop_unexpected_error("Syntax Error in XML: Unexpected EOF after <");
    FAIL();
  } catch (const FatalStop& stop) {
    // The message keeps the text it was given.
    EXPECT_NE(stop.message.find("Unexpected EOF after <"), std::string::npos);
  }
  EXPECT_THROW(stop_missing_value(), FatalStop);
}

TEST(RecordLogScope, MarksTheLinesOfARecordAndKeepsItsErrors) {
  // Count 2 enables info and error, the two levels this test logs.
  set_log_level_for_testing(2);
  ::testing::internal::CaptureStdout();
  // The error text is read while the scope is alive and kept in this string for the check after it
  // ends.
  std::string errors;
  log_info("morvane", "before");
  {
    // While the scope lives, each line gets "[record 12]" between its target and its message, as
    // the expected lines show.
    const RecordLogScope scope(12);
    log_info("morvane", "Save DOCX as out/12.docx");
    log_error("morvane::zip", "Creating file out/12.docx");
    log_error("morvane::zip", "No such file or directory (os error 2)");
    // error_text holds only the record's error messages, in order, joined by ": ". The two errors
    // here become "Creating file out/12.docx: No such file or directory (os error 2)"; the info
    // line is left out.
    errors = scope.error_text();
  }
  // Once the scope has ended, lines carry no record mark again.
  log_info("morvane", "after");
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_log_level_for_testing(0);
  EXPECT_EQ(errors, "Creating file out/12.docx: No such file or directory (os error 2)");
  const std::vector<std::string> expected = {
      "INFO morvane before",
      "INFO morvane [record 12] Save DOCX as out/12.docx",
      "ERROR morvane::zip [record 12] Creating file out/12.docx",
      "ERROR morvane::zip [record 12] No such file or directory (os error 2)",
      "INFO morvane after",
  };
  EXPECT_EQ(testing::log_lines(out), expected);
}

// Lines logged by several threads at once come out whole, each with its own record number.
TEST(LogLine, LinesOfManyThreadsNeverInterleave) {
  set_log_level_for_testing(2);
  ::testing::internal::CaptureStdout();
  // Four threads each write 300 lines padded with 200 characters, so a line that is torn or mixed
  // with another would show up.
  constexpr int THREADS = 4, LINES = 300;
  const std::string filler(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // t is captured by value because the loop variable changes. Each thread opens its own scope,
    // so the threads carry record numbers 1 to 4.
    threads.emplace_back([&, t] {
      const RecordLogScope scope(static_cast<std::uint64_t>(t + 1));
      for (int i = 0; i < LINES; ++i) log_info("morvane", std::to_string(i) + " " + filler);
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string out = ::testing::internal::GetCapturedStdout();
  set_log_level_for_testing(0);
  const std::vector<std::string> lines = testing::log_lines(out);
  // ASSERT stops the test on a wrong line count before the per-line checks run.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(THREADS * LINES));
  std::set<std::string> distinct;
  for (const auto& line : lines) {
    // A torn line would lose either the prefix or the full filler at the end.
    ASSERT_TRUE(line.starts_with("INFO morvane [record ")) << line;
    ASSERT_TRUE(line.ends_with(" " + filler)) << line;
    distinct.insert(line);
  }
  // Each line carries its own pair of record number and line index, so all 1200 must differ; a
  // lost or repeated line would lower the count of distinct lines.
  EXPECT_EQ(distinct.size(), lines.size());
}

}  // namespace
}  // namespace morvane
