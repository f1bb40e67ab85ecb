/*
 * Tests the interrupt cleanup by running code in death-test processes so the parent can inspect
 * what is left afterwards. After a SIGTERM or SIGINT, registered files and folders must be gone, a
 * forgotten file must stay, a registered child process group must be ended, and the process must
 * die by that signal. Threads started after install_interrupt_cleanup must have both signals
 * blocked. A spawned run of the program, killed by SIGTERM while writing its output, must leave no
 * "out.docx." temporary behind.
 */
#include "base/interrupt.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace morvane {
namespace {

using testing::file_exists;
using testing::make_temp_dir;
using testing::write_file;

// "kept" is registered and then forgotten, so it must survive; "removed" and "folder" with its
// nested file must be deleted.
TEST(InterruptCleanup, RemovesRegisteredFilesAndEndsAsTheSignalWould) {
  const std::string dir = make_temp_dir();
  const std::string kept = dir + "/kept", removed = dir + "/removed", folder = dir + "/folder";
  const std::string child_pid = dir + "/child.pid";
  write_file(kept, "k");
  write_file(removed, "r");
  std::filesystem::create_directories(folder + "/inside");
  write_file(folder + "/inside/file", "f");
  for (const int signal_number : {SIGTERM, SIGINT}) {
    // EXPECT_EXIT runs the block in a separate process; KilledBySignal requires that process to
    // end by this signal rather than by exit, and the empty pattern accepts any error output.
    EXPECT_EXIT(
        {
          install_interrupt_cleanup();
          const std::size_t forgotten = register_temporary_file(kept);
          forget_temporary_file(forgotten);
          static_cast<void>(register_temporary_file(removed));
          static_cast<void>(register_temporary_folder(folder));
          // A child in a group of its own, which the signal must end with the run.
          const pid_t child = ::fork();
          if (child == 0) {  // only calls that are safe after a fork of a process with threads
            ::setpgid(0, 0);
            char number[32];
            const int size =
                std::snprintf(number, sizeof number, "%d", static_cast<int>(::getpid()));
            // The pid is written to a staging file and then renamed, so the parent's poll never
            // reads a partly written pid.
            const std::string staging = child_pid + ".new";
            const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // _exit leaves the child without running the exit handlers of the process it was
            // forked from.
            if (fd < 0 || ::write(fd, number, static_cast<std::size_t>(size)) != size) ::_exit(1);
            ::close(fd);
            ::rename(staging.c_str(), child_pid.c_str());
            ::pause();
            ::_exit(0);
          }
          ::setpgid(child, child);
          static_cast<void>(register_child_group(child));
          while (!file_exists(child_pid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Taken by the thread of its own, whichever thread it is sent to.
          ::kill(::getpid(), signal_number);
          std::this_thread::sleep_for(std::chrono::seconds(10));
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_TRUE(file_exists(kept));
    EXPECT_FALSE(file_exists(removed));
    EXPECT_FALSE(std::filesystem::exists(folder));
    // The child's pid is read back from the file, because it was known only inside the death-test
    // process.
    const pid_t child = std::stoi(testing::read_file(child_pid));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // kill with signal 0 only tests whether the process still exists; the loop allows up to five
    // seconds for the group to end.
    while (::kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(::kill(child, 0), 0) << "the child outlived the run";
    // Recreates the deleted file and folder and drops the pid file, so the next signal's round
    // starts from the same state and waits for its own child.
    write_file(removed, "r");
    std::filesystem::create_directories(folder);
    std::filesystem::remove(child_pid);
  }
  // A 5000-character path is refused, which register_temporary_file reports as 0.
  EXPECT_EQ(register_temporary_file(std::string(5000, 'x')), 0u);
}

// New threads take the signal mask of the thread that creates them, so the mask read inside the
// thread shows what install_interrupt_cleanup left blocked.
TEST(InterruptCleanup, ThreadsStartedLaterNeverTakeTheSignals) {
  // Fault: signals were held back only in the thread that saved, so another job's thread could
  // take one inside the windows meant to be protected.
  EXPECT_EXIT(
      {
        install_interrupt_cleanup();
        bool blocked = false;
        std::thread([&blocked] {
          sigset_t held;
          ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
          // sigismember returns 1 only when the signal is in the set.
          blocked = ::sigismember(&held, SIGINT) == 1 && ::sigismember(&held, SIGTERM) == 1;
        }).join();
        std::exit(blocked ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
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
  // The 96 MiB entry makes the save last long enough for the poll to see the temporary file being
  // written.
  const std::string template_path = dir + "/template.docx", output = dir + "/out.docx";
  write_file(template_path,
             testing::make_zip({{"[Content_Types].xml", "<Types/>", false},
                                {"word/media/large.bin", std::string(96 << 20, 'x'), false}}));
  bool interrupted_while_writing = false;
  // The poll can miss the writing window, so the run is tried up to five times.
  for (int attempt = 0; attempt < 5 && !interrupted_while_writing; ++attempt) {
    std::string binary = MORVANE_BINARY;
    std::string t = "-t", o = "-o", tp = template_path, op = output;
    // posix_spawn takes mutable char pointers, hence the local string copies.
    char* argv[] = {binary.data(), t.data(), tp.data(), o.data(), op.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, binary.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries(dir, "out.docx.").empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Recorded before the signal is sent, so it tells whether the temporary existed while the save
    // was running.
    interrupted_while_writing = !temporaries(dir, "out.docx.").empty();
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The run may finish before the signal arrives and exit normally; only when it was killed must
    // the signal be SIGTERM.
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    // Whichever way the run ended, no temporary may remain.
    EXPECT_TRUE(temporaries(dir, "out.docx.").empty());
    std::filesystem::remove(output);
  }
  EXPECT_TRUE(interrupted_while_writing) << "the save was never caught while writing";
}

}  // namespace
}  // namespace morvane
