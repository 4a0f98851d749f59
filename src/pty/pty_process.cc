/*
 * Opens a pseudo-terminal, gives it a size and non-blocking mode, and starts a program on its
 * slave side. start_in_pty takes these steps in order and returns at the first failure with the
 * stage and the error text, while the UniqueFd locals close what was opened. On success the master
 * moves into a shared PtyMaster, whose resize and duplicate act on that same terminal.
 */
#include "pty/pty_process.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "proc/spawn.h"
#include "util/fs.h"

namespace velmora {
namespace {

// The error number is passed by value, read before the caller's descriptors close, so closing them
// cannot overwrite it.
PtyStart failure(PtyStage stage, int err) {
  PtyStart s;
  s.failed_at = stage;
  s.error = errno_text(err);
  return s;
}

}  // namespace

PtySize clamp_terminal_size(uint64_t cols, uint64_t rows) {
  PtySize s;
  // Clamped at 64 bits before narrowing: 65546 rows become 300, where casting first would wrap to
  // 10.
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
  // The lowest free number from 3 up, so a duplicate never lands on standard input, output or
  // error.
  const int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return Result<UniqueFd>::Err(errno_text(errno));
  return Result<UniqueFd>::Ok(UniqueFd(fd));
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
  // Sized before the spawn, so the program's first size query already sees it.
  winsize ws{};
  ws.ws_row = command.size.rows;
  ws.ws_col = command.size.cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return failure(PtyStage::kOpen, errno);
  // Read first so the other flags survive; descriptors duplicated later share this mode.
  const int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) return failure(PtyStage::kOpen, errno);

  SpawnSpec spec;
  spec.argv.reserve(command.args.size() + 1);
  spec.argv.push_back(command.program);
  spec.argv.insert(spec.argv.end(), command.args.begin(), command.args.end());
  spec.env = command.env;
  spec.cwd = command.cwd;
  spec.terminal = name;
  Result<SpawnedChild> spawned = spawn_process(spec);
  slave.reset();
  if (!spawned) {
    PtyStart s;
    s.failed_at = PtyStage::kStart;
    s.error = spawned.error();
    return s;
  }

  PtyStart s;
  s.master = std::make_shared<PtyMaster>(std::move(master));
  s.process = std::move(spawned->process);
  return s;
}

}  // namespace velmora
