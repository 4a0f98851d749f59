#include "proc/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/fs.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace velmora {
namespace {

int pidfd_open_raw(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// A close-on-exec pipe whose ends both lie above 0-2, so the child's own
// redirections can never overwrite one before it is copied.
bool open_pipe(UniqueFd& read_end, UniqueFd& write_end, int& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i] <= 2) {
      const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
      ::close(fds[i]);
      fds[i] = moved;
    }
  }
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  if (!read_end.valid() || !write_end.valid()) {
    err = errno;
    return false;
  }
  return true;
}

}  // namespace

std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}


ChildProcess::~ChildProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  (void)try_wait_locked();
}

std::optional<int> ChildProcess::try_wait_locked() {
  if (status_) return status_;
  if (!pidfd_.valid()) return std::nullopt;
  siginfo_t info{};
  if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info, WEXITED | WNOHANG) != 0) {
    return std::nullopt;
  }
  if (info.si_pid == 0) return std::nullopt;  // still running
  int wstatus = 0;
  if (info.si_code == CLD_EXITED) {
    wstatus = (info.si_status & 0xff) << 8;
  } else {
    wstatus = info.si_status & 0x7f;  // killed or dumped: the signal number
  }
  status_ = wstatus;
  pidfd_.reset();
  return status_;
}

std::optional<int> ChildProcess::try_wait() {
  std::lock_guard<std::mutex> lock(mu_);
  return try_wait_locked();
}

std::optional<int> ChildProcess::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

bool ChildProcess::signal(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_ || !pidfd_.valid()) return false;
  // Through the pidfd: it names this child and no later holder of its pid.
  const bool sent = ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
  // Until it is reaped its group id stays reserved, so the group signal
  // reaches only what it started (tools, servers), never a stranger.
  (void)::killpg(pid_, sig);
  return sent;
}

ExitFacts exit_facts(int wstatus) {
  ExitFacts f;
  if (WIFEXITED(wstatus)) f.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) f.signalled = true;
  return f;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

Result<SpawnedChild> spawn_child(const ChildSpec& spec) {
  if (spec.argv.empty()) return Result<SpawnedChild>::Err(errno_text(EINVAL));
  SpawnedChild out;
  UniqueFd child_in, child_out, child_err;
  int err = 0;
  if (spec.in == ChildStream::kPipe && !open_pipe(child_in, out.in, err)) return Result<SpawnedChild>::Err(errno_text(err));
  if (spec.out == ChildStream::kPipe && !open_pipe(out.out, child_out, err)) return Result<SpawnedChild>::Err(errno_text(err));
  if (spec.err == ChildStream::kPipe && !open_pipe(out.err, child_err, err)) return Result<SpawnedChild>::Err(errno_text(err));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const auto wire = [&](ChildStream how, UniqueFd& ours, int target, int flags) {
    if (how == ChildStream::kPipe) {
      posix_spawn_file_actions_adddup2(&actions, ours.get(), target);
    } else {
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
    }
  };
  wire(spec.in, child_in, STDIN_FILENO, O_RDONLY);
  wire(spec.out, child_out, STDOUT_FILENO, O_WRONLY);
  wire(spec.err, child_err, STDERR_FILENO, O_WRONLY);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // A group of its own keeps the terminal's Ctrl-C away from it and lets one
  // signal reach what it starts; the mask and SIGPIPE go back to defaults,
  // since the app's own choices are no business of the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv_texts = spec.argv;
  std::vector<std::string> env_texts = spec.env;
  std::vector<char*> argv = exec_pointers(argv_texts);
  std::vector<char*> envp = exec_pointers(env_texts);
  pid_t pid = -1;
  const int spawn_err = ::posix_spawn(&pid, spec.argv[0].c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_err != 0) return Result<SpawnedChild>::Err(errno_text(spawn_err));

  // The child is not reaped until we wait, so its pid cannot be reused before
  // the pidfd is opened.
  UniqueFd pidfd(pidfd_open_raw(pid));
  if (!pidfd.valid()) {
    const int e = errno;
    ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return Result<SpawnedChild>::Err(errno_text(e));
  }
  ::fcntl(pidfd.get(), F_SETFD, FD_CLOEXEC);
  out.process = std::make_shared<ChildProcess>(pid, std::move(pidfd));
  return Result<SpawnedChild>::Ok(std::move(out));
}

}  // namespace velmora
