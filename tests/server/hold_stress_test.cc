// Many holds arriving while hook events of other sessions stream in: every
// event prunes the waiters, and no hold may end before its decision.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "gate/decisions.h"
#include "server/server_fixture.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

class HoldStressTest : public ServerTest {};

TEST_F(HoldStressTest, ConcurrentHoldsAndHookEventsEndOnlyByTheirDecision) {
  start();
  constexpr int kHolds = 120;
  constexpr int kEventThreads = 4;
  constexpr int kEventsPerThread = 60;

  std::atomic<bool> holds_sent{false};
  std::atomic<int> event_failures{0};
  std::vector<std::thread> eventers;
  for (int t = 0; t < kEventThreads; ++t) {
    eventers.emplace_back([&, t] {
      // Each thread posts at least 60 events and then goes on until every hold has been sent, so
      // events keep arriving while the holds do. The cap in the body ends a thread after its post
      // with i = 601 even if the flag is never set, so the joins below cannot wait forever.
      for (int i = 0; i < kEventsPerThread || !holds_sent.load(); ++i) {
        const std::string body = R"({"hook_event_name":"PreToolUse","session_id":"e-)" + std::to_string(t) +
                                 R"(","tool_name":"Read","tool_input":{}})";
        auto r = post(body);
        if (!r.ok() || r->status != 200) event_failures++;
        if (i > 10 * kEventsPerThread) break;
      }
    });
  }
  std::vector<std::unique_ptr<RawConn>> holds;
  for (int i = 0; i < kHolds; ++i) {
    holds.push_back(std::make_unique<RawConn>(port_));
    holds.back()->send(raw_post(port_, hook_path(), bash_request("h-" + std::to_string(i))));
    // Pauses at i = 0, 20, 40 and so on up to 100, which spreads the arrivals among the running
    // events instead of sending them in one burst.
    if (i % 20 == 0) std::this_thread::sleep_for(milliseconds(2));
  }
  // Has to come before the joins, because the threads read it as their stop condition.
  holds_sent = true;
  for (auto& t : eventers) t.join();
  EXPECT_EQ(event_failures.load(), 0);

  // Sums over all sessions, since every hold uses a session id of its own.
  auto pending_count = [&] {
    std::size_t n = 0;
    for (const Adventurer& a : sessions()) n += a.pending.size();
    return n;
  };
  ASSERT_TRUE(eventually([&] { return pending_count() == kHolds; }, std::chrono::seconds(20)))
      << pending_count() << " of " << kHolds << " held";
  // One more round of events after the last hold arrived.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(post(R"({"hook_event_name":"PostToolUse","session_id":"e-0","tool_name":"Read","tool_input":{}})").ok());
  }
  EXPECT_EQ(waiter_count(), static_cast<std::size_t>(kHolds));
  // The streamed message is evaluated only when the comparison fails, and then the journal has an
  // entry 0 to read.
  EXPECT_EQ(journal_size(), 0u) << "a hold ended before its decision: " << journal()[0].result.value_or("");

  for (uint64_t id : core_.waiters.ids()) {
    EXPECT_TRUE(decide(core_, app_, id, DecisionKind::kAllow, "app").ok()) << id;
  }
  for (auto& c : holds) EXPECT_EQ(c->read_status(milliseconds(5000)), 200);
  ASSERT_TRUE(eventually([&] { return journal_size() == kHolds; }));
  for (const Entry& e : journal()) EXPECT_EQ(e.result.value_or(""), "allow");
}

}  // namespace
}  // namespace velmora::test
