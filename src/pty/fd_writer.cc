#include "pty/fd_writer.h"

#include <errno.h>
#include <unistd.h>

#include "util/fs.h"

namespace velmora {

FdWriter::~FdWriter() { close(); }

Status FdWriter::write_all(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return Status::Err(errno_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Err(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

void FdWriter::close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace velmora
