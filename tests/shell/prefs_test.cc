// Preferences: each value's clamp, what one set_prefs call stores, saves,
// releases and announces, and what reaches the window.
#include "shell/prefs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/config_file.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/clock.h"
#include "util/fs.h"

// Rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora {
namespace {

// Each row applies one change to fresh settings at the time 1'000'000 and tests the stored result.
// The rows for motion and look rely on the defaults "auto" and "game" staying in place when a word
// is refused.
TEST(Prefs, EveryValueIsClampedOrDroppedAsItIsStored) {
  struct Row {
    const char* label;
    PrefsChange change;
    std::function<bool(const Settings&)> holds;
  };
  // Quiet hours are a start and an end in minutes of the day: {1380, 420} runs from 23:00 to 07:00
  // and is valid although the end is the smaller number. Quiet minutes become an end time in
  // milliseconds: 30 gives 1'000'000 + 30 * 60'000 = 2'800'000.
  const Row rows[] = {
      {"waitSecs 3 gives 5", {.wait_secs = 3}, [](const Settings& s) { return s.wait_secs == 5; }},
      {"waitSecs 0 stays 0", {.wait_secs = 0}, [](const Settings& s) { return s.wait_secs == 0; }},
      {"waitSecs 100000 gives 86340", {.wait_secs = 100000}, [](const Settings& s) { return s.wait_secs == 86340; }},
      {"uiScale 2.5 gives 1.6", {.ui_scale = 2.5}, [](const Settings& s) { return s.ui_scale == 1.6; }},
      {"uiScale 0.5 gives 0.8", {.ui_scale = 0.5}, [](const Settings& s) { return s.ui_scale == 0.8; }},
      {"sleepIdleMin 5000 gives 1440", {.sleep_idle_min = 5000}, [](const Settings& s) { return s.sleep_idle_min == 1440; }},
      {"quietHours equal ends clear", {.quiet_hours = std::vector<uint16_t>{600, 600}},
       [](const Settings& s) { return s.quiet_hours.empty(); }},
      {"quietHours the whole day clear", {.quiet_hours = std::vector<uint16_t>{0, 1440}},
       [](const Settings& s) { return s.quiet_hours.empty(); }},
      {"quietHours [] clear", {.quiet_hours = std::vector<uint16_t>{}},
       [](const Settings& s) { return s.quiet_hours.empty(); }},
      {"quietHours three values clear", {.quiet_hours = std::vector<uint16_t>{1, 2, 3}},
       [](const Settings& s) { return s.quiet_hours.empty(); }},
      {"quietHours past midnight stay", {.quiet_hours = std::vector<uint16_t>{1380, 420}},
       [](const Settings& s) { return s.quiet_hours == std::vector<uint16_t>{1380, 420}; }},
      {"themeId keeps letters, digits, - and _", {.theme_id = std::string("my theme!_v-2")},
       [](const Settings& s) { return s.theme_id == "mytheme_v-2"; }},
      {"themeId of Hangul only is empty", {.theme_id = std::string("판타지")},
       [](const Settings& s) { return s.theme_id.empty(); }},
      {"themeId stops after 40", {.theme_id = std::string(50, 'a')},
       [](const Settings& s) { return s.theme_id == std::string(40, 'a'); }},
      {"motion outside its words is ignored", {.motion = std::string("wild")},
       [](const Settings& s) { return s.motion == "auto"; }},
      {"motion calm is taken", {.motion = std::string("calm")}, [](const Settings& s) { return s.motion == "calm"; }},
      {"look matches exactly", {.look = std::string("Soft")}, [](const Settings& s) { return s.look == "game"; }},
      {"budget below 0 gives 0 and clears the alert", {.budget_krw = -5.0},
       [](const Settings& s) { return s.budget_krw == 0 && s.budget_alerted.empty(); }},
      {"budget not a number gives 0", {.budget_krw = std::nan("")},
       [](const Settings& s) { return s.budget_krw == 0; }},
      {"quietMinutes 30 mutes half an hour", {.quiet_minutes = 30},
       [](const Settings& s) { return s.quiet_until == 1'000'000 + 1'800'000; }},
      {"quietMinutes 0 ends the mute", {.quiet_minutes = 0}, [](const Settings& s) { return s.quiet_until == 0; }},
      {"a huge quietMinutes is capped", {.quiet_minutes = std::numeric_limits<uint64_t>::max()},
       [](const Settings& s) { return s.quiet_until == 1'000'000 + 10'000'000ull * 60'000; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Settings s;
    // Both fields start with a value that is not their default, so the rows expecting a cleared
    // alert or an ended mute cannot pass on untouched settings.
    s.budget_alerted = "2026-10";
    s.quiet_until = 42;
    (void)store_prefs(s, r.change, 1'000'000);
    EXPECT_TRUE(r.holds(s));
  }
  Settings s;
  // One minute is 60'000 ms, and adding it to a time 5 below the maximum would wrap round to
  // 59'994, a mute long past. The sum has to stop at the maximum instead. The return value is true
  // here, where quiet time starts, and false below, where it ends.
  EXPECT_TRUE(store_prefs(s, {.quiet_minutes = 1}, std::numeric_limits<uint64_t>::max() - 5));
  EXPECT_EQ(s.quiet_until, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(store_prefs(s, {.quiet_minutes = 0}, 0));
}

TEST(Prefs, AHandEditedScaleReadsAsOne) {
  Settings s;
  s.ui_scale = 3.0;
  // A stored scale outside the range reads as 1.0. It is not pulled to the nearest limit, 1.6, as
  // store_prefs does with a new value.
  EXPECT_EQ(prefs_from_settings(s).ui_scale, 1.0);
  s.ui_scale = 1.25;
  const OJson j = serialize_prefs(prefs_from_settings(s));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The vectors are compared in order, so moving a key fails this as surely as renaming one.
  EXPECT_EQ(keys, (std::vector<std::string>{"mini", "alwaysOnTop", "notify", "notifyDone", "waitSecs", "budgetKrw",
                                            "posterAuto", "themeId", "themeChosen", "sleepIdleMin", "guideSeen",
                                            "quietUntil", "quietHours", "uiScale", "motion", "look"}));
  EXPECT_EQ(j["uiScale"], 1.25);
}

// Runs apply_prefs against a real core with a fake clock, a recording app handle and window
// callbacks that write into calls, so a test can check both which callbacks ran and in what order.
class ApplyPrefsTest : public ::testing::Test {
 protected:
  ApplyPrefsTest() : core(tmp.path(), load_config(tmp.path()), JournalState{}) {
    set_clock_for_test(&clock);
    // std::to_string prints a double with six decimals and a bool as 0 or 1, which gives entries
    // such as "zoom 1.600000" and "flags 01".
    window.apply_ui_scale = [this](double scale) { calls.push_back("zoom " + std::to_string(scale)); };
    window.apply_window_flags = [this](bool mini, bool top) {
      calls.push_back("flags " + std::to_string(mini) + std::to_string(top));
    };
  }
  // The clock is a member, so the global pointer to it has to be cleared before the fixture is
  // gone, or later tests would read a destroyed object.
  ~ApplyPrefsTest() override { set_clock_for_test(nullptr); }

  // A session holding `ids` (the last one as its question when `question`).
  void hold(const std::string& sid, std::optional<uint32_t> chat, std::vector<uint64_t> ids, bool question) {
    // Builds one session with a waiter for each id. With ids {1, 2} and question set, 1 becomes a
    // pending request and 2 the question.
    Adventurer a;
    a.id = sid;
    a.chat = chat;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (question && i + 1 == ids.size()) {
        a.question = PendingQuestion{};
        a.question->req_id = ids[i];
      } else {
        PendingRequest r;
        r.req_id = ids[i];
        a.pending.push_back(r);
      }
      auto [tx, rx] = make_oneshot<Decision>();
      // The sending half is registered under the same id the session holds, so a release can get
      // from the session to its waiter. The fixture keeps the receiving half, so both ends of the
      // channel exist during the test.
      core.waiters.insert(ids[i], std::move(tx));
      receivers.push_back(std::move(rx));
    }
    // The lock covers just the session list. The waiters are already registered by then, so a
    // session never shows an id that has no waiter.
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    core.sessions.list.push_back(std::move(a));
  }

  TempDir tmp;
  FakeClock clock{1'800'000'000'000};
  test::RecordingAppHandle app;  // outlives the core's tray worker
  Core core;
  CostState cost;
  PrefsWindow window;
  std::vector<std::string> calls;
  std::vector<OneShotReceiver<Decision>> receivers;
};

// Ids 1 and 2 belong to a terminal session, 3 and 4 to a chat and 5 to the connection test.
TEST_F(ApplyPrefsTest, QuietTimeReleasesAllButChatAndConnectionTestHolds) {
  hold("terminal-session", std::nullopt, {1, 2}, true);
  hold("chat-session", 7u, {3, 4}, true);
  hold(kTestSessionId, std::nullopt, {5}, false);

  const Prefs p = apply_prefs(core, cost, app, {.quiet_minutes = 30}, window);
  // The fake clock stands still, so the end can be checked exactly: 30 minutes are 1'800'000 ms.
  EXPECT_EQ(p.quiet_until, 1'800'000'000'000u + 1'800'000u);
  // Both the pending request and the question of the terminal session are released, so 1 and 2 are
  // gone.
  EXPECT_EQ(core.waiters.ids(), (std::vector<uint64_t>{3, 4, 5}));
  EXPECT_EQ(load_config(tmp.path()).quiet_until, p.quiet_until);
  EXPECT_EQ(app.events_named("rozid://prefs").size(), 1u);
  // The event carries no values; it says just that something changed.
  EXPECT_EQ(app.events_named("rozid://prefs")[0].payload, "null");
  EXPECT_TRUE(calls.empty());

  // Ending quiet time releases nothing.
  const Prefs ended = apply_prefs(core, cost, app, {.quiet_minutes = 0}, window);
  EXPECT_EQ(ended.quiet_until, 0u);
  EXPECT_EQ(core.waiters.ids(), (std::vector<uint64_t>{3, 4, 5}));
}

TEST_F(ApplyPrefsTest, NoArgumentsStillSaveAndAnnounce) {
  ::unlink((tmp.path() + "/config.json").c_str());
  const Prefs p = apply_prefs(core, cost, app, {}, window);
  // Nothing was changed before this call, so an empty change has to return the defaults.
  EXPECT_EQ(serialize_prefs(p), serialize_prefs(prefs_from_settings(Settings{})));
  EXPECT_EQ(app.events_named("rozid://prefs").size(), 1u);
  // The file was deleted before the call, so finding it again proves that even an empty change is
  // saved.
  const ReadOutcome file = read_file(tmp.path() + "/config.json");
  EXPECT_EQ(file.kind, ReadOutcome::kOk);
}

TEST_F(ApplyPrefsTest, WindowValuesReachTheWindowWithWhatWasStored) {
  (void)apply_prefs(core, cost, app, {.always_on_top = true}, window);
  (void)apply_prefs(core, cost, app, {.mini = true, .ui_scale = 9.0}, window);
  (void)apply_prefs(core, cost, app, {.notify = false}, window);
  // The first call sends mini off and top on. The second sends the clamped scale, 1.6 and not 9.0,
  // and then both flags, since top is still on from before. The third changes notify, which is no
  // concern of the window, and adds no entry.
  EXPECT_EQ(calls, (std::vector<std::string>{"flags 01", "zoom 1.600000", "flags 11"}));
  const Settings saved = load_config(tmp.path());
  EXPECT_TRUE(saved.mini);
  EXPECT_TRUE(saved.always_on_top);
  EXPECT_FALSE(saved.notify);
}

TEST_F(ApplyPrefsTest, BudgetWakesTheCostWorker) {
  auto [tx, rx] = make_wake_channel();
  {
    // The sender is put in place under wake_mu, the lock that belongs to it.
    std::lock_guard<std::mutex> lock(cost.wake_mu);
    cost.wake = std::move(tx);
  }
  (void)apply_prefs(core, cost, app, {.budget_krw = 50000}, window);
  // The deadline is the present moment, so this polls without waiting: the wake must have been
  // sent by the time apply_prefs returned.
  EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now()), WakeOutcome::kWoken);
  (void)apply_prefs(core, cost, app, {.notify = true}, window);
  // The wait above used up the first wake, so a timeout here shows that a change without a budget
  // sends none.
  EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now()), WakeOutcome::kTimedOut);
}

}  // namespace
}  // namespace velmora
