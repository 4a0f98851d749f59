#include "cost/cost_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "core/shared_settings.h"
#include "cost/cost_scan_support.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/stub_http_server.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

using test::RecordingAppHandle;

constexpr int64_t kNow = 1'797'382'800'000;  // 2026-12-16 10:00 in Seoul

Settings with_budget(double krw) {
  Settings s;
  s.budget_krw = krw;
  return s;
}

TEST(CostWorker, BudgetAlertsOncePerMonthAndLevel) {
  TzGuard tz("Asia/Seoul");
  FakeClock clock(kNow);
  set_clock_for_test(&clock);
  TempDir tmp;
  RecordingAppHandle app;
  Core core(tmp.sub("data"), with_budget(100'000), JournalState{});
  const auto pass = [&](double month_krw, bool scanning = false) {
    VaultSummary v;
    v.month_krw = month_krw;
    v.scanning = scanning;
    apply_budget(core, app, v);
    return v;
  };

  EXPECT_EQ(pass(79'000).budget_pct, 79.0);
  EXPECT_TRUE(app.notifications().empty());
  // 79.5 percent is shown as 80 and alerts at that level.
  EXPECT_EQ(pass(79'500).budget_pct, 80.0);
  ASSERT_EQ(app.notifications().size(), 1u);
  EXPECT_EQ(app.notifications()[0],
            (std::pair<std::string, std::string>{"이번 달 예산 80%", "₩79,500 / 예산 ₩100,000 (API 단가 환산)"}));
  EXPECT_EQ(setting(core, &Settings::budget_alerted), "2026-12:80");
  (void)pass(90'000);
  EXPECT_EQ(app.notifications().size(), 1u);

  // The interim summaries of the first pass never alert.
  (void)pass(120'000, /*scanning=*/true);
  EXPECT_EQ(app.notifications().size(), 1u);
  (void)pass(120'000);
  ASSERT_EQ(app.notifications().size(), 2u);
  EXPECT_EQ(app.notifications()[1].first, "이번 달 예산 100%");
  EXPECT_EQ(setting(core, &Settings::budget_alerted), "2026-12:100");

  // A raised budget that brings the month back to 85 %: the 80 alert stays quiet.
  (void)change_settings(core, [](Settings& s) { s.budget_krw = 141'200; });
  EXPECT_EQ(pass(120'000).budget_pct, 85.0);
  EXPECT_EQ(app.notifications().size(), 2u);

  // A new month alerts again; the key survives in config.json.
  clock.set(kNow + 20LL * 86'400'000);  // 2027-01-05
  (void)pass(120'000);
  ASSERT_EQ(app.notifications().size(), 3u);
  EXPECT_EQ(setting(core, &Settings::budget_alerted), "2027-01:80");
  EXPECT_NE(read_file(tmp.sub("data/config.json")).bytes.find("2027-01:80"), std::string::npos);

  // No budget: no share, no alert, however large the month.
  (void)change_settings(core, [](Settings& s) { s.budget_krw = 0; });
  const VaultSummary none = pass(1e9);
  EXPECT_EQ(none.budget_pct, 0.0);
  EXPECT_EQ(none.budget_krw, 0.0);
  EXPECT_EQ(app.notifications().size(), 3u);
  set_clock_for_test(nullptr);
}

TEST(CostWorker, SessionCostsMoveByWholeWon) {
  TempDir tmp;
  Core core(tmp.sub("data"), Settings{}, JournalState{});
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const char* id : {"small", "big", "gone"}) {
      Adventurer a;
      a.id = id;
      core.sessions.list.push_back(a);
    }
    core.sessions.list[2].cost_krw = 5;
  }
  VaultState st;
  st.records["a"] = CostRecord{"m", "small", "", "기본", 0, 0.0004, {}};
  st.records["b"] = CostRecord{"m", "big", "", "기본", 0, 0.0010, {}};
  st.records["c"] = CostRecord{"m", "big", "", "기본", 0, 0.0006, {}};
  EXPECT_TRUE(update_session_costs(core, st, 1000.0));
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    EXPECT_EQ(core.sessions.list[0].cost_krw, 0.0);  // 0.4 won
    EXPECT_EQ(core.sessions.list[1].cost_krw, 2.0);  // 1.6 won
    EXPECT_EQ(core.sessions.list[2].cost_krw, 0.0);  // no priced turn any more
  }
  EXPECT_FALSE(update_session_costs(core, st, 1000.0)) << "nothing moved: no second broadcast";
}

// Sums kept from an earlier pass are handed out only while a fresh sum would
// give the same, through each moment a kept sum would go stale.
TEST(CostWorker, KeptSumsEqualAFreshSumAtEveryMoment) {
  TzGuard tz("Asia/Seoul");
  FakeClock clock(kNow);  // Wednesday 2026-12-16 10:00
  set_clock_for_test(&clock);
  constexpr int64_t kDay = 86'400'000, kWeek = 7 * kDay;
  const auto rec = [](const std::string& sid, int64_t ts, double usd) {
    return CostRecord{"claude-sonnet-4-5", sid, "app", "기본", ts, usd, local_date(ts)};
  };
  VaultState st;
  st.records["yesterday"] = rec("a", kNow - kDay, 1.0);
  st.records["ahead"] = rec("a", kNow + 60'000, 2.0);                   // enters this week at 10:01
  st.records["week ago"] = rec("b", kNow - kWeek + 120'000, 4.0);      // enters last week's window at 10:02
  st.records["month start"] = rec("c", kNow - 15 * kDay, 8.0);         // this month, before last week
  FxState fx;
  fx.rate = 1400;
  fx.date = "2026-12-16";
  fx.source = "live";
  PassSums sums;
  const auto fresh = [&] { return dump_compact(write_vault(aggregate_usage(st, fx.date, fx.source, fx.rate))); };
  const auto kept = [&](bool changed) { return dump_compact(write_vault(sums.summary(st, fx, changed))); };
  EXPECT_EQ(kept(true), fresh());

  const struct {
    const char* name;
    int64_t advance;
  } moments[] = {
      {"a second later", 1'000},
      {"a record's time comes", 60'000},
      {"a week-old record enters last week", 60'000},
      {"just before midnight", 14 * 3'600'000 - 122'001},
      {"midnight", 1},
      {"the next Monday", 5 * kDay},
  };
  for (const auto& m : moments) {
    clock.advance(m.advance);
    EXPECT_EQ(kept(false), fresh()) << m.name;
  }
  fx.rate = 1500;
  EXPECT_EQ(kept(false), fresh()) << "a new rate";
  fx.source = "cached";
  EXPECT_EQ(kept(false), fresh()) << "a new rate source";

  // The sums are kept: a change to the records that no scan reports is not
  // seen, one that is reported is.
  const std::string before = kept(false);
  st.records["yesterday"].usd = 16.0;
  EXPECT_EQ(kept(false), before);
  EXPECT_EQ(kept(true), fresh());
  EXPECT_EQ(sums.sessions(), session_krw(st, fx.rate));
  set_clock_for_test(nullptr);
}

// The worker in a private home: no Claude folder with transcripts, and an
// exchange-rate service that is not there.
class WorkerRun : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", tmp_.sub("home"));
    env_.set("TESSARK_CLAUDE_DIR", tmp_.sub("home/.claude"));
    env_.unset("CLAUDE_CONFIG_DIR");
    env_.set("CODEX_HOME", tmp_.sub("home/.codex"));
    env_.set("VELMORA_FX_URL", "http://127.0.0.1:" + std::to_string(StubHttpServer::unused_port()));
    std::filesystem::create_directories(tmp_.sub("home/.claude/projects"));
  }

  void start() {
    auto [tx, rx] = make_wake_channel();
    tx_ = std::move(tx);
    thread_ = std::thread([this, rx = std::move(rx)]() mutable {
      vault_loop(std::move(rx), app_, core_, cost_, [this] {
        std::lock_guard<std::mutex> lock(mu_);
        ++passes_;
        cv_.notify_all();
      });
    });
  }

  int passes() {
    std::lock_guard<std::mutex> lock(mu_);
    return passes_;
  }

  bool wait_passes(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return passes_ >= n; });
  }

  void TearDown() override {
    tx_ = WakeSender();  // the last sender: the loop ends at its wait
    if (thread_.joinable()) thread_.join();
  }

  EnvGuard env_{"HOME", "TESSARK_CLAUDE_DIR", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "VELMORA_FX_URL"};
  TempDir tmp_;
  // Before Core: Core's broadcast worker may still reach the handle while it winds down.
  RecordingAppHandle app_;
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  CostState cost_;
  WakeSender tx_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  int passes_ = 0;
};

TEST_F(WorkerRun, ThreeWakeUpsWithinAFifthOfASecondGiveOneExtraPass) {
  start();
  ASSERT_TRUE(wait_passes(1, std::chrono::seconds(15)));
  for (int i = 0; i < 3; ++i) {
    (void)tx_.send();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
  }
  ASSERT_TRUE(wait_passes(2, std::chrono::seconds(5)));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(passes(), 2);

  // The first summary says it is still scanning; every one after the first
  // pass does not, and get_vault answers the last.
  const auto vaults = app_.events_named("rozid://vault");
  ASSERT_GE(vaults.size(), 3u);
  EXPECT_NE(vaults.front().payload.find("\"scanning\":true"), std::string::npos);
  EXPECT_NE(vaults.back().payload.find("\"scanning\":false"), std::string::npos);
  EXPECT_EQ(dump_compact(get_vault(cost_)), vaults.back().payload);
}

TEST_F(WorkerRun, DroppingTheLastSenderEndsTheThread) {
  start();
  ASSERT_TRUE(wait_passes(1, std::chrono::seconds(15)));
  const auto t0 = std::chrono::steady_clock::now();
  tx_ = WakeSender();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST_F(WorkerRun, TheStartedWorkerIsWokenThroughTheStateAndAStopEndsItAtItsWait) {
  std::unique_ptr<Worker> worker = start_cost_worker(core_, cost_, app_);
  ASSERT_TRUE(worker->started());
  ASSERT_TRUE(wait_first_cost_pass(cost_, std::chrono::seconds(15)));
  const auto passes = [this] { return app_.events_named("rozid://vault").size(); };
  const std::size_t before = passes();
  wake_vault(cost_);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (passes() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(passes(), before) << "wake_vault did not reach the worker";

  const auto t0 = std::chrono::steady_clock::now();
  worker->stop();
  worker->join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the 20 s wait was not cut short";
  std::lock_guard<std::mutex> lock(cost_.wake_mu);
  EXPECT_FALSE(cost_.wake.has_value());
}

TEST(CostState, TheFirstCostPassGateWaitsUntilItEndsAndThenNeverAgain) {
  CostState cost;
  // Not ended: a wait gives up at its limit.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_first_cost_pass(cost, std::chrono::milliseconds(50)));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(50));
  // Ended on another thread: the waiter wakes long before its limit.
  auto waiter = std::async(std::launch::async, [&cost] { return wait_first_cost_pass(cost, std::chrono::seconds(30)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto t1 = std::chrono::steady_clock::now();
  end_first_cost_pass(cost);
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::seconds(10));
  // Later waits return at once.
  EXPECT_TRUE(wait_first_cost_pass(cost, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace velmora
