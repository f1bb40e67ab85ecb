#include "base/interrupt.hpp"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

namespace morvane {
namespace {

// One slot per file, folder or child that exists at once: a batch needs a few per job.
constexpr std::size_t SLOTS = 1024;

enum SlotState : int { FREE, BUSY, REGISTERED };
enum class SlotKind : unsigned char { file, folder, group };

struct Slot {
  std::atomic<int> state{FREE};
  SlotKind kind = SlotKind::file;
  pid_t group = 0;
  char path[PATH_MAX] = {};
};

// Static storage that needs no destructor: the signal thread may still use it while the process
// ends. Constant-initialized to zeros, so that no code runs at start-up to write a field of every
// slot: that touched a page per slot, 4 MB of every run's memory.
constinit std::array<Slot, SLOTS> slots;

// Held shared by DeferredInterrupts, taken whole by the cleanup, which waits for the scopes open
// and lets no new one begin. A writer is let in before readers that come after it.
pthread_rwlock_t gate = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

sigset_t interrupts;  // the signals the thread takes

std::size_t take_slot(SlotKind kind, std::string_view path, pid_t group) {
  if (path.size() >= PATH_MAX) return 0;
  for (std::size_t i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, BUSY, std::memory_order_acquire)) {
      continue;
    }
    slots[i].kind = kind;
    slots[i].group = group;
    if (!path.empty()) std::memcpy(slots[i].path, path.data(), path.size());
    slots[i].path[path.size()] = '\0';
    slots[i].state.store(REGISTERED, std::memory_order_release);
    return i + 1;
  }
  return 0;
}

// Returns whether process `pid` has ended and waits to be reaped.
bool is_zombie(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  std::FILE* stat = std::fopen(path, "r");
  if (stat == nullptr) return false;
  char line[512] = {};
  const bool read = std::fgets(line, sizeof line, stat) != nullptr;
  std::fclose(stat);
  // "pid (name) state ...": the name may hold anything, so the state follows the last ")".
  const char* end = read ? std::strrchr(line, ')') : nullptr;
  return end != nullptr && end[1] == ' ' && end[2] == 'Z';
}

// Ends the registered children and waits, a while at most, until they are gone.
void end_children() {
  for (const Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == REGISTERED && slot.kind == SlotKind::group) {
      ::kill(-slot.group, SIGKILL);
    }
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (const Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != REGISTERED || slot.kind != SlotKind::group) {
      continue;
    }
    // The leader stays, a zombie, until its parent reaps it.
    while (::kill(-slot.group, 0) == 0 && !is_zombie(slot.group) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

void remove_temporaries() {
  for (const Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) != REGISTERED) continue;
    if (slot.kind == SlotKind::file) {
      ::unlink(slot.path);
    } else if (slot.kind == SlotKind::folder) {
      // Other threads go on meanwhile and may remove a file of the folder first, which fails one
      // pass: each pass leaves less, so a few passes end the folder.
      for (int pass = 0; pass < 16; ++pass) {
        std::error_code error;
        std::filesystem::remove_all(slot.path, error);
        if (!error) break;
      }
    }
  }
}

// The thread that takes the signals: it cleans up once, then ends the process by the signal.
void take_interrupts() {
  int signal_number = 0;
  while (::sigwait(&interrupts, &signal_number) != 0) {
  }
  ::pthread_rwlock_wrlock(&gate);
  end_children();
  remove_temporaries();
  ::signal(signal_number, SIG_DFL);
  sigset_t own;
  ::sigemptyset(&own);
  ::sigaddset(&own, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &own, nullptr);
  ::raise(signal_number);
  ::_exit(128 + signal_number);  // not reached
}

bool ignored(int signal_number) {
  struct sigaction current {};
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install_interrupt_cleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::sigemptyset(&interrupts);
    for (const int signal_number : {SIGINT, SIGTERM}) {
      if (!ignored(signal_number)) ::sigaddset(&interrupts, signal_number);
    }
    if (::sigisemptyset(&interrupts)) return;
    ::pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    try {
      std::thread(take_interrupts).detach();
    } catch (const std::system_error&) {
      ::pthread_sigmask(SIG_UNBLOCK, &interrupts, nullptr);  // no thread: as without cleanup
    }
  });
}

std::size_t register_temporary_file(std::string_view path) {
  return take_slot(SlotKind::file, path, 0);
}

std::size_t register_temporary_folder(std::string_view path) {
  return take_slot(SlotKind::folder, path, 0);
}

std::size_t register_child_group(pid_t group) {
  if (group <= 1) return 0;  // no group of a child: never signalled
  return take_slot(SlotKind::group, {}, group);
}

void forget_temporary_file(std::size_t ticket) {
  if (ticket == 0 || ticket > SLOTS) return;
  Slot& slot = slots[ticket - 1];
  slot.state.store(BUSY, std::memory_order_release);
  slot.state.store(FREE, std::memory_order_release);
}

DeferredInterrupts::DeferredInterrupts() { ::pthread_rwlock_rdlock(&gate); }

DeferredInterrupts::~DeferredInterrupts() { ::pthread_rwlock_unlock(&gate); }

}  // namespace morvane
