#include "cost/cost_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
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
  Core core(tmp.sub("data"), with_budget(100'000), JournalState{});
  RecordingAppHandle app;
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
      vault_loop(std::move(rx), app_, core_, [this] {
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
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  RecordingAppHandle app_;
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
  EXPECT_EQ(dump_compact(get_vault(core_)), vaults.back().payload);
}

TEST_F(WorkerRun, DroppingTheLastSenderEndsTheThread) {
  start();
  ASSERT_TRUE(wait_passes(1, std::chrono::seconds(15)));
  const auto t0 = std::chrono::steady_clock::now();
  tx_ = WakeSender();
  thread_.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

}  // namespace
}  // namespace velmora
