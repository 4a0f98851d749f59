/*
 * Collects bytes by plain appending until the string reaches the capacity, then overwrites it in
 * place from head_, where snapshot later splits it to put the bytes back in order.
 */
#include "pty/backlog.h"

#include <algorithm>

namespace velmora {

TermBacklog::TermBacklog(std::size_t capacity) : capacity_(capacity) {
  ring_.reserve(std::min(capacity_, kBacklogInitialBytes));
}

void TermBacklog::append(std::string_view bytes) {
  if (capacity_ == 0) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (bytes.size() >= capacity_) {
    ring_.assign(bytes.substr(bytes.size() - capacity_));
    head_ = 0;
    return;
  }
  if (ring_.size() < capacity_) {
    const std::size_t room = capacity_ - ring_.size();
    const std::size_t now = std::min(room, bytes.size());
    ring_.append(bytes.substr(0, now));
    bytes.remove_prefix(now);
    if (bytes.empty()) return;
    head_ = 0;
  }
  // Full: overwrite from the oldest byte on, wrapping at the end.
  while (!bytes.empty()) {
    // With capacity 8, head_ at 6 and 5 bytes left, 2 go to 6 and 7, head_ wraps to 0, and the
    // other 3 leave it at 3.
    const std::size_t n = std::min(bytes.size(), capacity_ - head_);
    ring_.replace(head_, n, bytes.substr(0, n));
    head_ = (head_ + n) % capacity_;
    bytes.remove_prefix(n);
  }
}

std::string TermBacklog::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (ring_.size() < capacity_ || head_ == 0) return ring_;
  std::string out;
  out.reserve(ring_.size());
  out.append(ring_, head_, std::string::npos);
  out.append(ring_, 0, head_);
  return out;
}

}  // namespace velmora
