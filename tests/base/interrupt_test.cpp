#include "base/interrupt.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::file_exists;
using testing::make_temp_dir;
using testing::write_file;

TEST(InterruptCleanup, RemovesRegisteredFilesAndEndsAsTheSignalWould) {
  const std::string dir = make_temp_dir();
  const std::string kept = dir + "/kept", removed = dir + "/removed";
  write_file(kept, "k");
  write_file(removed, "r");
  EXPECT_EXIT(
      {
        install_interrupt_cleanup();
        const std::size_t forgotten = register_temporary_file(kept);
        forget_temporary_file(forgotten);
        static_cast<void>(register_temporary_file(removed));
        ::raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(file_exists(kept));
  EXPECT_FALSE(file_exists(removed));
  EXPECT_EQ(register_temporary_file(std::string(5000, 'x')), 0u);
}

// Returns the names of the folder's files that start with `prefix` and are longer than it.
std::vector<std::string> temporaries(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    const std::string name = item.path().filename().string();
    if (name.size() > prefix.size() && name.starts_with(prefix)) found.push_back(name);
  }
  return found;
}

TEST(InterruptCleanup, AnInterruptedSaveLeavesNoTemporaryFile) {
  // Fault: SIGINT or SIGTERM during the save left the half-written "out.docx.XXXXXX" behind.
  const std::string dir = make_temp_dir();
  const std::string template_path = dir + "/template.docx", output = dir + "/out.docx";
  write_file(template_path,
             testing::make_zip({{"[Content_Types].xml", "<Types/>", false},
                                {"word/media/large.bin", std::string(96 << 20, 'x'), false}}));
  bool interrupted_while_writing = false;
  for (int attempt = 0; attempt < 5 && !interrupted_while_writing; ++attempt) {
    std::string binary = MORVANE_BINARY;
    std::string t = "-t", o = "-o", tp = template_path, op = output;
    char* argv[] = {binary.data(), t.data(), tp.data(), o.data(), op.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(dir, "out.docx.").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    interrupted_while_writing = !temporaries(dir, "out.docx.").empty();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    EXPECT_TRUE(temporaries(dir, "out.docx.").empty());
    std::filesystem::remove(output);
  }
  EXPECT_TRUE(interrupted_while_writing) << "the save was never caught while writing";
}

}  // namespace
}  // namespace morvane
