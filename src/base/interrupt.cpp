#include "base/interrupt.hpp"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

namespace morvane {
namespace {

// One slot per file being written at once: a batch writes one per job.
constexpr std::size_t SLOTS = 256;

enum SlotState : int { FREE, BUSY, REGISTERED };

struct Slot {
  std::atomic<int> state{FREE};
  char path[PATH_MAX];
};

std::array<Slot, SLOTS> slots;

// Only async-signal-safe calls: unlink, signal, raise.
extern "C" void remove_and_reraise(int signal_number) {
  for (Slot& slot : slots) {
    if (slot.state.load(std::memory_order_acquire) == REGISTERED) ::unlink(slot.path);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_for(int signal_number) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = remove_and_reraise;
  ::sigemptyset(&action.sa_mask);
  ::sigaddset(&action.sa_mask, SIGINT);
  ::sigaddset(&action.sa_mask, SIGTERM);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void install_interrupt_cleanup() {
  install_for(SIGINT);
  install_for(SIGTERM);
}

std::size_t register_temporary_file(std::string_view path) {
  if (path.size() >= PATH_MAX) return 0;
  for (std::size_t i = 0; i < SLOTS; ++i) {
    int expected = FREE;
    if (!slots[i].state.compare_exchange_strong(expected, BUSY, std::memory_order_acquire)) {
      continue;
    }
    std::memcpy(slots[i].path, path.data(), path.size());
    slots[i].path[path.size()] = '\0';
    slots[i].state.store(REGISTERED, std::memory_order_release);
    return i + 1;
  }
  return 0;
}

DeferredInterrupts::DeferredInterrupts() {
  sigset_t held;
  ::sigemptyset(&held);
  ::sigaddset(&held, SIGINT);
  ::sigaddset(&held, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

DeferredInterrupts::~DeferredInterrupts() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

void forget_temporary_file(std::size_t ticket) {
  if (ticket == 0 || ticket > SLOTS) return;
  Slot& slot = slots[ticket - 1];
  slot.state.store(BUSY, std::memory_order_release);
  slot.state.store(FREE, std::memory_order_release);
}

}  // namespace morvane
