// The waiters registry and the rules that end requests: a waiter is dropped
// exactly when its request is over, and a request recorded while the pruning
// looks at the list keeps its waiter.
#include "core/requests.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/core.h"
#include "util/clock.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

Adventurer session_with(uint64_t sid_n, std::vector<uint64_t> ids) {
  Adventurer a;
  a.id = "s" + std::to_string(sid_n);
  a.name = "proj";
  a.status = AdventurerStatus::kAwaiting;
  for (uint64_t id : ids) {
    PendingRequest r;
    r.req_id = id;
    r.tool = "Bash";
    r.summary = "ls";
    r.since = 100;
    a.pending.push_back(std::move(r));
  }
  return a;
}

TEST(Waiters, InsertTakeAndReplaceEndTheRightHolds) {
  Waiters w;
  auto [tx1, rx1] = make_oneshot<Decision>();
  auto [tx2, rx2] = make_oneshot<Decision>();
  w.insert(1, std::move(tx1));
  EXPECT_TRUE(w.contains(1));
  // A second sender under the same id ends the older hold as closed.
  w.insert(1, std::move(tx2));
  EXPECT_EQ(rx1.wait_for(milliseconds(0)).outcome, OneShotOutcome::kClosed);
  EXPECT_EQ(w.size(), 1u);

  std::optional<OneShotSender<Decision>> taken = w.take(1);
  ASSERT_TRUE(taken.has_value());
  EXPECT_FALSE(w.take(1).has_value());
  EXPECT_TRUE(taken->send(Decision{DecisionKind::kAllow, std::nullopt}));
  EXPECT_EQ(rx2.wait_for(milliseconds(0)).outcome, OneShotOutcome::kDecided);
  EXPECT_TRUE(w.empty());
}

// The fault this guards: pruning listed the open requests, a new request was
// recorded and its waiter inserted, and then the pruning dropped that waiter,
// ending the new hold as "closed" a moment after it began.
TEST(Waiters, PruneKeepsAWaiterInsertedAfterTheOpenListWasTaken) {
  Core core("/tmp/velmora-requests-test", Settings{}, JournalState{});
  auto [old_tx, old_rx] = make_oneshot<Decision>();
  core.waiters.insert(1, std::move(old_tx));  // request 1 is over: nothing queues it

  std::vector<uint64_t> open;
  Waiters::Mark mark;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    open = open_request_ids(core.sessions.list);
    mark = core.waiters.mark();
  }
  // Meanwhile request 2 is recorded and its waiter goes in.
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.list.push_back(session_with(1, {2}));
  }
  auto [new_tx, new_rx] = make_oneshot<Decision>();
  core.waiters.insert(2, std::move(new_tx));

  core.waiters.prune(open, mark);
  EXPECT_TRUE(core.waiters.contains(2));
  EXPECT_EQ(new_rx.wait_for(milliseconds(0)).outcome, OneShotOutcome::kTimedOut);  // still held
  EXPECT_FALSE(core.waiters.contains(1));
  EXPECT_EQ(old_rx.wait_for(milliseconds(0)).outcome, OneShotOutcome::kClosed);

  // The next round sees request 2 queued and keeps it; once it leaves, it goes.
  prune_waiters(core);
  EXPECT_TRUE(core.waiters.contains(2));
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.list.clear();
  }
  prune_waiters(core);
  EXPECT_TRUE(core.waiters.empty());
}

TEST(Requests, TimeOutOfTheLastRequestShowsTheWaitInTheTerminal) {
  std::vector<Adventurer> list{session_with(1, {4, 5})};
  std::optional<DecisionEntry> first = time_out_pending(list, 4, 1000);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->req_id, 4u);
  EXPECT_EQ(first->entry.result.value_or(""), kResultTimeout);
  EXPECT_EQ(first->entry.via.value_or(""), kViaTerminal);
  EXPECT_EQ(first->entry.wait_ms.value_or(0), 900u);
  EXPECT_FALSE(list[0].terminal_wait);  // another request still waits

  ASSERT_TRUE(time_out_pending(list, 5, 2000).has_value());
  EXPECT_TRUE(list[0].pending.empty());
  EXPECT_EQ(list[0].status, AdventurerStatus::kAwaiting);
  EXPECT_TRUE(list[0].terminal_wait);
  EXPECT_EQ(list[0].wait_since, 2000u);
  EXPECT_EQ(list[0].terminal_why, kResultTimeout);
  EXPECT_FALSE(time_out_pending(list, 5, 3000).has_value());
}

TEST(Requests, LogDecisionsReleasesWaitersAndSkipsTheConnectionTest) {
  Core core("/tmp/velmora-requests-test", Settings{}, JournalState{});
  auto [tx, rx] = make_oneshot<Decision>();
  core.waiters.insert(9, std::move(tx));
  Adventurer test_session = session_with(2, {});
  test_session.id = kTestSessionId;
  const uint64_t now = static_cast<uint64_t>(now_ms());
  std::vector<DecisionEntry> entries;
  entries.push_back(make_decision_entry(session_with(1, {}), nullptr, "unknown", kViaTerminal, now, now));
  entries.back().req_id = 9;
  entries.push_back(make_decision_entry(test_session, nullptr, "closed", kViaTerminal, now, now));
  log_decisions(core, std::move(entries));
  EXPECT_TRUE(core.waiters.empty());
  EXPECT_EQ(rx.wait_for(milliseconds(0)).outcome, OneShotOutcome::kClosed);
  std::lock_guard<std::mutex> lock(core.journal_mu);
  ASSERT_EQ(core.journal.entries.size(), 1u);
  EXPECT_EQ(core.journal.entries[0].sid, "s1");
}

}  // namespace
}  // namespace velmora
