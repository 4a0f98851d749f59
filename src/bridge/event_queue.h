// The frames waiting for one WebSocket client of the UI bridge: bounded, in
// emit order, with the session-list snapshot "rozid://state" kept only in its
// newest form while it waits. Not locked itself: the client's lock guards it.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace velmora {

// Frames one client may have waiting before it counts as gone.
inline constexpr std::size_t kClientQueueFrames = 1024;
// The event whose newest payload replaces every older one still waiting.
inline constexpr char kStateEventName[] = "rozid://state";

// One text frame {"event":…,"payload":…}, shared by every client it goes to.
struct EventFrame {
  std::shared_ptr<const std::string> text;
  bool coalesce = false;  // a "rozid://state" frame
};

class EventQueue {
 public:
  explicit EventQueue(std::size_t limit = kClientQueueFrames) : limit_(limit) {}

  // Appends the frame; a waiting state frame is removed first, so the newest
  // one goes out after everything emitted before it. False when the queue
  // already holds `limit` frames (the frame is not added).
  bool push(EventFrame frame);

  // The oldest frame, removed; none when empty.
  std::optional<EventFrame> pop();

  std::size_t size() const { return frames_.size(); }

 private:
  const std::size_t limit_;
  std::deque<EventFrame> frames_;
};

}  // namespace velmora
