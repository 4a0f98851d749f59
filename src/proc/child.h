// Long-lived children with pipes: the agent processes of the app's chats.
// Each child is started by posix_spawn in a process group of its own, with
// close-on-exec pipes for the streams asked for, and is watched through a
// pidfd of its own, so reaping it can never take another part of the app's
// child (no waitpid(-1)). The app ignores SIGPIPE, so a write to a child that
// has gone answers EPIPE instead of ending the app; the child itself starts
// with the default action.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {

// A started child, shared by whoever waits for it or kills it. Its lock is
// held for one non-blocking check or one signal at a time.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // Reaps a child that has ended; a running one is left alone (it is no
  // longer ours to wait for, and the kernel reparents it).
  ~ChildProcess();

  pid_t pid() const { return pid_; }

  // The wait status once the child has ended: the recorded one, or reaped now
  // without blocking. None while it runs or when the query fails.
  std::optional<int> try_wait();

  // The status recorded so far, without asking the system.
  std::optional<int> status() const;

  // Sends `sig` to the child and its process group unless the child has been
  // reaped (its pid may then belong to someone else). False when nothing was
  // sent to the child.
  bool signal(int sig);

 private:
  std::optional<int> try_wait_locked() REQUIRES(mu_);

  const pid_t pid_;
  mutable std::mutex mu_;
  UniqueFd pidfd_ GUARDED_BY(mu_);
  std::optional<int> status_ GUARDED_BY(mu_);
};

// What to do with one standard stream of a new child.
enum class ChildStream { kPipe, kNull };

struct ChildSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string cwd;
  std::vector<std::string> env;   // "NAME=value" entries, the whole environment
  ChildStream in = ChildStream::kPipe;
  ChildStream out = ChildStream::kPipe;
  ChildStream err = ChildStream::kPipe;
};

struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  UniqueFd in;   // our write end of its standard input (when piped)
  UniqueFd out;  // our read end of its standard output
  UniqueFd err;  // our read end of its standard error
};

// Starts the child; the operating system's error text when it cannot start.
Result<SpawnedChild> spawn_child(const ChildSpec& spec);

// The app's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// Exit code (0-255) and whether a signal ended the process, from a wait status.
struct ExitFacts {
  int code = 0;
  bool signalled = false;
};
ExitFacts exit_facts(int wstatus);

// The null-terminated array of pointers into `texts` that exec and
// posix_spawn take; valid while `texts` is unchanged.
std::vector<char*> exec_pointers(std::vector<std::string>& texts);

}  // namespace velmora
