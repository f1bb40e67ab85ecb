#pragma once
// What an interrupted run leaves: nothing. SIGINT and SIGTERM are taken on one thread of their own,
// never in the middle of another thread's work; it ends the child processes registered below,
// removes the registered temporary files and folders, and ends the process as the signal would
// have.

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace morvane {

// Blocks SIGINT and SIGTERM (where they are not ignored) in the calling thread, which every thread
// it starts later inherits, and starts the thread that takes them. Call once, early, before any
// other thread is started; later calls do nothing.
void install_interrupt_cleanup();

// Registers `path` for removal if the run is interrupted; returns the ticket that forgets it again,
// or nothing (0) when the path is too long or every slot is taken, in which case an interruption
// leaves the file. Safe to call from several threads.
std::size_t register_temporary_file(std::string_view path);

// As register_temporary_file, for a folder, removed with everything in it.
std::size_t register_temporary_folder(std::string_view path);

// Registers the process group `group` (a child started as the leader of a group of its own) to be
// ended (SIGKILL) if the run is interrupted; returns its ticket, or 0 as above.
std::size_t register_child_group(pid_t group);

// Forgets the file, folder or group of `ticket` (0 does nothing).
void forget_temporary_file(std::size_t ticket);

// Holds an interruption back while it lives: a file made and registered in its scope is never left
// by an interruption between the two, nor a child started and registered. Scopes must be short and
// not nested in one thread.
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  ~DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
};

}  // namespace morvane
