#include "pty/output_ring.h"

#include <algorithm>

namespace velmora {

OutputRing::OutputRing(std::size_t capacity, std::size_t chunk)
    : capacity_(capacity), chunk_(chunk), bytes_(new char[capacity]) {}

void OutputRing::hand_over() {
  if (staged_ == 0) return;
  ready_ += staged_;
  staged_ = 0;
  has_output_.notify_one();
}

std::span<char> OutputRing::room(std::size_t max) {
  UniqueLock lock(mu_);
  if (ready_ + staged_ == capacity_) hand_over();
  has_room_.wait(lock.native(), [&]() REQUIRES(mu_) { return ready_ + staged_ < capacity_; });
  // Nothing unsent means no chunk is out with the sender: start over at the
  // front, so a read gets the whole ring rather than its tail.
  if (ready_ + staged_ == 0) start_ = 0;
  const std::size_t end = (start_ + ready_ + staged_) % capacity_;
  // Free space runs to the ring's end, or to the oldest unsent byte once the
  // unsent bytes wrap.
  const std::size_t limit = end < start_ ? start_ : capacity_;
  return {bytes_.get() + end, std::min(max, limit - end)};
}

void OutputRing::commit(std::size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  staged_ += n;
  if (staged_ >= chunk_) hand_over();
}

void OutputRing::flush() {
  std::lock_guard<std::mutex> lock(mu_);
  hand_over();
}

void OutputRing::close() {
  std::lock_guard<std::mutex> lock(mu_);
  hand_over();
  closed_ = true;
  has_output_.notify_one();
}

std::string_view OutputRing::pending(std::size_t max) {
  UniqueLock lock(mu_);
  has_output_.wait(lock.native(), [&]() REQUIRES(mu_) { return ready_ > 0 || closed_; });
  return {bytes_.get() + start_, std::min({max, ready_, capacity_ - start_})};
}

void OutputRing::consume(std::size_t n) {
  if (n == 0) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    start_ = (start_ + n) % capacity_;
    ready_ -= n;
  }
  has_room_.notify_one();
}

}  // namespace velmora
