#pragma once
// Files that an interrupted run removes: a half-written output must not outlive the run that was
// writing it, also when SIGINT or SIGTERM ends that run.

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace morvane {

// Installs the handlers of SIGINT and SIGTERM (where they are not ignored): they remove every file
// registered below, then end the process as the signal would have. Call once, early.
void install_interrupt_cleanup();

// Registers `path` for removal if the run is interrupted; returns the ticket that forgets it again,
// or nothing (0) when the path is too long or every slot is taken, in which case an interruption
// leaves the file. Safe to call from several threads.
std::size_t register_temporary_file(std::string_view path);

// Forgets the file of `ticket` (0 does nothing).
void forget_temporary_file(std::size_t ticket);

// Holds SIGINT and SIGTERM back from the calling thread while it lives: a file made and registered
// in its scope is never left by an interruption between the two.
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  ~DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace morvane
