// A terminal's most recent output, bounded: a ring of at most `capacity`
// bytes behind its own lock, so the output pump appends a chunk in time of
// the chunk's size however full it is, and a snapshot copies it out once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "util/thread_annotations.h"

namespace velmora {

inline constexpr std::size_t kBacklogBytes = 1048576;
inline constexpr std::size_t kBacklogInitialBytes = 65536;

class TermBacklog {
 public:
  explicit TermBacklog(std::size_t capacity = kBacklogBytes);

  // Appends the bytes; beyond the capacity the oldest bytes give way.
  void append(std::string_view bytes);

  // The kept bytes, oldest first.
  std::string snapshot() const;

 private:
  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::string ring_ GUARDED_BY(mu_);  // grows to the capacity, then wraps
  std::size_t head_ GUARDED_BY(mu_) = 0;  // once full: where the oldest byte is
};

}  // namespace velmora
