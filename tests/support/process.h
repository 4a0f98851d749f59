// Child processes for integration tests: the built velmora, the real agent
// CLIs and the model stand-in, each with an explicit environment and its
// output captured to files.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora {

using EnvMap = std::map<std::string, std::string>;

struct Spawned {
  pid_t pid = -1;
  std::string out_path;  // stdout, when captured
  std::string err_path;  // stderr, when captured
};

// Starts argv[0] (looked up on the child's PATH) with exactly `env`, in `cwd`.
// stdin from `stdin_path` (or /dev/null; "pipe" keeps a pipe open whose
// write end is returned in `stdin_fd`); stdout/stderr to the given files.
Spawned spawn_process(const std::vector<std::string>& argv, const EnvMap& env, const std::string& cwd,
                      const std::string& out_path, const std::string& err_path,
                      const std::string& stdin_path = "/dev/null", int* stdin_fd = nullptr);

// Waits up to `timeout_ms`; the exit code, 128+signal, or none on time-out.
std::optional<int> wait_process(pid_t pid, int timeout_ms);

// SIGKILLs the child's process group and reaps it.
void kill_process(pid_t pid);

// Runs to completion (killed after `timeout_ms`): exit code and stdout/stderr.
struct RunOutcome {
  int code = -1;
  std::string out;
  std::string err;
};
RunOutcome run_process(const std::vector<std::string>& argv, const EnvMap& env, const std::string& cwd,
                       const std::string& scratch_dir, int timeout_ms = 30000,
                       const std::string& stdin_text = "");

// The whole file, or "".
std::string slurp(const std::string& path);

// A running process's argument vector from /proc. A process in the middle of
// an exec (a spawn's own, or a script's interpreter taking over) shows an
// empty or short command line for a moment, so this reads again until it
// holds at least `at_least` arguments or `timeout_ms` pass; the last read is
// returned either way.
std::vector<std::string> process_argv(pid_t pid, std::size_t at_least, int timeout_ms = 5000);

// The basic environment for children: PATH, HOME, LANG.
EnvMap base_env(const std::string& home);

}  // namespace velmora
