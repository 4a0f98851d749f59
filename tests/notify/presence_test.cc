/*
 * Checks how absences are noticed and what the user is told on coming back. Tests set a fake wall
 * clock and a fake idle time, then call presence_check by hand: one call records the start of an
 * absence, and a later one ends it and may send an event and a notification. The away record is
 * process-wide state that outlives a call, so the order of the checks matters. Further tests cover
 * the summary line, the watcher thread that makes these checks on a timer, and the file that can
 * supply the idle time.
 */
#include "notify/presence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "notify/notify_fixture.h"
#include "support/env_guard.h"
#include "support/temp_dir.h"

namespace velmora::test {
namespace {

class PresenceTest : public NotifyFixture {
 protected:
  // Builds a session with the given number of held requests, numbered from 1 so that their ids
  // differ within the session.
  Adventurer session(const std::string& id, std::size_t pending) {
    Adventurer a = new_adventurer(id, "claude", 1);
    a.name = id;
    for (std::size_t i = 0; i < pending; ++i) {
      PendingRequest r;
      r.req_id = i + 1;
      a.pending.push_back(r);
    }
    return a;
  }
  // Goes through world_ because the fixture's app() is not const.
  std::vector<RecordingAppHandle::Event> welcomes() const {
    return world_->app.events_named("rozid://welcome-back");
  }
  FakeIdleClock idle_;
};

TEST_F(PresenceTest, TwentyMinutesIdleThenBackWithOneRequestWaiting) {
  add_session(session("a", 1));
  const uint64_t t0 = static_cast<uint64_t>(clock().now_ms());
  idle_.set(1'200);
  presence_check(core(), app(), idle_);
  // The absence began when the idleness began, not when it was noticed.
  EXPECT_EQ(away_since(), t0 - 1'200'000);
  EXPECT_TRUE(welcomes().empty());

  // The absence is now 1,200 s plus these 5 s; the 1,205 s are reported as 20 whole minutes.
  clock().advance(5'000);
  idle_.set(0);
  presence_check(core(), app(), idle_);
  EXPECT_FALSE(away_since());
  const auto events = welcomes();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, R"({"mins":20,"text":"결재 1"})");
  EXPECT_EQ(shown(), (Shown{{"20분 동안 기다린 일", "결재 1"}}));
  EXPECT_EQ(window().requests(), std::vector<Attention>{Attention::kInformational});

  // Present again: the next checks send nothing.
  clock().advance(5'000);
  presence_check(core(), app(), idle_);
  EXPECT_EQ(welcomes().size(), 1u);
}

TEST_F(PresenceTest, StillAwayKeepsTheFirstStart) {
  add_session(session("a", 1));
  const uint64_t t0 = static_cast<uint64_t>(clock().now_ms());
  idle_.set(300);
  presence_check(core(), app(), idle_);
  clock().advance(600'000);
  // Both readings lead to the same start: 600 s later with 900 s idle is again 300 s before t0.
  // Coming back at this moment therefore makes 900 s, the 15 minutes expected below.
  idle_.set(900);
  presence_check(core(), app(), idle_);
  EXPECT_EQ(away_since(), t0 - 300'000);
  idle_.set(299);  // below the threshold counts as back
  presence_check(core(), app(), idle_);
  ASSERT_EQ(welcomes().size(), 1u);
  EXPECT_EQ(welcomes()[0].payload, R"({"mins":15,"text":"결재 1"})");
}

TEST_F(PresenceTest, NoSummaryForAShortAbsenceOrWhenNothingWaits) {
  // 4 min 59 s away with work waiting.
  add_session(session("a", 2));
  idle_.set(299);
  presence_check(core(), app(), idle_);
  EXPECT_FALSE(away_since());
  idle_.set(300);
  presence_check(core(), app(), idle_);
  clock().advance(-1);  // the record is exactly idle-start; come back 1 ms short of five minutes
  idle_.set(0);
  presence_check(core(), app(), idle_);
  EXPECT_TRUE(welcomes().empty());

  // A long absence with nothing waiting.
  {
    // The inner block releases the lock before the next presence_check runs.
    std::lock_guard<std::mutex> lock(core().sessions_mu);
    core().sessions.list.clear();
  }
  idle_.set(3'600);
  presence_check(core(), app(), idle_);
  clock().advance(5'000);
  idle_.set(0);
  presence_check(core(), app(), idle_);
  // The record is cleared on return even though there was nothing to announce.
  EXPECT_FALSE(away_since());
  EXPECT_TRUE(welcomes().empty());
  EXPECT_TRUE(shown().empty());
}

TEST_F(PresenceTest, FocusedWindowOrSwitchesGetTheEventButNoNotification) {
  add_session(session("a", 1));
  struct Row {
    const char* label;
    bool focused, notify, muted;
  };
  const Row rows[] = {
      {"focused window", true, true, false},
      {"master switch off", false, false, false},
      {"muted", false, true, true},
  };
  // Events pile up across the rows, so the expected count grows by one each time. Each row ends
  // with an idle time of 0, which closes its absence before the next one starts.
  std::size_t n = 0;
  for (const Row& r : rows) {
    window().set(true, r.focused);
    edit_settings([&](Settings& s) {
      s.notify = r.notify;
      // The mute lasts an hour of fake time while a row takes 5 s, so it still holds on return.
      s.quiet_until = r.muted ? static_cast<uint64_t>(clock().now_ms() + 3'600'000) : 0;
    });
    idle_.set(600);
    presence_check(core(), app(), idle_);
    clock().advance(5'000);
    idle_.set(0);
    presence_check(core(), app(), idle_);
    EXPECT_EQ(welcomes().size(), ++n) << r.label;
    EXPECT_TRUE(shown().empty()) << r.label;
    EXPECT_TRUE(window().requests().empty()) << r.label;
  }
}

TEST_F(PresenceTest, QuietHoursCountAsAnAbsence) {
  add_session(session("a", 1));
  // The limits are minutes after midnight: 22 * 60 = 1320 and 7 * 60 = 420.
  edit_settings([](Settings& s) { s.quiet_hours = {1320, 420}; });  // 22:00 to 07:00
  clock().set(local_ms(clock().now_ms(), 21, 59, 58));
  presence_check(core(), app(), idle_);
  EXPECT_FALSE(away_since());
  clock().advance(5'000);  // 22:00:03, while the user keeps working
  presence_check(core(), app(), idle_);
  // The start is the time of the check that noticed the quiet hours, 22:00:03, and not 22:00
  // itself. Nine hours from there give the 540 minutes below.
  EXPECT_EQ(away_since(), static_cast<uint64_t>(clock().now_ms()));
  clock().advance(9 * 3'600'000);  // 07:00:03 the next day
  presence_check(core(), app(), idle_);
  ASSERT_EQ(welcomes().size(), 1u);
  EXPECT_EQ(welcomes()[0].payload, R"({"mins":540,"text":"결재 1"})");
}

TEST_F(PresenceTest, SummaryLineCountsAndCourtLabel) {
  Adventurer two = session("two", 2);
  Adventurer asks = session("asks", 0);
  asks.question = PendingQuestion{};
  asks.terminal_wait = true;  // a question counts once, not as a terminal wait too
  add_session(two);
  add_session(asks);
  EXPECT_EQ(welcome_back_line(count_waiting(core()), false), "결재 2 · 질문 1");

  Adventurer term = session("term", 0);
  term.terminal_wait = true;
  Adventurer held_in_term = session("held", 1);
  held_in_term.terminal_wait = true;  // its held request counts, the terminal wait does not
  Adventurer done = session("done", 0);
  done.unseen = true;
  add_session(term);
  add_session(held_in_term);
  add_session(done);
  // Four waiting: two requests from "two", the terminal wait of "term" and the held request of
  // "held". The session "asks" adds only its question.
  const WaitingCounts c = count_waiting(core());
  EXPECT_EQ(c.waiting, 4u);
  EXPECT_EQ(c.questions, 1u);
  EXPECT_EQ(c.finished, 1u);
  EXPECT_EQ(welcome_back_line(c, false), "결재 4 · 질문 1 · 끝남 1");
  EXPECT_EQ(welcome_back_line(c, true), "소르바네 4 · 질문 1 · 끝남 1");
  // Parts with a count of zero are left out, and with nothing to count the line is empty.
  EXPECT_EQ(welcome_back_line({0, 0, 2}, false), "끝남 2");
  EXPECT_EQ(welcome_back_line({}, false), "");
}

TEST_F(PresenceTest, CourtStyleWelcomeBack) {
  add_session(session("a", 3));
  // The theme changes the label in both the event and the notification.
  edit_settings([](Settings& s) { s.theme_id = "joseon-court"; });
  idle_.set(1'800);
  presence_check(core(), app(), idle_);
  clock().advance(5'000);
  idle_.set(0);
  presence_check(core(), app(), idle_);
  ASSERT_EQ(welcomes().size(), 1u);
  EXPECT_EQ(welcomes()[0].payload, R"({"mins":30,"text":"소르바네 3"})");
  EXPECT_EQ(shown(), (Shown{{"30분 동안 기다린 일", "소르바네 3"}}));
}

TEST_F(PresenceTest, WatcherThreadChecksOnEveryFifthSecondAndEndsWhenStopped) {
  auto idle = std::make_shared<FakeIdleClock>();
  idle->set(1'200);
  std::unique_ptr<Worker> watcher = start_presence_watcher(core(), app(), idle);
  ASSERT_TRUE(watcher->started());
  ASSERT_TRUE(sleeper().wait_arrived(1));
  sleeper().release(4);
  // The fifth sleep starts only after the work following the fourth has ended, so the next line
  // cannot run ahead of a check still under way.
  ASSERT_TRUE(sleeper().wait_arrived(5));
  EXPECT_FALSE(away_since());  // four seconds: no check yet
  sleeper().release(1);
  ASSERT_TRUE(eventually_true([&] { return away_since().has_value(); }));
  ASSERT_TRUE(sleeper().wait_arrived(6));
  EXPECT_EQ(sleeper().requested(), std::vector<int64_t>(6, 1'000));
  // Stopped in the middle of a sleep, it ends once the sleep does and checks no more.
  watcher->stop();
  // The thread is held in its sixth sleep, so without this release join() would wait forever.
  sleeper().release(1);
  watcher->join();
  // Still six: after the stop it did not begin another sleep.
  EXPECT_EQ(sleeper().requested().size(), 6u);
  // Leave no away record for the tests that follow.
  reset_notify_state_for_test();
}

TEST(PresenceIdleFile, ParsesSecondsOrNothing) {
  TempDir dir;
  struct Row {
    const char* label;
    const char* text;
    std::optional<uint64_t> secs;
  };
  const Row rows[] = {
      {"plain", "1200", 1200},
      {"white space around", " 42\n", 42},
      {"zero", "0", 0},
      {"empty", "", std::nullopt},
      {"negative", "-5", std::nullopt},
      {"fraction", "1.5", std::nullopt},
      {"words", "idle", std::nullopt},
      {"too long", "123456789012345678901234", std::nullopt},
  };
  const std::string path = dir.sub("idle");
  for (const Row& r : rows) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // it is read.
    std::ofstream(path, std::ios::trunc) << r.text;
    EXPECT_EQ(read_idle_file(path.c_str()), r.secs) << r.label;
  }
  EXPECT_EQ(read_idle_file(dir.sub("missing").c_str()), std::nullopt);
}

TEST(PresenceIdleFile, SystemClockReadsTheSeamEachTime) {
  TempDir dir;
  EnvGuard env{"VELMORA_FAKE_IDLE_FILE"};
  const std::string path = dir.sub("idle");
  env.set("VELMORA_FAKE_IDLE_FILE", path);
  // Made before the file exists: the readings below come from the file as it is at each call.
  auto clock = make_system_idle_clock();
  std::ofstream(path, std::ios::trunc) << "1200\n";
  EXPECT_EQ(clock->idle_seconds(), 1200u);
  std::ofstream(path, std::ios::trunc) << "3";
  EXPECT_EQ(clock->idle_seconds(), 3u);
  ::unlink(path.c_str());
  EXPECT_EQ(clock->idle_seconds(), 0u);  // a seam that cannot be read is 0, not the display's
}

}  // namespace
}  // namespace velmora::test
