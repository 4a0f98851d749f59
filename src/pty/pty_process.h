// Programs on pseudo-terminals, the Linux way: the master opened close-on-exec
// with posix_openpt, the program started by posix_spawn as the leader of a
// session of its own whose controlling terminal is the slave, its argument
// vector and environment built before the spawn. The started process is
// signalled through a pidfd (never a pid that may have been reused) and
// reaped only by its wait(), which the terminal's exit watcher calls.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {

struct PtySize {
  uint16_t rows = 24;
  uint16_t cols = 80;
};

// Rows held to 5..300 and columns to 20..500, both inclusive. Pure.
PtySize clamp_terminal_size(uint64_t cols, uint64_t rows);

// What to start: an absolute program path, the arguments after argv[0] (which
// is the program path), the working folder and the whole environment.
struct PtyCommand {
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // "NAME=value"
  PtySize size;
};

// The master side of one pseudo-terminal: its size. Non-blocking, so that
// writers can bound how long they wait.
class PtyMaster {
 public:
  explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  // TIOCSWINSZ with zero pixel sizes; the system's text on failure.
  Status resize(PtySize size) const;
  // A second, independent close-on-exec descriptor of the same master.
  Result<UniqueFd> duplicate() const;

 private:
  UniqueFd fd_;
};

// One started process.
class PtyProcess {
 public:
  PtyProcess(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends SIGHUP once; ESRCH's text once the process has been reaped. Any thread.
  Status hangup();

  // Blocks until the process ends and reaps it: its exit code (128 plus the
  // signal number for a process ended by a signal), none when waiting failed.
  // Call once, from one thread.
  std::optional<uint32_t> wait();

 private:
  const pid_t pid_;
  const UniqueFd pidfd_;  // -1 when the kernel offers none
  std::mutex mu_;
  bool reaped_ GUARDED_BY(mu_) = false;
};

// Where a start failed: opening the pseudo-terminal, or starting the program.
enum class PtyStage { kOpen, kStart };

struct PtyStart {
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<PtyProcess> process;
  // On failure (master and process null): where, and the system's text.
  PtyStage failed_at = PtyStage::kOpen;
  std::string error;
  bool ok() const { return process != nullptr; }
};

// Opens a pseudo-terminal of the command's size and starts the command on its
// slave side (standard input, output and error; every other descriptor
// closed; signal mask and dispositions reset). The parent's slave descriptor
// is closed before this returns, so the master reads end (EIO) once the
// process and everything it started have let go of the terminal.
PtyStart start_in_pty(const PtyCommand& command);

}  // namespace velmora
