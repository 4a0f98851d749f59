// A started child of the app, watched through a pidfd of its own: reaping it
// can never take another part of the app's child (nothing waits on -1), and a
// signal through it can never reach a stranger that inherited a reaped pid.
// `spawn_process` (proc/spawn.h) makes them; chats, terminals, the runner and
// the background reaper hold them.
//
// Every live ChildProcess is listed as owned, so the orphan reaper
// (proc/reaper.h) leaves its zombie to the handle; a handle dropped while its
// child runs gives the child up to that reaper.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {

class ChildProcess {
 public:
  // Takes over `pid` (a child of this process) and its pidfd, listing it as
  // owned unless `listed` says the spawn did so already. `tag` is the value
  // of the tree mark its descendants carry.
  enum class Listed { kNo, kAlready };
  ChildProcess(pid_t pid, UniqueFd pidfd, std::string tag = {}, Listed listed = Listed::kNo);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Reaps a child that has ended; a running one is handed to the orphan reaper.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  const std::string& tag() const { return tag_; }

  // The wait status once the child has ended: the recorded one, or reaped now
  // without blocking. None while it runs or when the query fails.
  std::optional<int> try_wait();

  // Blocks until the child ends or `limit` passes (a negative limit waits
  // for ever); the wait status, or none when it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  std::optional<int> wait() { return wait_for(std::chrono::milliseconds(-1)); }

  // The status recorded so far, without asking the system.
  std::optional<int> status() const;

  // Sends `sig` to the child alone unless it has been reaped. False when
  // nothing was sent.
  bool signal(int sig);

  // Sends `sig` to the child's process group (it leads one of its own)
  // while the child is unreaped, so the group id still names only what it
  // started. False when nothing was sent.
  bool signal_group(int sig);

  // The pidfd, readable once the child has ended. Valid for the handle's life.
  int pidfd() const { return pidfd_.get(); }

 private:
  std::optional<int> try_wait_locked() REQUIRES(mu_);

  const pid_t pid_;
  const UniqueFd pidfd_;
  const std::string tag_;
  mutable std::mutex mu_;
  std::optional<int> status_ GUARDED_BY(mu_);
};

// Exit code (0-255) and whether a signal ended the process, from a wait status.
struct ExitFacts {
  int code = 0;
  bool signalled = false;
};
ExitFacts exit_facts(int wstatus);

// The shell's way of telling a wait status as one number: the exit code, or
// 128 plus the signal number. Pure.
uint32_t exit_number(int wstatus);

// The register of owned children, for spawn_process and the orphan reaper.
// `mu` is held across a spawn and its listing, so no sweep sees a fresh child
// unlisted. Lock order: after a ChildProcess's own lock, never before it.
struct OwnedChildren {
  std::mutex mu;
  std::map<pid_t, int> pids GUARDED_BY(mu);
  void add(pid_t pid) REQUIRES(mu) { ++pids[pid]; }
  void remove(pid_t pid) REQUIRES(mu);
  bool contains(pid_t pid) const REQUIRES(mu) { return pids.count(pid) != 0; }
};
OwnedChildren& owned_children();

}  // namespace velmora
