#include "proc/pipe_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace velmora {

namespace {

// A write to a child that has gone must answer EPIPE, never end the app; the
// app ignores SIGPIPE at start, and so does every process that writes to a
// child through this handle (tests, tools).
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

PipeWriter::PipeWriter(int fd) : fd_(fd), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  ignore_sigpipe_once();
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

PipeWriter::~PipeWriter() {
  {
    std::lock_guard<std::mutex> lock(write_mu_);
    close_fd_locked();
  }
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PipeWriter::close_fd_locked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

PipeWriter::WriteResult PipeWriter::write_all(std::string_view a, std::string_view b) {
  std::lock_guard<std::mutex> lock(write_mu_);
  if (closed_.load() || fd_ < 0) {
    close_fd_locked();
    return {Outcome::kClosed, 0};
  }
  for (std::string_view part : {a, b}) {
    while (!part.empty()) {
      const ssize_t n = ::write(fd_, part.data(), part.size());
      if (n >= 0) {
        part.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return {Outcome::kFailed, errno};
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
      const int ready = ::poll(fds, wake_fd_ >= 0 ? 2 : 1, -1);
      if (ready < 0 && errno != EINTR) return {Outcome::kFailed, errno};
      if (closed_.load()) {
        close_fd_locked();
        return {Outcome::kClosed, 0};
      }
    }
  }
  return {Outcome::kWritten, 0};
}

void PipeWriter::close() {
  if (closed_.exchange(true)) return;
  if (wake_fd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(wake_fd_, &one, sizeof one);
  }
  // A writer in progress closes the descriptor on its way out.
  if (write_mu_.try_lock()) {
    close_fd_locked();
    write_mu_.unlock();
  }
}

}  // namespace velmora
