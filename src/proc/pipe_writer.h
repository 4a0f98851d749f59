// The write end of a child's input as a shared handle with a lock of its own.
// A writer blocked on a child that stopped reading holds only this handle's
// lock, never a registry's; close() never waits for it: it wakes the blocked
// writer, which gives up, and the descriptor is closed by whoever holds the
// handle last.
#pragma once

#include <atomic>
#include <mutex>
#include <string_view>

#include "util/result.h"
#include "util/thread_annotations.h"

namespace velmora {

class PipeWriter {
 public:
  // Takes ownership of `fd` and makes it non-blocking.
  explicit PipeWriter(int fd);
  ~PipeWriter();
  PipeWriter(const PipeWriter&) = delete;
  PipeWriter& operator=(const PipeWriter&) = delete;

  enum class Outcome { kWritten, kClosed, kFailed };
  struct WriteResult {
    Outcome outcome = Outcome::kWritten;
    int err = 0;  // errno when failed
  };

  // Writes every byte of `a` and then `b`, as one unit: writers of this
  // handle go one at a time. Blocks while the pipe is full, until the bytes
  // are written, the handle is closed (kClosed) or a write fails (kFailed,
  // EPIPE when the child has gone).
  WriteResult write_all(std::string_view a, std::string_view b = {});

  // Closes the handle at once, waking a blocked writer. Idempotent; never
  // blocks on a writer.
  void close();
  bool closed() const { return closed_.load(); }

 private:
  void close_fd_locked() REQUIRES(write_mu_);

  std::mutex write_mu_;
  int fd_ GUARDED_BY(write_mu_);
  int wake_fd_;  // an eventfd, readable once closed
  std::atomic<bool> closed_{false};
};

}  // namespace velmora
