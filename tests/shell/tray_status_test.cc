// The tray's text and badge against a recording tray: counts, the other PCs'
// share, out-of-order refreshes, and the badge switching exactly once.
#include "shell/tray_status.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velmora {
namespace {

// Stands in for the tray and keeps each show() call in order, so a test can check what was sent as
// well as how often. The mutex covers both recorded fields.
class RecordingTray : public TrayPort {
 public:
  struct Shown {
    std::string text;
    // Empty means the call left the icon image alone; a value means it was switched on or off.
    std::optional<bool> badged;
  };
  void show(const std::string& text, std::optional<bool> badged) override {
    std::lock_guard<std::mutex> lock(mu);
    shown.push_back({text, badged});
  }
  void cancel_attention() override {
    std::lock_guard<std::mutex> lock(mu);
    ++cancels;
  }
  std::mutex mu;
  std::vector<Shown> shown;
  int cancels = 0;
};

// The static counter gives each session its own id across the whole test program, so two sessions
// in one list never share an id.
Adventurer session(AdventurerStatus status, bool unseen = false) {
  static int n = 0;
  Adventurer a = new_adventurer("s" + std::to_string(++n), "claude", 1);
  a.status = status;
  a.unseen = unseen;
  return a;
}

TeamMember member(bool me, bool online, bool can_approve, int asks) {
  TeamMember m;
  m.me = me;
  m.online = online;
  m.can_approve = can_approve;
  m.trust = "ok";
  m.snapshot.emplace();
  // The asks are default-constructed; the expected texts depend only on how many there are.
  m.snapshot.edit().asks.resize(static_cast<std::size_t>(asks));
  return m;
}

using S = AdventurerStatus;

TEST(TrayStatus, TextAndBadgeFollowTheCounts) {
  struct Case {
    const char* name;
    std::vector<Adventurer> list;
    std::vector<TeamMember> team;
    std::string text;
    bool badged;
  };
  // The second row adds one local request and two from a teammate: 1 + 2 = 3, with the 2 repeated
  // in brackets. In the third row, idle and returned sessions both count as newly finished because
  // they are unseen.
  const std::vector<Case> cases = {
      {"two at work, one awaiting", {session(S::kQuesting), session(S::kQuesting), session(S::kAwaiting)}, {},
       "벨모라 — 작업 중 2 · 결재 대기 1 · 새로 끝남 0", true},
      {"an approver's online teammate with two asks",
       {session(S::kQuesting), session(S::kQuesting), session(S::kAwaiting)},
       {member(false, true, true, 2)},
       "벨모라 — 작업 중 2 · 결재 대기 3(다른 PC 2) · 새로 끝남 0", true},
      {"offline, not approvable and this PC's own entry add nothing",
       {session(S::kIdle, true), session(S::kReturned, true)},
       {member(false, false, true, 4), member(false, true, false, 3), member(true, true, true, 5)},
       "벨모라 — 작업 중 0 · 결재 대기 0 · 새로 끝남 2", false},
      {"only the other PCs wait", {}, {member(false, true, true, 1)},
       "벨모라 — 작업 중 0 · 결재 대기 1(다른 PC 1) · 새로 끝남 0", true},
  };
  for (const Case& c : cases) {
    TeamState team;
    {
      // The lock ends with this block, so it is not held when refresh() runs.
      std::lock_guard<std::mutex> lock(team.view_mu);
      team.view.members = c.team;
    }
    // A new tray, order and status for each row make every refresh a first one, which the badge
    // check below relies on.
    RecordingTray tray;
    TrayOrder order;
    TrayStatus status(team, tray, true, order);
    status.refresh(c.list, 1);
    ASSERT_EQ(tray.shown.size(), 1u) << c.name;
    EXPECT_EQ(tray.shown[0].text, c.text) << c.name;
    // The first refresh switches the image only when something waits.
    EXPECT_EQ(tray.shown[0].badged, c.badged ? std::optional<bool>(true) : std::nullopt) << c.name;
  }
}

TEST(TrayStatus, AnOlderRefreshArrivingLateIsDropped) {
  TeamState team;
  RecordingTray tray;
  TrayOrder order;
  TrayStatus status(team, tray, true, order);
  // Number 6 is shown first, so number 5 must change nothing: one entry stays, with two waiting.
  status.refresh({session(S::kAwaiting), session(S::kAwaiting)}, 6);
  status.refresh({session(S::kQuesting)}, 5);
  ASSERT_EQ(tray.shown.size(), 1u);
  EXPECT_EQ(tray.shown[0].text, "벨모라 — 작업 중 0 · 결재 대기 2 · 새로 끝남 0");
  // The same number again is still current.
  status.refresh({session(S::kAwaiting)}, 6);
  EXPECT_EQ(tray.shown.size(), 2u);
}

TEST(TrayStatus, BadgeSwitchesOncePerChangeAndClearingCancelsAttention) {
  TeamState team;
  RecordingTray tray;
  TrayOrder order;
  TrayStatus status(team, tray, true, order);
  status.refresh({session(S::kAwaiting)}, 1);
  status.refresh({session(S::kAwaiting), session(S::kAwaiting)}, 2);
  status.refresh({session(S::kIdle)}, 3);  // the last one was decided
  status.refresh({session(S::kIdle)}, 4);
  // Waiting goes 1, 2, 0, 0. The badge value is therefore on, unchanged, off, unchanged, and
  // attention is cancelled only at the step from 2 to 0.
  ASSERT_EQ(tray.shown.size(), 4u);
  EXPECT_EQ(tray.shown[0].badged, std::optional<bool>(true));
  EXPECT_EQ(tray.shown[1].badged, std::nullopt);
  EXPECT_EQ(tray.shown[2].badged, std::optional<bool>(false));
  EXPECT_EQ(tray.shown[3].badged, std::nullopt);
  EXPECT_EQ(tray.cancels, 1);
}

TEST(TrayStatus, WithoutAnIconPairOnlyTheTextChanges) {
  TeamState team;
  RecordingTray tray;
  TrayOrder order;
  TrayStatus status(team, tray, false, order);
  status.refresh({session(S::kAwaiting)}, 1);
  // Waiting drops from 1 to 0 here, yet without an icon pair there is neither a badge switch nor a
  // cancel.
  status.refresh({}, 2);
  ASSERT_EQ(tray.shown.size(), 2u);
  EXPECT_EQ(tray.shown[0].badged, std::nullopt);
  EXPECT_EQ(tray.shown[1].badged, std::nullopt);
  EXPECT_EQ(tray.cancels, 0);
}

}  // namespace
}  // namespace velmora
