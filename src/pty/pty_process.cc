#include "pty/pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "util/fs.h"

namespace velmora {
namespace {

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return UniqueFd(static_cast<int>(fd));
#endif
  return UniqueFd();
}

PtyStart failure(PtyStage stage, int err) {
  PtyStart s;
  s.failed_at = stage;
  s.error = errno_text(err);
  return s;
}

}  // namespace

PtySize clamp_terminal_size(uint64_t cols, uint64_t rows) {
  PtySize s;
  s.rows = static_cast<uint16_t>(std::clamp<uint64_t>(rows, 5, 300));
  s.cols = static_cast<uint16_t>(std::clamp<uint64_t>(cols, 20, 500));
  return s;
}

Status PtyMaster::resize(PtySize size) const {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &ws) != 0) return Status::Err(errno_text(errno));
  return Status::Ok();
}

Result<UniqueFd> PtyMaster::duplicate() const {
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Result<UniqueFd>::Err(errno_text(errno));
  return Result<UniqueFd>::Ok(UniqueFd(fd));
}

Status PtyProcess::hangup() {
  std::lock_guard<std::mutex> lock(mu_);
  if (reaped_) return Status::Err(errno_text(ESRCH));
#ifdef SYS_pidfd_send_signal
  if (pidfd_.valid()) {
    if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGHUP, nullptr, 0) != 0) return Status::Err(errno_text(errno));
    return Status::Ok();
  }
#endif
  // Without a pidfd the pid is safe to signal only while it is not reaped,
  // which the lock and the flag make sure of.
  if (::kill(pid_, SIGHUP) != 0) return Status::Err(errno_text(errno));
  return Status::Ok();
}

std::optional<uint32_t> PtyProcess::wait() {
  // Wait without reaping first, so that hangup() never signals a pid that
  // the system may already have handed to another process.
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r != 0 && errno == EINTR);
  std::lock_guard<std::mutex> lock(mu_);
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  reaped_ = true;
  if (r != 0 || got != pid_) return std::nullopt;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return static_cast<uint32_t>(128 + WTERMSIG(status));
  return std::nullopt;
}

PtyStart start_in_pty(const PtyCommand& command) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) return failure(PtyStage::kOpen, errno);
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) return failure(PtyStage::kOpen, errno);
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) return failure(PtyStage::kOpen, errno);
  // Held open across the spawn, so the master never reads end before the
  // child has opened its side.
  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return failure(PtyStage::kOpen, errno);
  winsize ws{};
  ws.ws_row = command.size.rows;
  ws.ws_col = command.size.cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return failure(PtyStage::kOpen, errno);
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return failure(PtyStage::kOpen, errno);

  std::vector<std::string> argv_text;
  argv_text.reserve(command.args.size() + 1);
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = command.env;
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // The session comes first in the child, so opening the slave without
  // O_NOCTTY makes it the controlling terminal.
  posix_spawn_file_actions_addopen(&fa, 0, name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&fa, 0, 1);
  posix_spawn_file_actions_adddup2(&fa, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, command.cwd.c_str());
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int err = ::posix_spawn(&pid, command.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  slave.reset();
  if (err != 0) return failure(PtyStage::kStart, err);

  PtyStart s;
  s.master = std::make_shared<PtyMaster>(std::move(master));
  s.process = std::make_shared<PtyProcess>(pid, open_pidfd(pid));
  return s;
}

}  // namespace velmora
