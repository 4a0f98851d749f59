/*
 * Starts child processes with their output going to files, waits for them with a time limit, and
 * kills them together with their descendants in the same process group. run_process() ties these
 * together for one command: spawn, wait, kill if late, then read the files back. Longer-lived
 * children use spawn_process() directly, and their owner must later reap them through
 * wait_process() or kill_process().
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace velmora {

Spawned spawn_process(const std::vector<std::string>& argv, const EnvMap& env, const std::string& cwd,
                      const std::string& out_path, const std::string& err_path,
                      const std::string& stdin_path, int* stdin_fd) {
  Spawned s;
  s.out_path = out_path;
  s.err_path = err_path;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  // Pointers are taken only after env_strings is full, since growing the vector would move the
  // strings they point into.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& a : argv_copy) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  int pipe_fds[2] = {-1, -1};
  // The word "pipe" is a request for a pipe, not a file name.
  if (stdin_path == "pipe") {
    // Close-on-exec keeps the child from holding its own write end, which would hide the end of
    // input from it. The copy made on descriptor 0 does not carry the flag and survives.
    if (::pipe2(pipe_fds, O_CLOEXEC) == 0) {
      posix_spawn_file_actions_adddup2(&fa, pipe_fds[0], 0);
    }
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, stdin_path.c_str(), O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 1, out_path.empty() ? "/dev/null" : out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err_path.empty() ? "/dev/null" : err_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order added, so relative redirect paths are resolved before the folder
  // changes.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group with its own pid as the id; kill_process()
  // relies on this.
  posix_spawnattr_setpgroup(&attr, 0);

  // Look the program up on the child's PATH, not ours.
  std::string program = argv[0];
  if (program.find('/') == std::string::npos) {
    const auto it = env.find("PATH");
    std::stringstream path(it == env.end() ? "/usr/bin:/bin" : it->second);
    std::string dir;
    while (std::getline(path, dir, ':')) {
      const std::string candidate = dir + "/" + program;
      if (::access(candidate.c_str(), X_OK) == 0) {
        program = candidate;
        break;
      }
    }
  }
  // posix_spawn returns an error number directly, and any failure is reported to the caller as pid
  // -1.
  if (::posix_spawn(&s.pid, program.c_str(), &fa, &attr, args.data(), envp.data()) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (pipe_fds[0] >= 0) {
    ::close(pipe_fds[0]);
    // The write end passes to the caller, who must close it to end the child's input. With no
    // taker it is closed here, so the child reads end of file.
    if (stdin_fd) {
      *stdin_fd = pipe_fds[1];
    } else {
      ::close(pipe_fds[1]);
    }
  }
  return s;
}

std::optional<int> wait_process(pid_t pid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137. Either way the
    // child is now reaped.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The pid is no child of ours or was already reaped, so no status is left to collect.
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void kill_process(pid_t pid) {
  // Passing 0 or -1 on to kill() would reach the caller's own group or every process it may
  // signal.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> process_argv(pid_t pid, std::size_t at_least, int timeout_ms) {
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> out;
    std::string arg;
    while (std::getline(in, arg, '\0')) out.push_back(arg);
    // Whatever was read last is returned at the deadline, so the result may hold fewer than
    // `at_least` arguments.
    if (out.size() >= at_least || std::chrono::steady_clock::now() >= deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

RunOutcome run_process(const std::vector<std::string>& argv, const EnvMap& env, const std::string& cwd,
                       const std::string& scratch_dir, int timeout_ms, const std::string& stdin_text) {
  // Numbers the scratch files, run1.out and then run2.out, so later runs do not overwrite earlier
  // ones in the same folder.
  static int counter = 0;
  const std::string tag = scratch_dir + "/run" + std::to_string(++counter);
  std::string in_path = "/dev/null";
  if (!stdin_text.empty()) {
    in_path = tag + ".in";
    std::ofstream(in_path, std::ios::binary) << stdin_text;
  }
  const Spawned s = spawn_process(argv, env, cwd, tag + ".out", tag + ".err", in_path);
  RunOutcome r;
  if (s.pid < 0) return r;
  const auto code = wait_process(s.pid, timeout_ms);
  // After a timeout the code is -1, but output written before the kill is still read below.
  if (!code) kill_process(s.pid);
  r.code = code.value_or(-1);
  r.out = slurp(s.out_path);
  r.err = slurp(s.err_path);
  return r;
}

// A small fixed environment, so the settings of whoever runs the tests do not reach the child.
EnvMap base_env(const std::string& home) {
  return {{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"HOME", home}, {"LANG", "C.UTF-8"}};
}

}  // namespace velmora
