#include "core/core.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "core/tray_order.h"
#include "support/recording_app_handle.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using test::RecordingAppHandle;

Settings studio_settings() {
  Settings s;
  s.machine_name = "studio";
  return s;
}

class CoreBroadcast : public ::testing::Test {
 protected:
  CoreBroadcast() : core_("/tmp/velmora-core-test", studio_settings(), JournalState{}) {}
  // The tray worker holds a reference to the handle: let it run dry first.
  ~CoreBroadcast() override {
    EXPECT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
    uninstall_state_listener();
  }

  void broadcast() { broadcast_state(core_, app_); }
  // Broadcasts and waits until the worker has sent it.
  void broadcast_and_wait() {
    broadcast();
    ASSERT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
  }

  void add_session(const std::string& id) {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    Adventurer a = new_adventurer(id, "claude", 1700000000000);
    a.machine = core_.sessions.machine;
    core_.sessions.list.push_back(a);
  }
  std::vector<Adventurer> list() {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list;
  }

  RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
};

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(CoreBroadcast, NewCoreStartsEmptyWithTheMachineName) {
  EXPECT_EQ(core_.data_dir, "/tmp/velmora-core-test");
  EXPECT_EQ(core_.sessions.machine, "studio");
  EXPECT_TRUE(core_.sessions.list.empty());
  EXPECT_TRUE(core_.waiters.empty());
  EXPECT_FALSE(core_.server_error.has_value());
  EXPECT_EQ(get_state(core_), R"({"adventurers":[]})");
}

TEST_F(CoreBroadcast, RequestIdsStartAtOneAndAreNeverReused) {
  EXPECT_EQ(next_request_id(core_), 1u);
  EXPECT_EQ(next_request_id(core_), 2u);
  std::vector<std::thread> threads;
  std::mutex mu;
  std::set<uint64_t> seen;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        uint64_t id = next_request_id(core_);
        std::lock_guard<std::mutex> lock(mu);
        seen.insert(id);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(*seen.begin(), 3u);
}

TEST_F(CoreBroadcast, EmitsTheSnapshotRefreshesTheTrayAndWakesTheListener) {
  WakeReceiver rx = install_state_listener();
  add_session("s1");
  add_session("s2");
  broadcast_and_wait();

  auto events = app_.events_named("rozid://state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, write_state_snapshot(list()));
  EXPECT_EQ(events[0].payload, get_state(core_));
  ASSERT_TRUE(app_.wait_for_tray_calls(1));
  EXPECT_EQ(app_.tray_list(), list());
  EXPECT_EQ(rx.pending(), 1u);
}

TEST_F(CoreBroadcast, ListenerIsWokenOncePerBroadcast) {
  WakeReceiver rx = install_state_listener();
  for (int i = 0; i < 3; ++i) broadcast();
  wake_state_listener();  // the pairing commands wake it too
  int woken = 0;
  while (rx.try_take()) ++woken;
  EXPECT_EQ(woken, 4);
  EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now() + milliseconds(20)), WakeOutcome::kTimedOut);
}

TEST_F(CoreBroadcast, WithoutListenerStillEmitsAndRefreshesTheTray) {
  uninstall_state_listener();
  add_session("s1");
  broadcast_and_wait();
  EXPECT_EQ(app_.events_named("rozid://state").size(), 1u);
  ASSERT_TRUE(app_.wait_for_tray_calls(1));
  EXPECT_EQ(app_.tray_list().size(), 1u);
}

TEST_F(CoreBroadcast, InstallingAgainClosesTheEarlierListener) {
  WakeReceiver first = install_state_listener();
  WakeReceiver second = install_state_listener();
  EXPECT_EQ(first.wait_until(std::chrono::steady_clock::now()), WakeOutcome::kClosed);
  broadcast();
  EXPECT_EQ(second.wait_until(std::chrono::steady_clock::now()), WakeOutcome::kWoken);
  EXPECT_EQ(first.wait_until(std::chrono::steady_clock::now()), WakeOutcome::kClosed);
}

TEST_F(CoreBroadcast, BroadcastsWaitingBehindASlowOneCollapseIntoTheNewest) {
  // The first broadcast (one session) is held on the worker in its tray
  // refresh while two more changes are broadcast: nothing more goes out
  // meanwhile, and once the worker is free one broadcast carries the newest
  // list to the tray and the UI.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  app_.set_tray_gate([released, entered](uint64_t, const std::vector<Adventurer>& l) {
    if (l.size() == 1) {
      entered->set_value();
      released.wait();
    }
  });
  struct Releaser {
    std::shared_ptr<std::promise<void>> p;
    ~Releaser() { try { p->set_value(); } catch (...) {} }
  } releaser{release};

  add_session("s1");
  broadcast();
  entered->get_future().wait();
  add_session("s2");
  broadcast();
  add_session("s3");
  broadcast();
  EXPECT_EQ(app_.events_named("rozid://state").size(), 0u);
  EXPECT_EQ(app_.tray_calls().size(), 0u);

  release->set_value();
  ASSERT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
  auto calls = app_.tray_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].applied);
  EXPECT_TRUE(calls[1].applied);
  EXPECT_GT(calls[1].seq, calls[0].seq);
  EXPECT_EQ(app_.tray_list(), list());
  // The tray refresh comes first, then the state: two of each, the last one
  // with all three sessions.
  auto events = app_.events_named("rozid://state");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back().payload, write_state_snapshot(list()));
}

TEST_F(CoreBroadcast, ABurstOfBroadcastsStartsNoThreadPerEvent) {
  add_session("s1");
  broadcast();  // the worker's thread starts with the first refresh
  ASSERT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
  const std::size_t before = thread_count();
  std::size_t most = before;
  for (int i = 0; i < 500; ++i) {
    broadcast();
    most = std::max(most, thread_count());
  }
  ASSERT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
  EXPECT_EQ(most, before);
  // The burst is coalesced: far fewer snapshots than broadcasts, the last
  // one showing the final list.
  const auto states = app_.events_named("rozid://state");
  EXPECT_GE(states.size(), 2u);
  EXPECT_LT(states.size(), 501u);
  EXPECT_EQ(states.back().payload, write_state_snapshot(list()));
  // The last broadcast's refresh is the one on display.
  EXPECT_EQ(app_.tray_seq(), app_.tray_calls().back().seq);
  EXPECT_TRUE(app_.tray_calls().back().applied);
}

// A handle that checks, while the event goes out, that nobody holds the
// sessions lock: an emit under it would stall every hook handler behind the UI.
class LockProbeHandle : public RecordingAppHandle {
 public:
  explicit LockProbeHandle(Core& core) : core_(core) {}
  void emit_event_text(const std::string& name, const std::string& payload_json) override {
    if (core_.sessions_mu.try_lock()) {
      core_.sessions_mu.unlock();
      free_.store(true);
    }
    RecordingAppHandle::emit_event_text(name, payload_json);
  }
  std::atomic<bool> free_{false};

 private:
  Core& core_;
};

TEST_F(CoreBroadcast, EmitsWithTheSessionsLockReleased) {
  LockProbeHandle probe(core_);
  add_session("s1");
  broadcast_state(core_, probe);
  ASSERT_TRUE(core_.tray_worker.wait_idle(milliseconds(5000)));
  EXPECT_TRUE(probe.free_.load());
}

TEST(CoreTrayOrder, LowerNumbersThanTheHighestAppliedAreDropped) {
  struct Row {
    uint64_t seq;
    bool applied;
  };
  const Row rows[] = {{1, true}, {3, true}, {2, false}, {3, true}, {5, true}, {4, false}, {1, false}};
  TrayOrder order;
  int runs = 0;
  for (const Row& row : rows) {
    bool ran = order.apply_in_order(row.seq, [&] { ++runs; });
    EXPECT_EQ(ran, row.applied) << "seq " << row.seq;
  }
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(order.highest_applied(), 5u);
}

TEST(CoreTrayOrder, SequenceNumbersOnlyGrow) {
  uint64_t a = next_tray_seq();
  uint64_t b = next_tray_seq();
  EXPECT_GE(a, 1u);
  EXPECT_EQ(b, a + 1);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

TEST(SessionLookup, StaleHintsAfterEditsOfTheListNeverGiveAWrongRecord) {
  Sessions sessions;
  for (const char* id : {"a", "b", "c", "d"}) sessions.list.push_back(new_adventurer(id, "claude", 1));
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(find_session(sessions, sessions.list[i].id), i);

  // An erase moves every later record; a reorder moves the rest.
  sessions.list.erase(sessions.list.begin() + 1);
  EXPECT_EQ(find_session(sessions, "b"), std::nullopt);
  EXPECT_EQ(find_session(sessions, "c"), 1u);
  EXPECT_EQ(find_session(sessions, "d"), 2u);
  std::swap(sessions.list[0], sessions.list[2]);
  EXPECT_EQ(find_session(sessions, "a"), 2u);
  EXPECT_EQ(find_session(sessions, "d"), 0u);

  // A record that comes back at another place, and a list replaced whole.
  sessions.list.push_back(new_adventurer("b", "claude", 2));
  EXPECT_EQ(find_session(sessions, "b"), 3u);
  sessions.list = {new_adventurer("b", "codex", 3)};
  EXPECT_EQ(find_session(sessions, "b"), 0u);
  EXPECT_EQ(find_session(sessions, "c"), std::nullopt);
  EXPECT_EQ(find_session(sessions, ""), std::nullopt);
}

TEST(SessionLookup, HintsOfSessionsLongGoneAreTrimmed) {
  Sessions sessions;
  // Thousands of sessions come and go; the hints stay near the live count.
  for (int i = 0; i < 5000; ++i) {
    sessions.list = {new_adventurer("s" + std::to_string(i), "claude", 1)};
    ASSERT_EQ(find_session(sessions, "s" + std::to_string(i)), 0u);
    ASSERT_LE(sessions.positions.size(), 2 * sessions.list.size() + 64 + 1);
  }
  sessions.list.push_back(new_adventurer("last", "claude", 1));
  EXPECT_EQ(find_session(sessions, "last"), 1u);
  EXPECT_EQ(find_session(sessions, "s4999"), 0u);
  EXPECT_EQ(find_session(sessions, "s17"), std::nullopt);
}

}  // namespace
}  // namespace velmora
