// A single-use channel that carries one value from a sender to a receiver: the
// reply channel of a held request. The sender sits in Core's waiters; the
// receiver belongs to the hold that waits for the user's decision.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "util/thread_annotations.h"

namespace velmora {

namespace oneshot_internal {
template <typename T>
struct State {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value GUARDED_BY(mu);
  bool sender_open GUARDED_BY(mu) = true;  // false once sent or dropped
  bool receiver_open GUARDED_BY(mu) = true;
  // Run once, outside mu, when the value arrives or the sender goes; lets an
  // asynchronous hold wake its task instead of blocking a thread.
  std::function<void()> on_ready GUARDED_BY(mu);
};

// Requires: st.mu held. Takes the readiness callback out so it runs after unlock.
template <typename T>
std::function<void()> take_ready_locked(State<T>& st) REQUIRES(st.mu) {
  return std::exchange(st.on_ready, nullptr);
}
}  // namespace oneshot_internal

// How a wait on the receiving end ended.
enum class OneShotOutcome {
  kDecided,   // the value arrived
  kClosed,    // the sender was dropped without sending (or the value was already taken)
  kTimedOut,  // the deadline passed; the channel stays usable
};

template <typename T>
struct OneShotWait {
  OneShotOutcome outcome = OneShotOutcome::kClosed;
  std::optional<T> value;  // present exactly when outcome is kDecided
};

// The sending end. Dropping it without sending wakes the receiver as closed.
// Any thread; never blocks.
template <typename T>
class OneShotSender {
 public:
  OneShotSender() = default;
  explicit OneShotSender(std::shared_ptr<oneshot_internal::State<T>> st) : st_(std::move(st)) {}
  OneShotSender(OneShotSender&& o) noexcept : st_(std::move(o.st_)) {}
  OneShotSender& operator=(OneShotSender&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Delivers the value and spends the sender; false when the receiver is gone
  // or the sender was already spent.
  bool send(T value) {
    auto st = std::move(st_);
    if (!st) return false;
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->sender_open = false;
      if (!st->receiver_open) {
        st->cv.notify_all();
        return false;
      }
      st->value.emplace(std::move(value));
      st->cv.notify_all();
      ready = oneshot_internal::take_ready_locked(*st);
    }
    if (ready) ready();
    return true;
  }

  // True when the receiving end has been dropped (or this sender is spent).
  bool receiver_closed() const {
    if (!st_) return true;
    std::lock_guard<std::mutex> lock(st_->mu);
    return !st_->receiver_open;
  }

 private:
  void close() {
    auto st = std::move(st_);
    if (!st) return;
    std::function<void()> ready;
    {
      std::lock_guard<std::mutex> lock(st->mu);
      st->sender_open = false;
      st->cv.notify_all();
      ready = oneshot_internal::take_ready_locked(*st);
    }
    if (ready) ready();
  }

  std::shared_ptr<oneshot_internal::State<T>> st_;
};

// The receiving end. Dropping it makes every later send fail.
template <typename T>
class OneShotReceiver {
 public:
  OneShotReceiver() = default;
  explicit OneShotReceiver(std::shared_ptr<oneshot_internal::State<T>> st) : st_(std::move(st)) {}
  OneShotReceiver(OneShotReceiver&& o) noexcept : st_(std::move(o.st_)) {}
  OneShotReceiver& operator=(OneShotReceiver&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  // Blocks until the value arrives, the sender is dropped or the deadline
  // (steady clock) passes. Any thread; takes no lock of Core.
  OneShotWait<T> wait_until(std::chrono::steady_clock::time_point deadline) {
    if (!st_) return {};
    UniqueLock lock(st_->mu);
    bool ready = st_->cv.wait_until(lock.native(), deadline,
                                    [&]() REQUIRES(st_->mu) { return st_->value || !st_->sender_open; });
    return take_locked(ready);
  }

  // Waits at most `limit`.
  template <typename Rep, typename Period>
  OneShotWait<T> wait_for(std::chrono::duration<Rep, Period> limit) {
    return wait_until(std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
  }

  // Blocks until the value arrives or the sender is dropped; never times out.
  OneShotWait<T> wait() {
    if (!st_) return {};
    UniqueLock lock(st_->mu);
    st_->cv.wait(lock.native(), [&]() REQUIRES(st_->mu) { return st_->value || !st_->sender_open; });
    return take_locked(true);
  }

  // Non-blocking look: kDecided with the value, kClosed when the sender is
  // gone, kTimedOut when nothing is ready yet.
  OneShotWait<T> poll() {
    if (!st_) return {};
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->value && st_->sender_open) return {OneShotOutcome::kTimedOut, std::nullopt};
    return take_locked(true);
  }

  // Registers `fn` to run once (on the sending thread, no lock held) when the
  // value arrives or the sender is dropped; runs it at once on this thread
  // when that already happened. Replaces an earlier callback.
  void on_ready(std::function<void()> fn) {
    if (!st_) {
      if (fn) fn();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(st_->mu);
      if (!st_->value && st_->sender_open) {
        st_->on_ready = std::move(fn);
        return;
      }
    }
    if (fn) fn();
  }

  // Closes the receiving end and, in the same step, takes a value that was
  // sent but not yet received. Whoever ends a hold uses it, so a send either
  // lands here (and counts) or fails afterwards: never both, never lost.
  std::optional<T> close_and_take() {
    auto st = std::move(st_);
    if (!st) return std::nullopt;
    std::lock_guard<std::mutex> lock(st->mu);
    st->receiver_open = false;
    st->on_ready = nullptr;
    std::optional<T> v = std::move(st->value);
    st->value.reset();
    return v;
  }

  // Drops the receiving end early; later sends fail.
  void close() { (void)close_and_take(); }

 private:
  // Requires: st_->mu held.
  OneShotWait<T> take_locked(bool ready) REQUIRES(st_->mu) {
    if (!ready) return {OneShotOutcome::kTimedOut, std::nullopt};
    if (st_->value) {
      OneShotWait<T> w{OneShotOutcome::kDecided, std::move(st_->value)};
      st_->value.reset();
      return w;
    }
    return {OneShotOutcome::kClosed, std::nullopt};
  }

  std::shared_ptr<oneshot_internal::State<T>> st_;
};

// A fresh channel: the sender for Core's waiters, the receiver for the hold.
template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<oneshot_internal::State<T>>();
  return {OneShotSender<T>(st), OneShotReceiver<T>(st)};
}

}  // namespace velmora
