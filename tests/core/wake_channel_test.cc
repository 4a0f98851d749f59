/*
 * Checks that a wake channel counts its signals: each successful send ends one wait, even if sent
 * before the wait began. Closing is reported only when no sender is left and the queue is drained,
 * and sending fails without a receiver.
 */
#include "core/wake_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

WakeOutcome poll(WakeReceiver& rx) { return rx.wait_until(steady_clock::now() + milliseconds(5)); }

TEST(CoreWakeChannel, EveryMessageEndsOneWait) {
  auto [tx, rx] = make_wake_channel();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(tx.send());
  EXPECT_EQ(rx.pending(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(poll(rx), WakeOutcome::kWoken) << i;
  EXPECT_EQ(poll(rx), WakeOutcome::kTimedOut);
}

TEST(CoreWakeChannel, SendFromAnotherThreadWakesABlockedWait) {
  auto [tx, rx] = make_wake_channel();
  // C++17 lambdas cannot capture a structured binding by name, hence the init-capture by
  // reference.
  std::thread t([&tx = tx] {
    std::this_thread::sleep_for(milliseconds(10));
    tx.send();
  });
  // Five seconds is only the upper bound; the send ends the wait after about 10 ms.
  EXPECT_EQ(rx.wait_until(steady_clock::now() + std::chrono::seconds(5)), WakeOutcome::kWoken);
  t.join();
}

TEST(CoreWakeChannel, ClosesOnlyAfterTheLastSenderAndTheQueuedMessages) {
  auto [tx, rx] = make_wake_channel();
  WakeSender copy = tx.clone();
  tx.send();
  { WakeSender gone = std::move(tx); }
  EXPECT_EQ(poll(rx), WakeOutcome::kWoken);
  EXPECT_EQ(poll(rx), WakeOutcome::kTimedOut);  // the clone still holds it open
  copy.send();
  { WakeSender gone = std::move(copy); }
  EXPECT_EQ(poll(rx), WakeOutcome::kWoken);
  // Has no deadline, so a sender still alive here would hang the test.
  EXPECT_EQ(rx.wait(), WakeOutcome::kClosed);
}

TEST(CoreWakeChannel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_wake_channel();
  { WakeReceiver gone = std::move(rx); }
  EXPECT_FALSE(tx.send());
  WakeSender empty;
  EXPECT_FALSE(empty.send());
}

}  // namespace
}  // namespace velmora
