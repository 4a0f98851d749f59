// An unbounded channel of empty messages that wakes a long-lived loop: the
// state listener of the phone relay loop, and the wake-ups of the cost and
// relay loops. Senders never block; each message ends one wait.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>

namespace velmora {

namespace wake_internal {
struct State;
}  // namespace wake_internal

// How a wait on the receiving end ended.
enum class WakeOutcome {
  kWoken,     // exactly one message was taken
  kTimedOut,  // the deadline passed with no message
  kClosed,    // no message is left and every sender is gone
};

// A sending end. Dropping the last sender closes the channel once the
// messages already sent have been taken.
class WakeSender {
 public:
  WakeSender() = default;
  explicit WakeSender(std::shared_ptr<wake_internal::State> st);
  WakeSender(WakeSender&& o) noexcept;
  WakeSender& operator=(WakeSender&& o) noexcept;
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;
  ~WakeSender();

  // Queues one message; false when the receiver is gone. Any thread, never blocks.
  bool send() const;

  // Another sender on the same channel.
  WakeSender clone() const;

 private:
  void release();
  std::shared_ptr<wake_internal::State> st_;
};

// The receiving end, owned by the loop it wakes.
class WakeReceiver {
 public:
  WakeReceiver() = default;
  explicit WakeReceiver(std::shared_ptr<wake_internal::State> st);
  WakeReceiver(WakeReceiver&& o) noexcept;
  WakeReceiver& operator=(WakeReceiver&& o) noexcept;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // Takes one message, waiting until the deadline (steady clock) at most.
  WakeOutcome wait_until(std::chrono::steady_clock::time_point deadline);

  // Takes one message, waiting as long as it takes.
  WakeOutcome wait();

  // Takes one message if one is queued; never blocks.
  bool try_take();

  // Messages sent and not yet taken.
  uint64_t pending() const;

 private:
  void release();
  std::shared_ptr<wake_internal::State> st_;
};

// A fresh channel with one sender.
std::pair<WakeSender, WakeReceiver> make_wake_channel();

}  // namespace velmora
