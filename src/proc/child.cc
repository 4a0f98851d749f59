#include "proc/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace velmora {

void OwnedChildren::remove(pid_t pid) {
  const auto it = pids.find(pid);
  if (it == pids.end()) return;
  if (--it->second == 0) pids.erase(it);
}

OwnedChildren& owned_children() {
  static OwnedChildren* const owned = new OwnedChildren;  // outlives every handle
  return *owned;
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd pidfd, std::string tag, Listed listed)
    : pid_(pid), pidfd_(std::move(pidfd)), tag_(std::move(tag)) {
  if (listed == Listed::kAlready) return;
  OwnedChildren& owned = owned_children();
  std::lock_guard<std::mutex> lock(owned.mu);
  owned.add(pid_);
}

ChildProcess::~ChildProcess() {
  std::lock_guard<std::mutex> lock(mu_);
  (void)try_wait_locked();
  if (status_) return;  // reaped, and taken off the register then
  // Still running: no longer anyone's to wait for, so the orphan reaper
  // takes its zombie once it ends.
  OwnedChildren& owned = owned_children();
  std::lock_guard<std::mutex> owned_lock(owned.mu);
  owned.remove(pid_);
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
  OwnedChildren& owned = owned_children();
  std::lock_guard<std::mutex> owned_lock(owned.mu);
  owned.remove(pid_);
  return status_;
}

std::optional<int> ChildProcess::try_wait() {
  std::lock_guard<std::mutex> lock(mu_);
  return try_wait_locked();
}

std::optional<int> ChildProcess::wait_for(std::chrono::milliseconds limit) {
  const bool forever = limit.count() < 0;
  const auto until = std::chrono::steady_clock::now() + (forever ? std::chrono::milliseconds(0) : limit);
  for (;;) {
    if (std::optional<int> s = try_wait()) return s;
    int timeout = -1;
    if (!forever) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      timeout = static_cast<int>(std::min<int64_t>(left.count() + 1, 60'000));
    }
    // The pidfd turns readable when the child ends; the poll holds no lock,
    // and the descriptor lives as long as this handle.
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r < 0 && errno != EINTR) return try_wait();
  }
}

std::optional<int> ChildProcess::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return status_;
}

bool ChildProcess::signal(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_ || !pidfd_.valid()) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) == 0;
}

bool ChildProcess::signal_group(int sig) {
  std::lock_guard<std::mutex> lock(mu_);
  if (status_) return false;
  // Until the leader is reaped its group id stays reserved, so the group
  // signal reaches only what it started, never a stranger.
  return ::killpg(pid_, sig) == 0;
}

ExitFacts exit_facts(int wstatus) {
  ExitFacts f;
  if (WIFEXITED(wstatus)) f.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) f.signalled = true;
  return f;
}

uint32_t exit_number(int wstatus) {
  if (WIFSIGNALED(wstatus)) return 128u + static_cast<uint32_t>(WTERMSIG(wstatus));
  return static_cast<uint32_t>(WEXITSTATUS(wstatus));
}

}  // namespace velmora
