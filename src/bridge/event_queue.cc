/*
 * Keeps one client's waiting frames in a deque, with at most one coalescing frame among them.
 */
#include "bridge/event_queue.h"

#include <algorithm>

namespace velmora {

bool EventQueue::push(EventFrame frame) {
  if (frame.coalesce) {
    auto old = std::find_if(frames_.begin(), frames_.end(), [](const EventFrame& f) { return f.coalesce; });
    if (old != frames_.end()) frames_.erase(old);
  }
  // Checked after the removal, so a full queue can still swap its state frame for a newer one.
  if (frames_.size() >= limit_) return false;
  frames_.push_back(std::move(frame));
  return true;
}

std::optional<EventFrame> EventQueue::pop() {
  if (frames_.empty()) return std::nullopt;
  EventFrame f = std::move(frames_.front());
  frames_.pop_front();
  return f;
}

}  // namespace velmora
