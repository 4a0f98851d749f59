// The runner for outside programs (git, gh, the login shell): one child per
// call, no input, both outputs collected, killed with its whole process group
// once it outlives its limit. Called from blocking workers, never the event loop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace velmora {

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
};

// As above, with the options.
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs, const RunOptions& options);

// Runs git with colour and path quoting off in front of `args`, in `cwd`, with
// a 15-second limit; returns as run_command. Blocks the calling thread.
Result<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args);

}  // namespace velmora
