// Running a program to its end: spawn_process (proc/spawn.h) plus the input
// bytes fed in, both outputs collected at once and a time limit after which
// the child and its process group are killed. `run_command` and `run_git`
// are its users for outside programs (git, gh, the login shell); console
// typing and the connection test call `run_to_end` directly. Called from
// blocking workers, never the event loop.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "proc/spawn.h"
#include "util/result.h"

namespace velmora {

struct RunResult {
  enum class End { kExited, kTimedOut, kStartFailed, kWaitFailed };
  End end = End::kExited;
  int wstatus = 0;        // kExited
  std::string error;      // kStartFailed, kWaitFailed: the system's text
  std::string out, err;   // what the piped outputs carried
};

// Starts `spec` and runs it to its end. A non-empty `input` is written to its
// standard input (a socket, so a child that stops reading costs no SIGPIPE),
// which is then closed; with no input the child's input is as `spec` says.
// Outputs set to pipes are collected whole. Past `limit` the child, its
// group and every process carrying its tree mark are killed, the child
// reaped (kTimedOut, outputs dropped). When the child has ended but something
// it started keeps a pipe open, the wait for the pipe ends at the limit too:
// the same are killed and what came is kept.
// Blocks the calling thread; takes no locks.
RunResult run_to_end(SpawnSpec spec, std::string_view input, std::chrono::milliseconds limit);

// Runs `program` (looked up through PATH) with `args` in folder `cwd`; returns
// its standard output (lossy UTF-8, untrimmed) or one error text for the user
// (of kind kTimedOut when the child outlived `limit_secs` and was killed).
// Blocks the calling thread for at most about `limit_secs`; takes no locks.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs);

struct RunOptions {
  // Starts the child as the leader of a session of its own, with no
  // controlling terminal. An interactive shell started from an app that was
  // itself started from a terminal would otherwise find that terminal, see
  // that it is not the foreground job and stop itself (SIGTTIN/SIGTTOU)
  // until the time limit kills it.
  bool own_session = false;
  // The environment as inherited, PATH included, without waiting for the
  // start's repair of PATH (proc/search_path.h): only the repair's own login
  // shell, which that repair waits for, runs so. The program must then be a
  // path, not a bare name.
  bool inherited_path = false;
};

// As above, with the options.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs, const RunOptions& options);

// Runs git with colour and path quoting off in front of `args`, in `cwd`, with
// a 15-second limit; returns as run_command. Blocks the calling thread.
Result<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args);

}  // namespace velmora
