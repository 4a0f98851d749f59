/*
 * Writes whole buffers to a descriptor it owns, one caller at a time; with a limit set, a full
 * descriptor is polled until it takes more or the time runs out.
 */
#include "pty/fd_writer.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "util/fs.h"

namespace velmora {

FdWriter::~FdWriter() { close(); }

Status FdWriter::write_all(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return Status::Err(errno_text(EBADF));
  using Steady = std::chrono::steady_clock;
  // Fixed once for the whole call, so a slow trickle cannot stretch it: of 1000 ms with 700 gone,
  // the next poll gets at most 300.
  const auto deadline = Steady::now() + std::chrono::milliseconds(limit_ms_ >= 0 ? limit_ms_ : 0);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && limit_ms_ >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
        if (left <= 0) return Status::Err(stalled_text_);
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left)) == 0) return Status::Err(stalled_text_);
        continue;
      }
      return Status::Err(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

std::shared_ptr<FdWriter> FdWriter::bounded(int fd, int64_t limit_ms, std::string stalled_text) {
  auto w = std::make_shared<FdWriter>(fd);
  w->limit_ms_ = limit_ms;
  w->stalled_text_ = std::move(stalled_text);
  return w;
}

// Shares the lock with write_all, so it waits for a write in progress and the descriptor never
// closes in the middle of one.
void FdWriter::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velmora
