/*
 * Tests load_data_file, which opens a data file, checks that it is UTF-8, and parses it as JSON,
 * stopping the run with logged context on any failure. Each call runs inside capture, which
 * records the log output and whether the run stopped. The cases cover very deep nesting, a
 * non-UTF-8 byte, truncated JSON, a leading byte order mark and the byte offset reported for bad
 * input.
 */
#include "package/data_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/stop.hpp"
#include "json/json.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using morvane::testing::make_temp_dir;
using morvane::testing::write_file;
using testing::capture;
using testing::Captured;
using testing::contains;

TEST(ParsersLoadDataFile, StopsAtTheDepthLimitOnADataFileNested100000Deep) {
  // The reader keeps its open containers on a stack of its own, so no depth reaches the call stack.
  const std::string dir = make_temp_dir();
  std::string nested;
  // Even levels open an object with key "a" and odd levels open an array, and none is ever closed,
  // so only the depth limit can end the parse.
  for (int level = 0; level < 100'000; ++level) nested += level % 2 == 0 ? "{\"a\":" : "[";
  write_file(dir + "/deep.json", nested);
  const Captured deep = capture([&] { load_data_file(dir + "/deep.json"); });
  EXPECT_TRUE(deep.stopped);
  EXPECT_TRUE(contains(deep.out, "morvane::parsers Exceeded depth limit\n")) << deep.out;
}

// A valid file parses and logs its "Parse JSON" line without stopping; a file with a Latin-1 byte
// stops at the UTF-8 check; a truncated file stops in the parser with EXPLICIT_PANIC.
TEST(ParsersLoadDataFile, ParsesJsonAndStopsOnBadFiles) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/good.json", R"({"template": {"replace_texts": []}})");
  write_file(dir + "/latin1.json", "{\"a\": \"caf\xE9\"}");
  write_file(dir + "/broken.json", "{\"a\": ");

  const Captured good = capture([&] {
    const JsonValue value = load_data_file(dir + "/good.json");
    EXPECT_TRUE(value["template"]["replace_texts"].is_array());
  });
  EXPECT_FALSE(good.stopped);
  EXPECT_TRUE(contains(good.out, "morvane::parsers Parse JSON: " + dir + "/good.json\n"))
      << good.out;

  const Captured latin1 = capture([&] { load_data_file(dir + "/latin1.json"); });
  EXPECT_TRUE(latin1.stopped);
  EXPECT_TRUE(
      contains(latin1.out, "INFO\x1b[0m] morvane::parsers Opening file " + dir + "/latin1.json\n"))
      << latin1.out;
  EXPECT_TRUE(
      contains(latin1.out, "ERROR\x1b[0m] morvane::parsers stream did not contain valid UTF-8\n"))
      << latin1.out;

  const Captured broken = capture([&] { load_data_file(dir + "/broken.json"); });
  EXPECT_TRUE(broken.stopped);
  EXPECT_EQ(broken.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(
      broken.out, "ERROR\x1b[0m] morvane::parsers Parsing file " + dir + "/broken.json as JSON\n"))
      << broken.out;
  EXPECT_TRUE(contains(broken.out, "morvane::parsers Unexpected end of JSON")) << broken.out;
}

// A byte order mark at the very start is skipped, so the file parses.
TEST(ParsersLoadDataFile, ReadsAByteOrderMarkAsNothingAndNamesTheFirstByteThatIsNoUtf8) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/bom.json", "\xEF\xBB\xBF{\"template\": {\"a\": 1}}");
  const Captured bom =
      capture([&] { EXPECT_EQ(load_data_file(dir + "/bom.json")["template"]["a"].text(), "1"); });
  EXPECT_FALSE(bom.stopped) << bom.out;
  // Offsets count from the start of the file, the mark included.
  write_file(dir + "/latin1.json", "\xEF\xBB\xBF{\"a\": \"caf\xE9\"}");
  const Captured latin1 = capture([&] { load_data_file(dir + "/latin1.json"); });
  EXPECT_TRUE(latin1.stopped);
  // The log lines must appear in exactly this order. The offset 13 counts the 3 mark bytes plus
  // the 10 bytes of {"a": "caf before the bad byte.
  EXPECT_EQ(testing::log_lines(latin1.out),
            (std::vector<std::string>{"INFO morvane::parsers Parse JSON: " + dir + "/latin1.json",
                                      "INFO morvane::parsers Opening file " + dir + "/latin1.json",
                                      "ERROR morvane::parsers stream did not contain valid UTF-8",
                                      "ERROR morvane::parsers " + dir +
                                          "/latin1.json: not UTF-8 at byte offset 13 (0xE9)"}));
  // A mark is no JSON whitespace anywhere else.
  write_file(dir + "/inside.json",
             "{\"a\": \xEF\xBB\xBF"
             "1}");
  const Captured inside = capture([&] { load_data_file(dir + "/inside.json"); });
  EXPECT_TRUE(inside.stopped);
  EXPECT_TRUE(contains(inside.out, "Unexpected character: \xEF\xBB\xBF at (1:7)")) << inside.out;
}

}  // namespace
}  // namespace morvane
