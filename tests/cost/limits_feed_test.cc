/*
 * Feeds status line reports into record_statusline_limits and watches its three effects: the
 * stored limits with their event, the warning notifications, and the context share and model of
 * the session named in the report. The fixture supplies a core with one session "s1", a recording
 * app handle and a clock that stands still. Events are checked right after the call, but
 * notifications arrive from other threads and must be waited for through `notes`.
 */
#include "cost/limits_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "core/shared_settings.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"

namespace velmora {
namespace {

using test::RecordingAppHandle;

constexpr int64_t kNow = 1'750'000'000'000;

OJson doc(const std::string& text) { return OJson::parse(text); }

// The default reset, in seconds, lies 7530 s after kNow: 2 hours, 5 minutes and 30 seconds, which
// the warning shows as 2 hours 5 minutes.
std::string five_hour(double pct, const std::string& resets = "1750007530") {
  std::string s = std::to_string(pct);
  return R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":)" + s + R"(,"resets_at":)" + resets + "}}}";
}

class LimitsFeed : public ::testing::Test {
 protected:
  void SetUp() override {
    set_clock_for_test(&clock_);
    // The session list is shared with Core's own threads, so even the setup takes its lock.
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    Adventurer a;
    a.id = "s1";
    core_.sessions.list.push_back(a);
  }
  void TearDown() override { set_clock_for_test(nullptr); }

  // The notifications once `n` have arrived (they are shown from threads of their own).
  std::vector<std::pair<std::string, std::string>> notes(std::size_t n) {
    // Polls for at most about one second (200 times 5 ms). The pause that follows gives a surplus
    // notification time to show up, so an exact count can fail on one too many.
    for (int i = 0; i < 200 && app_.notifications().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return app_.notifications();
  }

  FakeClock clock_{kNow};
  TempDir tmp_;
  // Before Core: Core's broadcast worker may still reach the handle while it winds down.
  RecordingAppHandle app_;
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  CostState cost_;
};

TEST_F(LimitsFeed, StoreIsSentAsTheLimitsEventAndAnsweredByGetLimits) {
  // A report without an account is filed under "기본". The reset 1750000000 is in seconds and is
  // stored as 1750000000000; the "work" report below already uses milliseconds and is kept as it
  // is. A missing reset becomes 0.
  record_statusline_limits(core_, cost_, app_, std::nullopt,
                           doc(R"({"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":12.5,"resets_at":1750000000},)"
                               R"("seven_day":{"used_percentage":3},"spend_limit":{"used_percentage":50,"used_usd":5,"limit_usd":10}}})"));
  record_statusline_limits(core_, cost_, app_, std::string("work"),
                           doc(R"({"rate_limits":{"seven_day":{"used_percentage":7,"resets_at":1750000000000}}})"));
  // "work" comes first although it was stored second: the keys are in byte order, and ASCII sorts
  // before Hangul.
  const std::string golden =
      R"({"work":{"fiveHour":null,"sevenDay":{"usedPct":7.0,"resetsAt":1750000000000},"spendPct":null,"spendUsedUsd":null,)"
      R"("spendLimitUsd":null,"updated":1750000000000},"기본":{"fiveHour":{"usedPct":12.5,"resetsAt":1750000000000},)"
      R"("sevenDay":{"usedPct":3.0,"resetsAt":0},"spendPct":50.0,"spendUsedUsd":5.0,"spendLimitUsd":10.0,"updated":1750000000000}})";
  const auto events = app_.events_named("rozid://limits");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload, golden);
  EXPECT_EQ(dump_compact(get_limits(cost_)), golden);

  // The same report in the same millisecond changes nothing and sends nothing.
  record_statusline_limits(core_, cost_, app_, std::string("work"),
                           doc(R"({"rate_limits":{"seven_day":{"used_percentage":7,"resets_at":1750000000000}}})"));
  // `updated` is part of the stored value, so this holds only because the fake clock has not
  // moved.
  EXPECT_EQ(app_.events_named("rozid://limits").size(), 2u);
  // Spend dollars without a share, or a window of the wrong type, are no limits.
  record_statusline_limits(core_, cost_, app_, std::string("other"),
                           doc(R"({"rate_limits":{"spend_limit":{"used_usd":5,"limit_usd":10},"five_hour":{"used_percentage":"9"},"seven_day":3}})"));
  EXPECT_EQ(app_.events_named("rozid://limits").size(), 2u);
}

TEST_F(LimitsFeed, WarnsOncePerWindowResetAndLevel) {
  // The levels are 80 and 95, compared with the unrounded share. 79.99 is silent though it would
  // round to 80, 80.0 warns, 85.0 is still the same level, 96.0 reaches the next one and 97.0 adds
  // nothing.
  for (const double pct : {79.99, 80.0, 85.0, 96.0, 97.0}) record_statusline_limits(core_, cost_, app_, std::nullopt, doc(five_hour(pct)));
  const auto got = notes(2);
  ASSERT_EQ(got.size(), 2u);
  // Compared as a set because the two notifications come from separate threads and may arrive in
  // either order. Their bodies are equal, so checking one is enough.
  const std::set<std::string> titles = {got[0].first, got[1].first};
  EXPECT_EQ(titles, (std::set<std::string>{"한도 5시간 80% — 얼마 안 남았어요", "한도 5시간 96% — 얼마 안 남았어요"}));
  EXPECT_EQ(got[0].second, "2시간 5분 뒤 회복");

  // The next window (a new reset time) warns again, straight at 95.
  record_statusline_limits(core_, cost_, app_, std::nullopt, doc(five_hour(95.0, "1750020000")));
  // One notification, not two: a share that passes both levels at once warns only for the higher.
  EXPECT_EQ(notes(3).size(), 3u);

  // With notifications off nothing is shown and nothing is remembered.
  (void)change_settings(core_, [](Settings& s) { s.notify = false; });
  record_statusline_limits(core_, cost_, app_, std::string("work"), doc(five_hour(99.0)));
  // Asking for a fourth that must not come makes `notes` use its full waiting time before the
  // count is checked.
  EXPECT_EQ(notes(4).size(), 3u);
}

TEST(LimitWarningText, TitleAndBody) {
  struct Row {
    const char* account;
    const char* label;
    double pct;
    uint64_t resets, now;
    const char* title;
    const char* body;
  };
  // Halves round to the even number: 80.5 gives 80 and 81.5 gives 82. The account is named only
  // when it is not "기본". A reset of 0, or one 50 ms ahead, reads as 0 hours 0 minutes.
  const Row rows[] = {
      {"기본", "5시간", 94.6, 7'530'000, 0, "한도 5시간 95% — 얼마 안 남았어요", "2시간 5분 뒤 회복"},
      {"work", "주간", 80.5, 0, 5, "한도 주간 80% (work 계정) — 얼마 안 남았어요", "0시간 0분 뒤 회복"},
      {"work", "주간", 81.5, 100, 50, "한도 주간 82% (work 계정) — 얼마 안 남았어요", "0시간 0분 뒤 회복"},
  };
  for (const Row& r : rows) {
    const LimitWarning w = limit_warning(r.account, r.label, r.pct, r.resets, r.now);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.body, r.body);
  }
}

TEST_F(LimitsFeed, ReportsUpdateTheSessionsContextAndModel) {
  // Returns a copy made under the lock, so the checks below read it without holding the mutex.
  const auto session = [&] {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list[0];
  };
  record_statusline_limits(core_, cost_, app_, std::nullopt,
                           doc(R"({"session_id":"s1","model":{"display_name":"Opus"},"context_window":{"used_percentage":41.6}})"));
  EXPECT_EQ(session().model, std::optional<std::string>("Opus"));
  EXPECT_EQ(session().context_pct, std::optional<double>(41.6));
  // Without a model the old one stays; without limits nothing is stored.
  record_statusline_limits(core_, cost_, app_, std::nullopt, doc(R"({"session_id":"s1","context_window":{"used_percentage":42.4}})"));
  EXPECT_EQ(session().model, std::optional<std::string>("Opus"));
  EXPECT_EQ(session().context_pct, std::optional<double>(42.4));
  record_statusline_limits(core_, cost_, app_, std::nullopt, doc(R"({"session_id":"s1","model":{"display_name":""}})"));
  // Unlike the model, the context share is not kept: a report without a context window clears it.
  EXPECT_EQ(session().context_pct, std::nullopt);
  EXPECT_TRUE(app_.events_named("rozid://limits").empty());
  EXPECT_EQ(dump_compact(get_limits(cost_)), "{}");
}

}  // namespace
}  // namespace velmora
