// Remote approvals without a relay: the members of a round made by hand, a
// request held on this PC's gate with a real waiter, and the steps of the
// round run on them. What must never answer the agent: a sender that is not
// a verified, online approver, a decision addressed elsewhere, "always", or
// one outside the window around the sender's snapshot time.
#include "team/remote_approvals.h"

#include <gtest/gtest.h>

#include "core/oneshot.h"
#include "gate/decisions.h"
#include "gate/held_requests.h"
#include "support/recording_app_handle.h"
#include "support/team_peers.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::Peer;

constexpr uint64_t kNow = 1'800'000'000'000;

// This PC with one held Bash request and its waiter's receiving end.
struct AskingPc {
  AskingPc() : core(tmp.sub("data"), Settings{}, JournalState{}) {
    auto [sender, receiver] = make_oneshot<Decision>();
    rx.emplace(std::move(receiver));
    const OJson payload = OJson::parse(
        R"({"hook_event_name":"PermissionRequest","session_id":"s-1","cwd":"/w","tool_name":"Bash",)"
        R"("tool_input":{"command":"make"}})");
    (void)record_chat_request(core, payload, 7, std::move(sender));
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    rid = core.sessions.list.at(0).pending.at(0).share_key;
  }
  bool still_held() {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    return !core.sessions.list.at(0).pending.empty();
  }
  std::vector<RemoteAck> acks() {
    std::lock_guard<std::mutex> lock(team.acks_mu);
    return team.acks_out;
  }
  // One round's decision step with the gate's own decide.
  bool apply(const std::vector<TeamMember>& members, const TeamCfg& cfg) {
    return apply_remote_decisions(
        core, team, members, cfg, me.id, memory, kNow,
        [this](uint64_t req, DecisionKind kind) { return decide(core, app, req, kind, "team"); },
        [this](const std::string& from, const std::string& d) {
          decided.push_back(from + ":" + d);
        });
  }

  TempDir tmp;
  test::RecordingAppHandle app;  // outlives the Core, whose tray worker may still use it
  Core core;
  TeamState team;
  ApprovalMemory memory;
  Peer me{"A"};
  std::string rid;
  std::optional<OneShotReceiver<Decision>> rx;
  std::vector<std::string> decided;
};

TEST(RemoteApprovals, TheItemWindowAroundTheSnapshotTime) {
  struct Case {
    int64_t offset;  // item time minus snapshot time
    bool inside;
  };
  for (const Case& c : std::vector<Case>{{0, true},
                                         {-300'000, true},
                                         {-300'001, false},
                                         {60'000, true},
                                         {60'001, false}}) {
    EXPECT_EQ(within_item_window(static_cast<uint64_t>(static_cast<int64_t>(kNow) + c.offset), kNow), c.inside)
        << c.offset;
  }
}

TEST(RemoteApprovals, OnlyAVerifiedOnlineApproverAddressingThisPcInTimeAnswersTheAgent) {
  const Peer approver("B");
  struct Case {
    const char* why;
    std::function<void(TeamMember&, RemoteDecision&, TeamCfg&)> spoil;
  };
  const std::vector<Case> refused = {
      {"not in approvers", [](TeamMember&, RemoteDecision&, TeamCfg& cfg) { cfg.approvers.clear(); }},
      {"trust changed", [](TeamMember& m, RemoteDecision&, TeamCfg&) { m.trust = "changed"; }},
      {"unsigned", [](TeamMember& m, RemoteDecision&, TeamCfg&) { m.trust = "unsigned"; }},
      {"offline", [](TeamMember& m, RemoteDecision&, TeamCfg&) { m.online = false; }},
      {"no public key", [](TeamMember& m, RemoteDecision&, TeamCfg&) { m.snapshot.edit().pk.reset(); }},
      {"this PC itself", [](TeamMember& m, RemoteDecision&, TeamCfg&) { m.me = true; }},
      {"addressed elsewhere", [](TeamMember&, RemoteDecision& d, TeamCfg&) { d.to = "someone-else"; }},
      {"always", [](TeamMember&, RemoteDecision& d, TeamCfg&) { d.d = "always"; }},
      {"too old", [](TeamMember&, RemoteDecision& d, TeamCfg&) { d.at = kNow - 300'001; }},
      {"too new", [](TeamMember&, RemoteDecision& d, TeamCfg&) { d.at = kNow + 60'001; }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.why);
    AskingPc a;
    TeamMember m = approver.member(kNow);
    RemoteDecision d{a.me.id, a.rid, "allow", kNow};
    TeamCfg cfg;
    cfg.approvers = {approver.pk};
    c.spoil(m, d, cfg);
    m.snapshot.edit().decisions = {d};
    EXPECT_FALSE(a.apply({m}, cfg));
    EXPECT_TRUE(a.still_held());
    EXPECT_TRUE(a.acks().empty());
    EXPECT_TRUE(a.decided.empty());
  }

  // The edges of the window are inside; the decision is applied once, in
  // whatever round it is seen again.
  for (const int64_t offset : {-300'000, 60'000}) {
    AskingPc a;
    TeamMember m = approver.member(kNow);
    m.snapshot.edit().decisions = {{a.me.id, a.rid, "deny", static_cast<uint64_t>(static_cast<int64_t>(kNow) + offset)}};
    TeamCfg cfg;
    cfg.approvers = {approver.pk};
    EXPECT_TRUE(a.apply({m}, cfg));
    EXPECT_FALSE(a.still_held());
    const OneShotWait<Decision> got = a.rx->poll();
    ASSERT_TRUE(got.value.has_value());
    EXPECT_EQ(got.value->kind, DecisionKind::kDeny);
    for (int round = 0; round < 2; ++round) EXPECT_FALSE(a.apply({m}, cfg));
    ASSERT_EQ(a.acks().size(), 1u);
    EXPECT_TRUE(a.acks()[0].ok);
    EXPECT_EQ(a.acks()[0].to, approver.id);
    EXPECT_EQ(a.decided, std::vector<std::string>{"B:deny"});
    std::lock_guard<std::mutex> lock(a.core.journal_mu);
    ASSERT_FALSE(a.core.journal.entries.empty());
    EXPECT_EQ(a.core.journal.entries.back().via, std::optional<std::string>("team"));
    EXPECT_EQ(a.core.journal.entries.back().result, std::optional<std::string>("deny"));
  }
}

TEST(RemoteApprovals, ADecisionForARequestThatEndedIsAcknowledgedAsOver) {
  AskingPc a;
  const Peer approver("B");
  TeamMember m = approver.member(kNow);
  m.snapshot.edit().decisions = {{a.me.id, "0123456789abcdef0123456789abcdef", "allow", kNow}};
  TeamCfg cfg;
  cfg.approvers = {approver.pk};
  EXPECT_TRUE(a.apply({m}, cfg));
  ASSERT_EQ(a.acks().size(), 1u);
  EXPECT_FALSE(a.acks()[0].ok);
  EXPECT_EQ(a.acks()[0].err, std::string(kRemoteRequestOver));
  EXPECT_TRUE(a.still_held());
}

TEST(RemoteApprovals, TeamDecideQueuesAllowOrDenyForAnOfferedAskOnly) {
  TeamState team;
  const Peer asking("A");
  TeamMember m = asking.member(kNow);
  m.can_approve = true;
  m.snapshot.edit().asks = {RemoteAsk{"r1", "세션 1", "Bash", "make", {}, kNow, std::nullopt}};
  {
    std::lock_guard<std::mutex> lock(team.view_mu);
    team.view.members = {m};
  }
  EXPECT_EQ(team_decide(team, asking.id, "r1", "always", kNow).error(), std::string(kDecideAllowOrDeny));
  EXPECT_EQ(team_decide(team, asking.id, "r2", "allow", kNow).error(), std::string(kDecideNotOffered));
  EXPECT_EQ(team_decide(team, "other", "r1", "allow", kNow).error(), std::string(kDecideNotOffered));
  EXPECT_TRUE(outgoing_decisions(team, kNow).empty());

  ASSERT_TRUE(team_decide(team, asking.id, "r1", "allow", kNow).ok());
  ASSERT_TRUE(team_decide(team, asking.id, "r1", "deny", kNow + 1).ok());
  std::vector<RemoteDecision> out = outgoing_decisions(team, kNow + 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (RemoteDecision{asking.id, "r1", "deny", kNow + 1}));
  EXPECT_TRUE(outgoing_decisions(team, kNow + 1 + 300'001).empty()) << "a decision outlives five minutes";

  // Without the right to approve, nothing is offered.
  {
    std::lock_guard<std::mutex> lock(team.view_mu);
    team.view.members[0].can_approve = false;
  }
  EXPECT_EQ(team_decide(team, asking.id, "r1", "allow", kNow).error(), std::string(kDecideNotOffered));
}

TEST(RemoteApprovals, TheAskingPcsReceiptEndsTheDecisionAndTellsTheUi) {
  TeamState team;
  const Peer me("B"), asking("A"), other("C");
  {
    std::lock_guard<std::mutex> lock(team.decisions_mu);
    team.sent_decisions = {{asking.id, "r1", "deny", kNow}};
  }
  std::vector<OJson> acked;
  const auto record = [&](const OJson& p) { acked.push_back(p); };
  // A receipt from another member for the same rid ends nothing.
  TeamMember c = other.member(kNow);
  c.snapshot.edit().acks = {RemoteAck{me.id, "r1", true, std::nullopt, kNow}};
  take_decision_acks(team, c, me.id, record);
  EXPECT_TRUE(acked.empty());

  TeamMember a = asking.member(kNow);
  a.snapshot.edit().acks = {RemoteAck{me.id, "r1", false, std::string(kRemoteRequestOver), kNow}};
  take_decision_acks(team, a, me.id, record);
  take_decision_acks(team, a, me.id, record);
  ASSERT_EQ(acked.size(), 1u);
  EXPECT_EQ(dump_compact(acked[0]), std::string(R"({"rid":"r1","ok":false,"err":")") + kRemoteRequestOver +
                                        R"(","pc":"A-machine","decision":"deny"})");
  EXPECT_TRUE(outgoing_decisions(team, kNow).empty());
}

TEST(RemoteApprovals, AskNoticesStartAfterAGoodReadAndKeepToFivePerMemberAMinute) {
  const Peer asking("A");
  TeamMember m = asking.member(kNow);
  m.can_approve = true;
  const auto ask = [](int i) {
    return RemoteAsk{"r" + std::to_string(i), "세션 1", "Bash", "cmd " + std::to_string(i), {}, kNow, std::nullopt};
  };
  m.snapshot.edit().asks = {ask(1), ask(2), ask(3)};
  ApprovalMemory memory;
  std::vector<std::string> notices;
  const AskNotice notice = [&](const std::string& label, const std::string& tool, const std::string& summary) {
    notices.push_back(label + "|" + tool + "|" + summary);
  };

  // The first read fails: nothing is known, and the asks that show in the
  // first good read are the ones on offer, not new.
  notify_remote_asks({}, memory, kNow, /*read_ok=*/false, notice);
  EXPECT_FALSE(memory.notify_enabled);
  notify_remote_asks({m}, memory, kNow, true, notice);
  EXPECT_TRUE(notices.empty());

  // Six new asks in a minute: five notices; the sixth is never notified.
  for (int i = 4; i <= 9; ++i) m.snapshot.edit().asks.push_back(ask(i));
  notify_remote_asks({m}, memory, kNow + 1000, true, notice);
  ASSERT_EQ(notices.size(), 5u);
  EXPECT_EQ(notices[0], "A · 세션 1|Bash|cmd 4");
  notify_remote_asks({m}, memory, kNow + 120'000, true, notice);
  EXPECT_EQ(notices.size(), 5u);

  // Offline or without the right: seen, not notified.
  m.snapshot.edit().asks = {ask(10)};
  m.online = false;
  notify_remote_asks({m}, memory, kNow + 200'000, true, notice);
  EXPECT_EQ(notices.size(), 5u);
}

}  // namespace
}  // namespace velmora
