#include "package/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/stop.hpp"
#include "support/test_helpers.hpp"
#include "support/test_support.hpp"

namespace morvane {
namespace {

using morvane::testing::make_temp_dir;
using morvane::testing::write_file;
using testing::capture;
using testing::Captured;
using testing::contains;

// ---- Files and data files -----------------------------------------------------------------------

TEST(ParsersReadFileBytes, ReadsRegularFilesEmptyFilesAndPipes) {
  const std::string dir = make_temp_dir();
  write_file(dir + "/data.bin", std::string("a\0b", 3));
  write_file(dir + "/empty", "");
  EXPECT_EQ(read_file_bytes(dir + "/data.bin").view(), std::string_view("a\0b", 3));
  EXPECT_EQ(read_file_bytes(dir + "/empty").view(), "");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const std::string piped(60000, 'p');  // less than a pipe buffer, so the write cannot block
  ASSERT_EQ(::write(ends[1], piped.data(), piped.size()), static_cast<ssize_t>(piped.size()));
  ::close(ends[1]);
  const FileBytes from_pipe = read_file_bytes("/dev/fd/" + std::to_string(ends[0]));
  ::close(ends[0]);
  EXPECT_EQ(from_pipe.view(), piped);

  // A file larger than its size when it was measured (here: read through a link to /proc, which
  // reports size 0) is read whole, as is one that fills its room exactly.
  write_file(dir + "/large.bin", std::string(3 << 20, 'x'));
  EXPECT_EQ(read_file_bytes(dir + "/large.bin").view().size(), 3u << 20);
  EXPECT_NE(read_file_bytes("/proc/self/status").view().find("Name:"), std::string_view::npos);

  FileBytes moved = read_file_bytes(dir + "/data.bin");
  FileBytes target = std::move(moved);
  EXPECT_EQ(target.view(), std::string_view("a\0b", 3));
}

TEST(ParsersReadFileBytes, StopsAfterNamingAMissingFile) {
  const std::string path = make_temp_dir() + "/missing.json";
  const Captured captured = capture([&] { (void)read_file_bytes(path); });
  EXPECT_TRUE(captured.stopped);
  EXPECT_EQ(captured.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(captured.out, "morvane::parsers Opening file " + path + "\n"))
      << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::parsers No such file or directory (os error 2)\n"))
      << captured.out;
}

TEST(ParsersReadFileBytes, StopsWithTheSystemsTextWhenAFileCannotBeRead) {
  // Fault: a read error after the open was swallowed, so a folder given as the template was
  // reported as an invalid ZIP archive rather than as what it is.
  const std::string dir = make_temp_dir();
  const Captured captured = capture([&] { (void)read_file_bytes(dir); });
  EXPECT_TRUE(captured.stopped);
  EXPECT_EQ(captured.stop_message, EXPLICIT_PANIC);
  EXPECT_TRUE(contains(captured.out, "morvane::parsers Reading file " + dir + "\n"))
      << captured.out;
  EXPECT_TRUE(contains(captured.out, "morvane::parsers Is a directory (os error 21)\n"))
      << captured.out;
}

}  // namespace
}  // namespace morvane
