/*
 * Counts wake-ups under one mutex and parks the receiver on a condition variable until a count or
 * the loss of the last sender lets it go on. Both ends share one State through shared_ptr, so it
 * outlives whichever end goes first. Senders raise the pending count, and the receiver lowers it
 * by one per successful take.
 */
#include "core/wake_channel.h"

#include <condition_variable>
#include <mutex>

#include "util/thread_annotations.h"

namespace velmora {
namespace wake_internal {

struct State {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t pending GUARDED_BY(mu) = 0;
  uint64_t senders GUARDED_BY(mu) = 0;
  bool receiver_open GUARDED_BY(mu) = true;
};

}  // namespace wake_internal

using wake_internal::State;

WakeSender::WakeSender(std::shared_ptr<State> st) : st_(std::move(st)) {
  if (!st_) return;
  std::lock_guard<std::mutex> lock(st_->mu);
  ++st_->senders;
}

// The sender count stays as it is: the moved-from end holds null, so its destructor subtracts
// nothing.
WakeSender::WakeSender(WakeSender&& o) noexcept : st_(std::move(o.st_)) {}

WakeSender& WakeSender::operator=(WakeSender&& o) noexcept {
  if (this != &o) {
    release();
    st_ = std::move(o.st_);
  }
  return *this;
}

WakeSender::~WakeSender() { release(); }

void WakeSender::release() {
  // Emptying the member first makes a second release a no-op. The local is declared before the
  // lock, so the mutex is unlocked before the State can be freed.
  auto st = std::move(st_);
  if (!st) return;
  std::lock_guard<std::mutex> lock(st->mu);
  if (--st->senders == 0) st->cv.notify_all();
}

bool WakeSender::send() const {
  if (!st_) return false;
  std::lock_guard<std::mutex> lock(st_->mu);
  if (!st_->receiver_open) return false;
  ++st_->pending;
  st_->cv.notify_one();
  return true;
}

WakeSender WakeSender::clone() const { return WakeSender(st_); }

WakeReceiver::WakeReceiver(std::shared_ptr<State> st) : st_(std::move(st)) {}

WakeReceiver::WakeReceiver(WakeReceiver&& o) noexcept : st_(std::move(o.st_)) {}

WakeReceiver& WakeReceiver::operator=(WakeReceiver&& o) noexcept {
  if (this != &o) {
    release();
    st_ = std::move(o.st_);
  }
  return *this;
}

WakeReceiver::~WakeReceiver() { release(); }

void WakeReceiver::release() {
  auto st = std::move(st_);
  if (!st) return;
  std::lock_guard<std::mutex> lock(st->mu);
  st->receiver_open = false;
  // Messages not yet taken are dropped, and later sends return false.
  st->pending = 0;
}

WakeOutcome WakeReceiver::wait_until(std::chrono::steady_clock::time_point deadline) {
  if (!st_) return WakeOutcome::kClosed;
  UniqueLock lock(st_->mu);
  bool ready = st_->cv.wait_until(lock.native(), deadline,
                                  [&]() REQUIRES(st_->mu) { return st_->pending > 0 || st_->senders == 0; });
  // Messages come before closure: with 2 pending and no senders, two calls return kWoken and the
  // third kClosed.
  if (st_->pending > 0) {
    --st_->pending;
    return WakeOutcome::kWoken;
  }
  // With nothing pending, a true predicate can only mean that no sender is left.
  return ready ? WakeOutcome::kClosed : WakeOutcome::kTimedOut;
}

WakeOutcome WakeReceiver::wait() {
  if (!st_) return WakeOutcome::kClosed;
  UniqueLock lock(st_->mu);
  st_->cv.wait(lock.native(), [&]() REQUIRES(st_->mu) { return st_->pending > 0 || st_->senders == 0; });
  if (st_->pending > 0) {
    --st_->pending;
    return WakeOutcome::kWoken;
  }
  return WakeOutcome::kClosed;
}

bool WakeReceiver::try_take() {
  if (!st_) return false;
  std::lock_guard<std::mutex> lock(st_->mu);
  if (st_->pending == 0) return false;
  --st_->pending;
  return true;
}

uint64_t WakeReceiver::pending() const {
  if (!st_) return 0;
  std::lock_guard<std::mutex> lock(st_->mu);
  return st_->pending;
}

std::pair<WakeSender, WakeReceiver> make_wake_channel() {
  auto st = std::make_shared<State>();
  return {WakeSender(st), WakeReceiver(st)};
}

}  // namespace velmora
