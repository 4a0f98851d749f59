// Measures how long the session watcher holds the sessions lock, so the
// benchmark can show the longest hold of a round. A lock taken through
// `MeteredLock` reports its hold time when released.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "util/thread_annotations.h"

namespace velmora {

// The longest hold seen since the last reset. Used from the watcher's thread only.
class HoldMeter {
 public:
  void note(std::chrono::nanoseconds held) { longest_ = std::max(longest_, held); }
  std::chrono::nanoseconds longest() const { return longest_; }
  void reset() { longest_ = std::chrono::nanoseconds::zero(); }

 private:
  std::chrono::nanoseconds longest_{0};
};

// A lock_guard that tells `meter` (when given) how long it held the mutex.
class SCOPED_CAPABILITY MeteredLock {
 public:
  MeteredLock(std::mutex& mu, HoldMeter* meter) ACQUIRE(mu)
      : lock_(mu), meter_(meter), start_(std::chrono::steady_clock::now()) {}
  ~MeteredLock() RELEASE() {
    if (meter_) meter_->note(std::chrono::steady_clock::now() - start_);
  }
  MeteredLock(const MeteredLock&) = delete;
  MeteredLock& operator=(const MeteredLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  HoldMeter* meter_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace velmora
