/*
 * Drives request, reminder and finished-turn notifications through a fixture whose clock, sleeper
 * and window the tests control, then compares what was shown. Requests pass at a rate of three per
 * sliding minute; those held back are counted for a batch thread, which sleeps and then shows one
 * summary or drops the count. Because that thread runs beside the test, a batch test first waits
 * for it to reach the sleeper, changes the clock, window or settings if needed, releases it and
 * polls for the outcome. Row tables cover quiet hours, switches and wording.
 */
#include "notify/waiting.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "notify/quiet.h"
#include "notify/notify_fixture.h"

namespace velmora::test {
namespace {

using NotifyTest = NotifyFixture;

TEST_F(NotifyTest, FourRequestsWithinTenSecondsShowThreeThenOneBatch) {
  // Requests go out at 0, 3, 6 and 9 s, so the fourth finds three already shown within the minute
  // and is held back.
  for (int i = 0; i < 4; ++i) {
    notify_request(core(), app(), "s" + std::to_string(i), "Bash", "ls -la");
    clock().advance(3'000);
  }
  const Shown first = shown();
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], (std::pair<std::string, std::string>{"s0 — 결재 부탁드려요", "Bash · ls -la"}));
  EXPECT_EQ(first[2].first, "s2 — 결재 부탁드려요");
  EXPECT_EQ(window().requests(), std::vector<Attention>(3, Attention::kInformational));

  // The fourth started the batch thread, which waits 20 s before it counts.
  ASSERT_TRUE(sleeper().wait_arrived(1));
  // Checks the length the thread asked to sleep, which the fake sleeper records instead of
  // spending it.
  EXPECT_EQ(sleeper().requested(), std::vector<int64_t>{20'000});
  EXPECT_EQ(shown().size(), 3u);
  clock().advance(20'000);
  sleeper().release();
  // The summary is shown from the batch thread, so the test has to poll; reading shown() right
  // after release() would race with it.
  ASSERT_TRUE(eventually_true([&] { return shown().size() == 4; }));
  EXPECT_EQ(shown()[3], (std::pair<std::string, std::string>{"결재 1건이 더 기다려요",
                                                             "벨모라를 열어 한꺼번에 볼 수 있어요"}));
  // The batch asks for no attention.
  EXPECT_EQ(window().requests().size(), 3u);
}

TEST_F(NotifyTest, RateWindowSlidesAndHeldBackRequestsDoNotProlongIt) {
  notify_request(core(), app(), "s", "Bash", "a");  // t = 0
  clock().advance(30'000);
  notify_request(core(), app(), "s", "Bash", "a");  // t = 30 s
  clock().advance(1'000);
  notify_request(core(), app(), "s", "Bash", "a");  // t = 31 s
  // Recording the two held-back requests at 40 s would leave four entries (30, 31, 40, 40) in the
  // window at 61 s, and "d" would then be held back as well.
  clock().advance(9'000);  // t = 40 s: held back, counted for the batch, not recorded
  notify_request(core(), app(), "s", "Bash", "b");
  notify_request(core(), app(), "s", "Bash", "c");
  EXPECT_EQ(shown().size(), 3u);
  EXPECT_EQ(notify_state().held_back_count.load(), 2u);
  // The thread must be inside its sleep before the test goes on, so that "e", sent at 61 s, joins
  // a batch that has not been counted yet.
  ASSERT_TRUE(sleeper().wait_arrived(1));

  clock().advance(21'000);  // t = 61 s: the first shown one has left the window
  notify_request(core(), app(), "s", "Bash", "d");
  ASSERT_EQ(shown().size(), 4u);
  EXPECT_EQ(shown()[3].second, "Bash · d");
  // The window now holds the requests shown at 30, 31 and 61 s, so this one is held back and
  // raises the count from 2 to 3.
  notify_request(core(), app(), "s", "Bash", "e");  // three again within 60 s
  EXPECT_EQ(shown().size(), 4u);

  // One batch thread counts all three held back.
  sleeper().release();
  ASSERT_TRUE(eventually_true([&] { return shown().size() == 5; }));
  EXPECT_EQ(shown()[4].first, "결재 3건이 더 기다려요");
  // A single recorded sleep shows that "c" and "e" joined the waiting batch and started no thread
  // of their own.
  EXPECT_EQ(sleeper().requested().size(), 1u);
}

TEST_F(NotifyTest, BatchIsDroppedWhenTheWindowHasTheFocusByThen) {
  // Five requests at one instant: three are shown and two are held back for the batch.
  for (int i = 0; i < 5; ++i) notify_request(core(), app(), "s", "Bash", "x");
  ASSERT_TRUE(sleeper().wait_arrived(1));
  // Focus is gained while the batch sleeps, so the batch has to look at the window when it wakes,
  // not when it was started.
  window().set(true, true);
  sleeper().release();
  ASSERT_TRUE(eventually_true([&] { return notify_state().held_back_count.load() == 0; }));
  // The count may reach zero before a notification would appear, so this real pause gives an
  // unwanted one time to show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shown().size(), 3u);
  // The dropped count does not come back with the next batch.
  window().set(true, false);
  // Only 30 s have passed since the three shown requests, so they still fill the window and "y"
  // goes straight to a new batch.
  clock().advance(30'000);
  notify_request(core(), app(), "s", "Bash", "y");
  // Arrivals are counted over the whole test, so the second batch thread is number 2.
  ASSERT_TRUE(sleeper().wait_arrived(2));
  sleeper().release();
  ASSERT_TRUE(eventually_true([&] { return shown().size() == 4; }));
  // A count of 1 is "y" alone; had the two dropped requests survived, it would be 3.
  EXPECT_EQ(shown()[3].first, "결재 1건이 더 기다려요");
}

// The bounds are minutes since midnight, with the start included and the end left out. A start
// greater than the end wraps past midnight: 1380 to 420 is 23:00 to 07:00, so 1410 and 419 are
// quiet, while 420 and 1379 are not. Equal bounds, or a list without exactly two values, give no
// quiet time.
TEST(NotifyQuietAt, Windows) {
  struct Row {
    const char* label;
    std::vector<uint16_t> hours;
    int minute;
    bool quiet;
  };
  const Row rows[] = {
      {"wrapping, late evening", {1380, 420}, 23 * 60 + 30, true},
      {"wrapping, just before the end", {1380, 420}, 6 * 60 + 59, true},
      {"wrapping, the end is not quiet", {1380, 420}, 7 * 60, false},
      {"wrapping, before the start", {1380, 420}, 22 * 60 + 59, false},
      {"wrapping, the start is quiet", {1380, 420}, 23 * 60, true},
      {"wrapping, midnight", {1320, 420}, 0, true},
      {"day window inside", {540, 1020}, 600, true},
      {"day window end", {540, 1020}, 1020, false},
      {"equal ends never quiet", {540, 540}, 540, false},
      {"one value never quiet", {540}, 600, false},
      {"three values never quiet", {0, 600, 1200}, 300, false},
      {"empty never quiet", {}, 300, false},
  };
  for (const Row& r : rows) EXPECT_EQ(quiet_at(r.hours, r.minute), r.quiet) << r.label;
}

TEST_F(NotifyTest, QuietHoursWrappingMidnightHoldRequests) {
  edit_settings([](Settings& s) { s.quiet_hours = {1380, 420}; });  // 23:00 to 07:00
  struct Row {
    int h, m;
    bool shown;
  };
  const Row rows[] = {{23, 30, false}, {6, 59, false}, {7, 0, true}, {22, 59, true}};
  for (const Row& r : rows) {
    // Each row starts with fresh limits, since the clock jumps backwards between rows and requests
    // remembered from a later time could affect the result.
    reset_notify_state_for_test();
    // Each row compares against the size taken here, so notifications from earlier rows do not
    // matter.
    const std::size_t before = shown().size();
    clock().set(local_ms(clock().now_ms(), r.h, r.m));
    notify_request(core(), app(), "s", "Bash", "ls");
    EXPECT_EQ(shown().size() - before, r.shown ? 1u : 0u) << r.h << ":" << r.m;
    // The predicate must agree with what the request did, so both are checked at the same clock
    // time.
    EXPECT_EQ(in_quiet_hours(core()), !r.shown) << r.h << ":" << r.m;
  }
}

TEST_F(NotifyTest, FocusedMainWindowShowsNothing) {
  window().set(true, true);
  // Finished-turn notifications are switched on so that focus, and not the switch, is what keeps
  // them back below.
  edit_settings([](Settings& s) { s.notify_done = true; });
  notify_request(core(), app(), "s", "Bash", "ls");
  notify_request(core(), app(), "s", kQuestionKind, "어느 쪽?");
  notify_reminder(core(), app(), "s", "Bash · ls", 5);
  notify_finished(core(), app(), OJson{{"session_id", "x"}});
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(window().requests().empty());
  EXPECT_TRUE(main_window_focused());
  window().set(false, true);  // a window that is not there has no focus
  EXPECT_FALSE(main_window_focused());
}

TEST_F(NotifyTest, SwitchesAndMuteSilenceEachKind) {
  struct Row {
    const char* label;
    bool notify, notify_done;
    // Milliseconds relative to the clock, turned into an absolute time when the settings are
    // written; -1 is a mute that ended one millisecond ago.
    int64_t quiet_until_offset;  // 0: no mute
    bool request, reminder, finished;
  };
  const Row rows[] = {
      {"all on", true, true, 0, true, true, true},
      {"master switch off leaves the finished turn", false, true, 0, false, false, true},
      {"finished-turn switch off", true, false, 0, true, true, false},
      {"muted for one more minute", true, true, 60'000, false, false, false},
      {"mute that has passed", true, true, -1, true, true, true},
  };
  for (const Row& r : rows) {
    // The clock does not move between rows, so without the reset the reminder for "s" in one row
    // would use up that name's minute and silence the reminders expected in later rows.
    reset_notify_state_for_test();
    edit_settings([&](Settings& s) {
      s.notify = r.notify;
      s.notify_done = r.notify_done;
      s.quiet_until = r.quiet_until_offset ? static_cast<uint64_t>(clock().now_ms() + r.quiet_until_offset) : 0;
    });
    std::size_t n = shown().size();
    notify_request(core(), app(), "s", "Bash", "ls");
    EXPECT_EQ(shown().size() - n, r.request ? 1u : 0u) << r.label << ": request";
    n = shown().size();
    notify_reminder(core(), app(), "s", "Bash · ls", 5);
    EXPECT_EQ(shown().size() - n, r.reminder ? 1u : 0u) << r.label << ": reminder";
    n = shown().size();
    notify_finished(core(), app(), OJson::object());
    EXPECT_EQ(shown().size() - n, r.finished ? 1u : 0u) << r.label << ": finished";
  }
}

TEST_F(NotifyTest, MutedBatchDropsItsCount) {
  for (int i = 0; i < 4; ++i) notify_request(core(), app(), "s", "Bash", "x");
  ASSERT_TRUE(sleeper().wait_arrived(1));
  // The mute begins after the batch was started and, as the clock stands still, is in force when
  // the thread wakes. The one held-back request is then dropped, not kept until the mute ends.
  edit_settings([&](Settings& s) { s.quiet_until = static_cast<uint64_t>(clock().now_ms() + 60'000); });
  sleeper().release();
  ASSERT_TRUE(eventually_true([&] { return notify_state().held_back_count.load() == 0; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(shown().size(), 3u);
}

// The court wording depends on the first six bytes of the theme id being "joseon", case included:
// "joseon-court" matches, "Joseon-court" and the five-byte "joseo" do not.
TEST_F(NotifyTest, CourtWordingFollowsTheThemeId) {
  struct Row {
    const char* theme;
    const char* request_title;
    const char* question_title;
  };
  const Row rows[] = {
      {"joseon", "s — 소르바네를 청하옵니다", "s — 여쭙니다"},
      {"joseon-court", "s — 소르바네를 청하옵니다", "s — 여쭙니다"},
      {"Joseon-court", "s — 결재 부탁드려요", "s — 질문이 있어요"},
      {"joseo", "s — 결재 부탁드려요", "s — 질문이 있어요"},
      {"fantasy-rozid", "s — 결재 부탁드려요", "s — 질문이 있어요"},
  };
  for (const Row& r : rows) {
    // Each row sends two requests at the same instant, so without a reset the second row would
    // already go over three per minute.
    reset_notify_state_for_test();
    edit_settings([&](Settings& s) { s.theme_id = r.theme; });
    notify_request(core(), app(), "s", "Edit", "a.txt");
    notify_request(core(), app(), "s", kQuestionKind, "어느 쪽?");
    const Shown all = shown();
    ASSERT_GE(all.size(), 2u);
    // The request and the question are the last two entries, whatever earlier rows have left in
    // the list.
    EXPECT_EQ(all[all.size() - 2].first, r.request_title) << r.theme;
    EXPECT_EQ(all[all.size() - 2].second, "Edit · a.txt") << r.theme;
    EXPECT_EQ(all.back().first, r.question_title) << r.theme;
    EXPECT_EQ(all.back().second, "질문 · 어느 쪽?") << r.theme;
  }
}

TEST_F(NotifyTest, CourtBatchLabel) {
  edit_settings([](Settings& s) { s.theme_id = "joseon-court"; });
  for (int i = 0; i < 4; ++i) notify_request(core(), app(), "s", "Bash", "x");
  ASSERT_TRUE(sleeper().wait_arrived(1));
  sleeper().release();
  ASSERT_TRUE(eventually_true([&] { return shown().size() == 4; }));
  // The theme also changes the noun in the batch summary, while the count works as in the plain
  // wording.
  EXPECT_EQ(shown()[3].first, "상소 1건이 더 기다려요");
}

// The minute is kept per session name and not per request text. For "s1" the first reminder is at
// 0, one at 59,999 ms is refused and one at 60,000 ms passes, while "s2" has a minute of its own.
TEST_F(NotifyTest, RemindersOnePerNamePerMinuteAndNoneWhileAway) {
  notify_reminder(core(), app(), "s1", "Bash · ls", 5);
  ASSERT_EQ(shown().size(), 1u);
  EXPECT_EQ(shown()[0], (std::pair<std::string, std::string>{"s1 — 5분째 답을 기다려요", "Bash · ls"}));
  EXPECT_EQ(window().requests(), std::vector<Attention>{Attention::kCritical});

  // A second request of the same session at the same mark: one reminder.
  clock().advance(59'999);
  notify_reminder(core(), app(), "s1", "Edit · a.txt", 5);
  EXPECT_EQ(shown().size(), 1u);
  notify_reminder(core(), app(), "s2", "Edit · a.txt", 5);  // another session
  EXPECT_EQ(shown().size(), 2u);

  clock().advance(1);  // 60 s after the first
  notify_reminder(core(), app(), "s1", "Bash · ls", 10);
  ASSERT_EQ(shown().size(), 3u);
  EXPECT_EQ(shown()[2].first, "s1 — 10분째 답을 기다려요");

  {
    // away_since is guarded by away_mu, so the test takes the lock even for a single write.
    std::lock_guard<std::mutex> lock(notify_state().away_mu);
    notify_state().away_since = static_cast<uint64_t>(clock().now_ms() - 400'000);
  }
  // At 180 s, "s1" is 120 s past its last reminder and "s3" has had none, so the minute rule would
  // let both through and only the away state holds them back.
  clock().advance(120'000);
  notify_reminder(core(), app(), "s3", "Bash · ls", 5);
  notify_reminder(core(), app(), "s1", "Bash · ls", 10);
  EXPECT_EQ(shown().size(), 3u);
  {
    std::lock_guard<std::mutex> lock(notify_state().away_mu);
    notify_state().away_since.reset();
  }
  // A reminder skipped while away did not take the name's minute.
  notify_reminder(core(), app(), "s3", "Bash · ls", 5);
  EXPECT_EQ(shown().size(), 4u);
}

TEST_F(NotifyTest, RemindersAreOutsideTheRequestRate) {
  for (int i = 0; i < 3; ++i) notify_request(core(), app(), "s", "Bash", "x");
  // Three requests have filled the request window, yet the reminder is still shown as the fourth
  // entry.
  notify_reminder(core(), app(), "s", "Bash · x", 5);
  EXPECT_EQ(shown().size(), 4u);
}

// The title uses the name of the tracked session with the given id. An unknown, absent or non-text
// id falls back to the general agent wording, so the number 7 must not cause an error.
TEST_F(NotifyTest, FinishedTurnNamesTheSessionOrTheAgent) {
  edit_settings([](Settings& s) { s.notify_done = true; });
  Adventurer a = new_adventurer("sid-1", "claude", 1);
  a.name = "북쪽 탑";
  add_session(a);
  struct Row {
    const char* label;
    OJson input;
    const char* title;
  };
  const Row rows[] = {
      {"tracked session", OJson{{"session_id", "sid-1"}}, "북쪽 탑 — 끝났어요"},
      {"untracked session", OJson{{"session_id", "sid-2"}}, "에이전트 — 끝났어요"},
      {"no session id", OJson::object(), "에이전트 — 끝났어요"},
      {"session id not a text", OJson{{"session_id", 7}}, "에이전트 — 끝났어요"},
  };
  for (const Row& r : rows) {
    notify_finished(core(), app(), r.input);
    // Stops the test before back() is called on an empty list, which would be undefined behaviour.
    ASSERT_FALSE(shown().empty());
    EXPECT_EQ(shown().back(), (std::pair<std::string, std::string>{r.title, "이번 턴 작업을 마쳤어요"}))
        << r.label;
  }
  EXPECT_TRUE(window().requests().empty());
}

TEST(NotifyCourtStyle, FirstSixBytes) {
  EXPECT_TRUE(is_court_style("joseon"));
  EXPECT_TRUE(is_court_style("joseon-court"));
  EXPECT_FALSE(is_court_style("joseo"));
  EXPECT_FALSE(is_court_style("Joseon"));
  EXPECT_FALSE(is_court_style(""));
}

TEST(NotifyHeadlessWindow, AttentionGoesToTheNotifyLog) {
  // mkstemp writes the chosen name over the X's in place, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/velmora-attention-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  {
    // Without a real window the port reports it as neither present nor focused, and each attention
    // request becomes one JSON line in the file, in call order.
    HeadlessWindowPort port{std::string(tmpl)};
    EXPECT_FALSE(port.main_window_present());
    EXPECT_FALSE(port.main_window_focused());
    port.request_attention(Attention::kInformational);
    port.request_attention(Attention::kCritical);
  }
  std::ifstream in(tmpl);
  std::string a, b;
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_EQ(a, R"({"kind":"attention","urgency":"informational"})");
  EXPECT_EQ(b, R"({"kind":"attention","urgency":"critical"})");
  ::unlink(tmpl);
}

}  // namespace
}  // namespace velmora::test
