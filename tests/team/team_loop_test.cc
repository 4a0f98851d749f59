// The team loop's rounds in process, two or three PCs (each its own Core and
// team state) against one stand-in relay: trust and pins, the faults a relay
// can show and the recovery after them, the relay's clock, the publish rule
// and its size refusal, the team view's announcements, the queued leaves and
// the worker's rest once its wake channel is gone.
#include "team/team_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/shared_settings.h"
#include "support/recording_app_handle.h"
#include "support/relay_standin.h"
#include "support/temp_dir.h"
#include "team/invite.h"
#include "team/member_keys.h"
#include "team/team_commands.h"
#include "util/clock.h"

namespace velmora {
namespace {

// One PC: its own data folder, shared state and team loop, and a clock that
// runs `shift` ms ahead of the wall clock.
struct Pc {
  explicit Pc(const std::string& machine) {
    Settings s;
    s.machine_name = machine;
    s.member_id = random_member_id();
    core = std::make_unique<Core>(tmp.sub("data"), s, JournalState{});
    loop = std::make_unique<TeamLoop>(*core, cost, team, app,
                                      [this] { return static_cast<uint64_t>(now_ms() + shift.load()); });
  }
  TeamView view() { return stored_team_view(team); }
  std::string member_id() { return own_member_id(settings_copy(*core)); }
  std::string pk() { return view().my_pk; }
  const TeamMember* find(const std::string& id) {
    held = view();
    for (const TeamMember& m : held.members) {
      if (m.member == id) return &m;
    }
    return nullptr;
  }
  std::size_t team_events() { return app.events_named("rozid://team").size(); }

  TempDir tmp;
  // Built before the Core and so gone after it: the Core's tray worker may
  // still be broadcasting through the handle while the Core ends.
  test::RecordingAppHandle app;
  std::unique_ptr<Core> core;
  CostState cost;
  TeamState team;
  std::atomic<int64_t> shift{0};
  std::unique_ptr<TeamLoop> loop;
  TeamView held;
};

class TeamLoopTest : public ::testing::Test {
 protected:
  // A creates the room, the others join it with its code.
  void form_team(std::vector<Pc*> pcs) {
    ASSERT_TRUE(team_create(*pcs[0]->core, pcs[0]->app, pcs[0]->team, relay.url() + "/", "A").ok());
    code = team_code(*pcs[0]->core).value();
    for (std::size_t i = 1; i < pcs.size(); ++i) {
      ASSERT_TRUE(team_join(*pcs[i]->core, pcs[i]->app, pcs[i]->team, "초대합니다: " + code + ".", relay.url(),
                            std::string(1, static_cast<char>('A' + i)))
                      .ok());
    }
  }
  void rounds(std::vector<Pc*> pcs, int n = 2) {
    for (int k = 0; k < n; ++k) {
      for (Pc* pc : pcs) pc->loop->round();
    }
  }
  std::size_t puts() {
    std::size_t n = 0;
    for (const StubRequest& r : relay.requests()) n += r.method == "PUT";
    return n;
  }

  RelayStandin relay;
  std::string code;
};

TEST_F(TeamLoopTest, MembersAreOkOnEveryPcAndTheirKeysPinned) {
  Pc a("studio-a"), b("studio-b"), c("studio-c");
  form_team({&a, &b, &c});
  rounds({&a, &b, &c});
  for (Pc* pc : {&a, &b, &c}) {
    const TeamView v = pc->view();
    ASSERT_EQ(v.members.size(), 3u);
    EXPECT_TRUE(v.members[0].me);
    EXPECT_EQ(v.error, std::nullopt);
    EXPECT_GT(v.last_ok, 0u);
    for (const TeamMember& m : v.members) {
      EXPECT_EQ(m.trust, "ok") << m.member;
      EXPECT_TRUE(m.online);
    }
    const std::map<std::string, std::string> pins = settings_copy(*pc->core).team->pins;
    EXPECT_EQ(pins.size(), 3u);
    EXPECT_EQ(pins.at(b.member_id()), b.pk());
  }
  // The view the UI gets never carries the invite code.
  EXPECT_EQ(a.app.events_named("rozid://team").back().payload.find(code), std::string::npos);
}

TEST_F(TeamLoopTest, ARekeyedMemberIsChangedAndLosesItsRights) {
  Pc a("a"), b("b");
  form_team({&a, &b});
  rounds({&a, &b});
  // B lets A approve and talk; A sees its rights.
  ASSERT_TRUE(team_pick(*b.core, b.app, b.team, a.pk(), true, false).ok());
  // The stored view holds no members until the next round.
  EXPECT_EQ(team_pick(*b.core, b.app, b.team, a.pk(), true, true).error(), kTalkerPickMessage);
  b.loop->round();
  ASSERT_TRUE(team_pick(*b.core, b.app, b.team, a.pk(), true, true).ok());
  rounds({&b, &a}, 1);
  ASSERT_NE(a.find(b.member_id()), nullptr);
  EXPECT_TRUE(a.find(b.member_id())->can_approve);
  EXPECT_TRUE(a.find(b.member_id())->can_talk);
  EXPECT_EQ(a.loop->wait_secs(), kTeamWaitBusySecs);

  // B's member id now signs with another key.
  ASSERT_TRUE(change_settings(*b.core, [](Settings& s) {
                s.team->sign_seed = new_team_config("", "", "").sign_seed;
              }).ok());
  b.shift = 61'000;  // the snapshot reads the same without its key: the minute's publish
  rounds({&b, &a}, 1);
  const TeamMember* seen = a.find(b.member_id());
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(seen->trust, "changed");
  EXPECT_FALSE(seen->can_approve);
  EXPECT_FALSE(seen->can_talk);
  // The pin stays the first key.
  EXPECT_NE(settings_copy(*a.core).team->pins.at(b.member_id()), own_public_key_text(settings_copy(*b.core).team->sign_seed));
  // A changed PC cannot be picked as an approver.
  EXPECT_EQ(team_pick(*a.core, a.app, a.team, *seen->snapshot->pk, true, false).error(), kApproverPickMessage);
}

TEST_F(TeamLoopTest, SwappedBlobsAreForgedAndAReplayedOlderBlobIsStale) {
  Pc a("a"), b("b"), c("c");
  form_team({&a, &b, &c});
  rounds({&a, &b, &c});
  relay.swap_blobs(b.member_id(), c.member_id());
  a.loop->round();
  EXPECT_EQ(a.find(b.member_id())->trust, "forged");
  EXPECT_EQ(a.find(c.member_id())->trust, "forged");
  relay.swap_blobs(b.member_id(), c.member_id(), false);

  // B publishes something new; A reads it; then the relay serves B's old blob.
  Adventurer s = new_adventurer("sess-1", "claude", 1);
  s.status = AdventurerStatus::kQuesting;
  {
    std::lock_guard<std::mutex> lock(b.core->sessions_mu);
    b.core->sessions.list.push_back(s);
  }
  b.shift = 1000;  // a later "at" than the first snapshot's
  rounds({&b, &a}, 1);
  ASSERT_EQ(a.find(b.member_id())->trust, "ok");
  ASSERT_EQ(a.find(b.member_id())->snapshot->sessions.size(), 1u);
  relay.replay_older(b.member_id());
  a.loop->round();
  EXPECT_EQ(a.find(b.member_id())->trust, "stale");
  relay.replay_older(b.member_id(), false);
  a.loop->round();
  EXPECT_EQ(a.find(b.member_id())->trust, "ok");
}

TEST_F(TeamLoopTest, FaultsBecomeTheRoundErrorAndTheNextGoodRoundRecovers) {
  Pc a("a");
  form_team({&a});
  a.loop->round();
  uint64_t last_ok = a.view().last_ok;
  ASSERT_GT(last_ok, 0u);
  int changes = 0;
  struct Case {
    RelayStandin::Fault fault;
    const char* method;
    std::string error;
  };
  using F = RelayStandin::Fault;
  const std::vector<Case> cases = {
      {F::kHtml502, "GET", "서버 응답 502"},
      {F::kText400, "GET", "서버 응답 400"},
      {F::kRepeatedKeys, "GET", "방 목록을 읽지 못했어요 — duplicate field `version`"},
      {F::kMissingVersion, "GET", "방 목록을 읽지 못했어요 — missing field `version`"},
      {F::kRedirect, "GET", "서버 응답 302"},
      // The publish error wins over a good read.
      {F::kHtml502, "PUT", "서버 응답 502"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    {
      // Something to publish in every round.
      std::lock_guard<std::mutex> lock(a.core->sessions_mu);
      a.core->sessions.list.push_back(new_adventurer("s" + std::to_string(++changes), "claude", 1));
    }
    relay.set_fault(c.fault, c.method);
    a.loop->round();
    EXPECT_EQ(a.view().error, std::optional<std::string>(c.error));
    EXPECT_EQ(a.view().last_ok, last_ok);
    relay.set_fault(F::kNone);
    a.loop->round();
    EXPECT_EQ(a.view().error, std::nullopt);
    EXPECT_GE(a.view().last_ok, last_ok);
    last_ok = a.view().last_ok;
    EXPECT_EQ(a.find(a.member_id())->trust, "ok");
  }
  EXPECT_TRUE(relay.decoy_requests().empty());
}

TEST_F(TeamLoopTest, TheRelayClockIsMeasuredFromAFreshReadAfterThisPcsPut) {
  Pc a("a"), b("b");
  form_team({&a, &b});
  relay.set_clock_skew_ms(-90'000);
  rounds({&a, &b});
  EXPECT_NEAR(static_cast<double>(a.loop->relay_clock_offset()), 90'000, 3'000);
  EXPECT_TRUE(a.find(b.member_id())->online);
  EXPECT_EQ(a.find(b.member_id())->trust, "ok");

  // A quiet round (no PUT, 304) keeps the offset: the stamp it would see is old.
  a.shift = 30'000;
  a.loop->round();
  EXPECT_NEAR(static_cast<double>(a.loop->relay_clock_offset()), 90'000, 3'000);

  // Relay ahead by 90 s: entries stay online by the relay's own clock.
  relay.set_clock_skew_ms(90'000);
  a.shift = 100'000;
  b.shift = 100'000;
  rounds({&b, &a}, 2);
  EXPECT_NEAR(static_cast<double>(a.loop->relay_clock_offset()), 10'000, 3'000);
  EXPECT_TRUE(a.find(b.member_id())->online);
}

TEST_F(TeamLoopTest, AQuietPcPutsOnceAMinuteAndAChangeInTheSameRound) {
  Pc a("a");
  form_team({&a});
  a.loop->round();
  ASSERT_EQ(puts(), 1u);
  a.shift = 59'000;
  a.loop->round();
  EXPECT_EQ(puts(), 1u);
  a.shift = 61'000;
  a.loop->round();
  EXPECT_EQ(puts(), 2u);
  Adventurer s = new_adventurer("sess-1", "claude", 1);
  {
    std::lock_guard<std::mutex> lock(a.core->sessions_mu);
    a.core->sessions.list.push_back(s);
  }
  a.shift = 62'000;
  a.loop->round();
  EXPECT_EQ(puts(), 3u);
  {
    std::lock_guard<std::mutex> lock(a.core->sessions_mu);
    a.core->sessions.list[0].status = AdventurerStatus::kAwaiting;
  }
  a.loop->round();
  EXPECT_EQ(puts(), 4u);
  EXPECT_EQ(a.find(a.member_id())->snapshot->sessions[0].status, "awaiting");
}

TEST_F(TeamLoopTest, ASizeRefusalWakesTheLoopAndTheNextRoundPublishesAgain) {
  Pc a("a");
  auto [sender, receiver] = make_wake_channel();
  {
    std::lock_guard<std::mutex> lock(a.team.wake_mu);
    a.team.wake = std::move(sender);
  }
  form_team({&a});
  while (receiver.try_take()) {
  }
  relay.set_fault(RelayStandin::Fault::kTooLarge, "PUT");
  a.loop->round();
  EXPECT_EQ(a.view().error, std::optional<std::string>("서버 응답 413 — too large"));
  EXPECT_EQ(receiver.pending(), 1u);
  relay.set_fault(RelayStandin::Fault::kNone);
  a.loop->round();  // nothing changed, yet the refusal forgot the fingerprint
  EXPECT_EQ(puts(), 2u);
  EXPECT_EQ(a.view().error, std::nullopt);

  // A plain 400 is no size refusal: the loop is not woken.
  while (receiver.try_take()) {
  }
  relay.set_fault(RelayStandin::Fault::kText400, "PUT");
  a.shift = 61'000;
  a.loop->round();
  EXPECT_EQ(receiver.pending(), 0u);
}

TEST_F(TeamLoopTest, TheViewIsAnnouncedWhenItChangesOrOnceAMinute) {
  Pc a("a");
  form_team({&a});
  a.loop->round();
  const std::size_t after_first = a.team_events();
  a.shift = 30'000;
  a.loop->round();  // only lastOk moved, by 30 s
  EXPECT_EQ(a.team_events(), after_first);
  a.shift = 61'000;  // publish due; lastOk moves by more than a minute
  a.loop->round();
  EXPECT_EQ(a.team_events(), after_first + 1);

  // With no page open the view is kept, not written out; a page opening
  // reads it whole, and the next change is announced to it again.
  Pc b("b");
  ASSERT_TRUE(team_join(*b.core, b.app, b.team, code, relay.url(), "B").ok());
  a.app.listening = false;
  b.loop->round();
  a.loop->round();
  EXPECT_EQ(a.team_events(), after_first + 1);
  EXPECT_NE(a.find(b.member_id()), nullptr);
  a.app.listening = true;
  a.shift = 122'000;
  a.loop->round();
  ASSERT_EQ(a.team_events(), after_first + 2);
  EXPECT_NE(a.app.events_named("rozid://team").back().payload.find(b.member_id()), std::string::npos);
}

TEST_F(TeamLoopTest, TwoRotatesDeleteBothOldEntriesInOrder) {
  Pc a("a");
  form_team({&a});
  a.loop->round();
  const std::string room1 = parse_invite_code(code).value().room;
  const std::string member1 = a.member_id();
  ASSERT_TRUE(team_rotate(*a.core, a.app, a.team).ok());
  const std::string member2 = a.member_id();
  const std::string room2 = parse_invite_code(team_code(*a.core).value()).value().room;
  ASSERT_TRUE(team_rotate(*a.core, a.app, a.team).ok());
  EXPECT_NE(a.member_id(), member2);
  a.loop->round();
  std::vector<std::string> deletes;
  for (const StubRequest& r : relay.requests()) {
    if (r.method == "DELETE") deletes.push_back(r.path);
  }
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0], "/v1/rooms/" + room1 + "/members/" + member1);
  EXPECT_EQ(deletes[1], "/v1/rooms/" + room2 + "/members/" + member2);
  EXPECT_TRUE(relay.room(room1).empty());
}

TEST_F(TeamLoopTest, NoTeamOrABrokenCodeSendsNothingButTheQueuedLeave) {
  Pc a("a");
  a.loop->round();
  EXPECT_TRUE(relay.requests().empty());
  form_team({&a});
  a.loop->round();
  (void)team_leave(*a.core, a.app, a.team);
  const std::size_t before = relay.requests().size();
  a.loop->round();
  const std::vector<StubRequest> after = relay.requests();
  ASSERT_EQ(after.size(), before + 1);
  EXPECT_EQ(after.back().method, "DELETE");
  EXPECT_FALSE(a.view().enabled);

  ASSERT_TRUE(change_settings(*a.core, [&](Settings& s) {
                s.team = new_team_config(relay.url(), "SV1.", "x");
              }).ok());
  a.loop->round();
  EXPECT_EQ(a.view().error, std::optional<std::string>(kInviteLengthMessage));
  EXPECT_EQ(a.view().last_ok, 0u);
  EXPECT_EQ(relay.requests().size(), before + 1);
}

TEST_F(TeamLoopTest, HeldRequestsAreOfferedOnlyToATeamWithApprovers) {
  Pc a("a"), b("b");
  form_team({&a, &b});
  Adventurer s = new_adventurer("sess-1", "claude", 1);
  s.status = AdventurerStatus::kAwaiting;
  PendingRequest p;
  p.req_id = 7;
  p.tool = "Bash";
  p.tool_name = "Bash";
  p.summary = "rm -rf build";
  p.share_key = "0123456789abcdef0123456789abcdef";
  s.pending.push_back(p);
  {
    std::lock_guard<std::mutex> lock(a.core->sessions_mu);
    a.core->sessions.list.push_back(s);
  }
  rounds({&a, &b});
  ASSERT_NE(b.find(a.member_id()), nullptr);
  EXPECT_TRUE(b.find(a.member_id())->snapshot->asks.empty());
  EXPECT_EQ(b.find(a.member_id())->snapshot->sessions.at(0).waiting, 1u);

  ASSERT_TRUE(team_pick(*a.core, a.app, a.team, b.pk(), true, false).ok());
  rounds({&a, &b}, 1);
  const TeamMember* seen = b.find(a.member_id());
  ASSERT_EQ(seen->snapshot->asks.size(), 1u);
  EXPECT_EQ(seen->snapshot->asks[0].rid, p.share_key);
  EXPECT_TRUE(seen->can_approve);
  EXPECT_EQ(other_pc_waiting(b.team), 1u);
}

TEST_F(TeamLoopTest, TheWorkerRestsWhenItsWakeChannelIsClosed) {
  Pc a("a");
  form_team({&a});
  std::unique_ptr<Worker> worker = start_team_worker(*a.core, a.cost, a.team, a.app);
  ASSERT_TRUE(worker->started());
  const auto gets = [&] {
    std::size_t n = 0;
    for (const StubRequest& r : relay.requests()) n += r.method == "GET";
    return n;
  };
  wake_team_loop(a.team);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (gets() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gets(), 1u);
  {
    // The sender goes: every wait now ends at once as "closed".
    std::lock_guard<std::mutex> lock(a.team.wake_mu);
    a.team.wake.reset();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_LE(gets(), 2u) << "the loop ran round after round";
  // A stop still cuts the rest short.
  const auto before_stop = std::chrono::steady_clock::now();
  worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before_stop, std::chrono::seconds(2));
}

}  // namespace
}  // namespace velmora
