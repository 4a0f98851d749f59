// Programs on pseudo-terminals, the Linux way: the master opened close-on-exec
// with posix_openpt, the program started by spawn_process (proc/spawn.h) as
// the leader of a session of its own whose controlling terminal is the slave.
// The started process is a ChildProcess: signalled through its pidfd (never a
// pid that may have been reused) and reaped by the terminal's exit watcher.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proc/child.h"
#include "util/result.h"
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

// Where a start failed: opening the pseudo-terminal, or starting the program.
enum class PtyStage { kOpen, kStart };

struct PtyStart {
  std::shared_ptr<PtyMaster> master;
  std::shared_ptr<ChildProcess> process;
  // On failure (master and process null): where, and the system's text.
  PtyStage failed_at = PtyStage::kOpen;
  std::string error;
  bool ok() const { return process != nullptr; }
};

// Opens a pseudo-terminal of the command's size and starts the command on its
// slave side (standard input, output and error; every other descriptor
// closed; signal mask and dispositions reset; the tree mark set). The parent's slave descriptor
// is closed before this returns, so the master reads end (EIO) once the
// process and everything it started have let go of the terminal.
PtyStart start_in_pty(const PtyCommand& command);

}  // namespace velmora
