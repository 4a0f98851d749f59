// The input side of one pseudo-terminal as a shared, owned handle. The
// terminal registry keeps a shared_ptr to it; a writer copies the pointer out
// under the registry lock and writes after releasing it, so a program that
// stopped reading can stall only its own writer, never the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/result.h"
#include "util/thread_annotations.h"

namespace velmora {

class FdWriter {
 public:
  // Takes ownership of `fd` (closed on destruction); -1 makes a closed writer.
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter();
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  // Writes every byte, retrying on EINTR; the system's text on failure.
  // Serialises writers of this handle with its own lock; takes no other lock.
  Status write_all(std::string_view bytes);

  // A writer that waits at most `limit_ms` in all for the other side to take
  // the bytes of one write_all: the descriptor is non-blocking (the caller
  // made it so), and a write that cannot finish in time fails with
  // `stalled_text`. Bytes already taken stay written.
  static std::shared_ptr<FdWriter> bounded(int fd, int64_t limit_ms, std::string stalled_text);

  // Closes the descriptor; later writes fail. Idempotent.
  void close();

 private:
  std::mutex mu_;
  int fd_ GUARDED_BY(mu_);
  int64_t limit_ms_ = -1;  // -1: blocking writes
  std::string stalled_text_;
};

}  // namespace velmora
