/*
 * Exercises the channel that carries a single Decision from one thread to another waiting for it,
 * and the conversion between decision kinds and their words. A wait ends as decided with the
 * value, as closed once the sender is gone or the value was already taken, or as timed out with
 * the channel still usable. The sending threads sleep briefly first, so the receiver is normally
 * blocked by the time they act.
 */
#include "core/oneshot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/decision.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

Decision always_with(OJson rules) { return Decision{DecisionKind::kAlways, std::move(rules)}; }

TEST(CoreOneShot, DecisionSentFromAnotherThreadWakesTheWait) {
  auto [tx, rx] = make_oneshot<Decision>();
  std::thread sender([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(milliseconds(10));
    EXPECT_TRUE(tx.send(always_with(OJson::array({"rule"}))));
  });
  auto w = rx.wait_for(std::chrono::seconds(5));
  sender.join();
  ASSERT_EQ(w.outcome, OneShotOutcome::kDecided);
  EXPECT_EQ(*w.value, always_with(OJson::array({"rule"})));
  // The value is taken once; the channel is spent afterwards.
  EXPECT_EQ(rx.wait_for(milliseconds(1)).outcome, OneShotOutcome::kClosed);
}

TEST(CoreOneShot, DroppingTheSenderWakesTheWaitAsClosed) {
  auto [tx, rx] = make_oneshot<Decision>();
  std::thread dropper([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(milliseconds(10));
    // Moving the sender into a local destroys it at the closing brace without a send. The lambda
    // is mutable because a const capture could not be moved from.
    OneShotSender<Decision> gone = std::move(tx);
  });
  // This wait has no time limit, so a missed wake-up would hang the test instead of failing it.
  auto w = rx.wait();
  dropper.join();
  EXPECT_EQ(w.outcome, OneShotOutcome::kClosed);
  EXPECT_FALSE(w.value.has_value());
}

TEST(CoreOneShot, RemovingTheWaiterEndsTheHoldAsClosed) {
  std::map<uint64_t, OneShotSender<Decision>> waiters;
  auto [tx, rx] = make_oneshot<Decision>();
  waiters.emplace(7, std::move(tx));
  // Erasing the map entry destroys the sender it owns, which is enough to end the hold; no
  // decision has to be sent.
  waiters.erase(7);
  EXPECT_EQ(rx.wait_for(std::chrono::seconds(5)).outcome, OneShotOutcome::kClosed);
}

TEST(CoreOneShot, TimeOutLeavesTheChannelUsable) {
  auto [tx, rx] = make_oneshot<Decision>();
  auto start = steady_clock::now();
  // The deadline is counted from start, so the elapsed time checked next is at least 20 ms however
  // late the thread is scheduled.
  EXPECT_EQ(rx.wait_until(start + milliseconds(20)).outcome, OneShotOutcome::kTimedOut);
  EXPECT_GE(steady_clock::now() - start, milliseconds(20));
  // A reminder wait times out; the decision may still come afterwards.
  ASSERT_TRUE(tx.send(Decision{DecisionKind::kDeny, std::nullopt}));
  auto w = rx.wait_for(milliseconds(1));
  ASSERT_EQ(w.outcome, OneShotOutcome::kDecided);
  EXPECT_EQ(w.value->kind, DecisionKind::kDeny);
}

TEST(CoreOneShot, SendFailsOnceTheReceiverIsGoneOrTheSenderIsSpent) {
  {
    auto [tx, rx] = make_oneshot<Decision>();
    EXPECT_FALSE(tx.receiver_closed());
    { OneShotReceiver<Decision> gone = std::move(rx); }
    EXPECT_TRUE(tx.receiver_closed());
    EXPECT_FALSE(tx.send(Decision{}));
  }
  {
    auto [tx, rx] = make_oneshot<Decision>();
    EXPECT_TRUE(tx.send(Decision{}));
    // The refused second send must not overwrite the first value: the receiver still gets kAllow,
    // the kind of a default Decision, and not kDeny.
    EXPECT_FALSE(tx.send(Decision{DecisionKind::kDeny, std::nullopt}));
    auto w = rx.wait_for(milliseconds(1));
    ASSERT_EQ(w.outcome, OneShotOutcome::kDecided);
    EXPECT_EQ(w.value->kind, DecisionKind::kAllow);
  }
  {
    // A default-constructed sender has no channel behind it, and sending on it reports false.
    OneShotSender<Decision> empty;
    EXPECT_FALSE(empty.send(Decision{}));
  }
}

TEST(CoreDecision, KindWordsRoundTrip) {
  const std::pair<DecisionKind, const char*> rows[] = {{DecisionKind::kAllow, "allow"},
                                                       {DecisionKind::kDeny, "deny"},
                                                       {DecisionKind::kAlways, "always"},
                                                       {DecisionKind::kAnswer, "answer"}};
  for (const auto& [kind, word] : rows) {
    EXPECT_STREQ(decision_kind_word(kind), word);
    EXPECT_EQ(parse_decision_kind(word), kind);
  }
  // Matching is case-sensitive, and a word that is not recognized gives no value rather than a
  // default kind.
  EXPECT_FALSE(parse_decision_kind("Allow").has_value());
  EXPECT_FALSE(parse_decision_kind("").has_value());
}

}  // namespace
}  // namespace velmora
