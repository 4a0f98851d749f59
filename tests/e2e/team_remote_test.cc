// What one PC of a team asks of another, end to end: real app processes in
// one room of the stand-in relay, and a fourth member "D" played by the test
// itself (its own key, its snapshots signed and sealed like any PC's), which
// can publish what no app's commands would: decisions from a PC that is no
// approver, addressed elsewhere or outside the time window, and messages from
// a PC that is no talker.
//
// Remote approvals: a request held on A (through the hook client) is offered
// to B, B's decision answers the agent once with A's receipt; the last of two
// decisions counts; D is heard only as an approver and only in its window.
// The messages and feeds are in team_remote_msgs_test.cc; the fixture both
// share is team_remote_fixture.h.
#include "e2e/team_remote_fixture.h"

namespace velmora {
namespace {

TEST_F(TeamRemote, AHeldRequestIsAnsweredFromAnApproverOnlyAndOnlyOnce) {
  AppHarness a, b, c;
  ASSERT_NO_FATAL_FAILURE(form({&a, &b, &c}));
  const std::string a_id = member_id(a), b_id = member_id(b), c_id = member_id(c);
  ASSERT_TRUE(a.ipc().call("team_approver", Json{{"pk", pk_of(b)}, {"on", true}}).value("ok", false));
  ASSERT_TRUE(sees_flag(b, a_id, "canApprove"));

  // B allows: the agent on A gets the signed allow, B the receipt.
  HeldRequest first(a, "s-first");
  const std::string rid = first_ask_seen(a, b, a_id);
  ASSERT_FALSE(rid.empty());
  // C was never named an approver: its own UI refuses, and nothing reaches A.
  EXPECT_EQ(c.ipc().call("team_decide", Json{{"member", a_id}, {"rid", rid}, {"decision", "allow"}}).value("error", ""),
            "이미 끝났거나 이 PC 에 맡기지 않은 결재예요");
  EXPECT_EQ(b.ipc().call("team_decide", Json{{"member", a_id}, {"rid", rid}, {"decision", "always"}}).value("error", ""),
            "결재·반려만 할 수 있어요");
  ASSERT_TRUE(b.ipc().call("team_decide", Json{{"member", a_id}, {"rid", rid}, {"decision", "allow"}}).value("ok", false));
  ASSERT_EQ(first.hook.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const RunOutcome answered = first.hook.get();
  EXPECT_EQ(answered.code, 0) << answered.err;
  EXPECT_NE(answered.out.find(R"("behavior":"allow")"), std::string::npos) << answered.out;
  ASSERT_TRUE(wait_for([&] { return !events_named(b, "rozid://remote-ack").empty(); }));
  const Json ack = events_named(b, "rozid://remote-ack")[0];
  EXPECT_EQ(ack["rid"], rid);
  EXPECT_EQ(ack["ok"], true);
  EXPECT_EQ(ack["err"], nullptr);
  EXPECT_EQ(ack["decision"], "allow");
  const std::vector<Json> decided = events_named(a, "rozid://remote-decided");
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0], (Json{{"from", "PC 2"}, {"decision", "allow"}}));
  std::this_thread::sleep_for(std::chrono::seconds(5));  // rounds in which B might send it again
  EXPECT_EQ(events_named(a, "rozid://remote-decided").size(), 1u);
  EXPECT_EQ(events_named(b, "rozid://remote-ack").size(), 1u);

  // Allow, then deny before B could publish either: the agent is denied.
  HeldRequest second(a, "s-second");
  const std::string rid2 = first_ask_seen(a, b, a_id, rid);
  ASSERT_FALSE(rid2.empty());
  relay.set_fault(RelayStandin::Fault::kHtml502, "PUT");
  ASSERT_TRUE(b.ipc().call("team_decide", Json{{"member", a_id}, {"rid", rid2}, {"decision", "allow"}}).value("ok", false));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  ASSERT_TRUE(b.ipc().call("team_decide", Json{{"member", a_id}, {"rid", rid2}, {"decision", "deny"}}).value("ok", false));
  relay.set_fault(RelayStandin::Fault::kNone);
  ASSERT_EQ(second.hook.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const RunOutcome denied = second.hook.get();
  EXPECT_NE(denied.out.find(R"("behavior":"deny")"), std::string::npos) << denied.out;

  // D: heard only once A names it an approver, and only for itself and in time.
  FakeMember d(relay, *room);
  d.publish(Snapshot{});
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    const std::optional<Json> m = member_of(team_view(a), d.id);
    return m && m->value("trust", "") == "ok";
  }));
  HeldRequest third(a, "s-third");
  ASSERT_TRUE(wait_for([&] { return third.held(); }));
  std::string rid3;
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    const std::optional<Snapshot> s = published(relay, *room, a_id);
    if (s && !s->asks.empty()) rid3 = s->asks[0].rid;
    return !rid3.empty();
  }));
  const auto acked_d = [&](const std::string& r) {
    const std::optional<Snapshot> s = published(relay, *room, a_id);
    if (!s) return false;
    return std::any_of(s->acks.begin(), s->acks.end(), [&](const RemoteAck& k) { return k.to == d.id && k.rid == r; });
  };
  // Publishes D's decision on rid3 `offset` ms from its snapshot's time and
  // gives A three rounds.
  const auto decide_from_d = [&](const std::string& to, int64_t offset, const std::string& verdict = "allow") {
    Snapshot s;
    const uint64_t at = std::max<uint64_t>(d.last_at + 1, static_cast<uint64_t>(now_ms()));
    s.decisions = {RemoteDecision{to, rid3, verdict, static_cast<uint64_t>(static_cast<int64_t>(at) + offset)}};
    d.publish(s, at);
    for (int i = 0; i < 3; ++i) {
      wake(a);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
  };
  decide_from_d(a_id, 0);
  EXPECT_TRUE(third.held()) << "a PC that is no approver answered";
  EXPECT_FALSE(acked_d(rid3));
  // That decision is withdrawn before D becomes an approver: still in time, it would count then.
  d.publish(Snapshot{});
  for (int i = 0; i < 3; ++i) {
    wake(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(a.ipc().call("team_approver", Json{{"pk", d.pk}, {"on", true}}).value("ok", false));
  decide_from_d(c_id, 0);
  EXPECT_TRUE(third.held()) << "a decision addressed to another PC answered";
  decide_from_d(a_id, -300'001);
  EXPECT_TRUE(third.held()) << "a decision older than the window answered";
  decide_from_d(a_id, 60'001);
  EXPECT_TRUE(third.held()) << "a decision ahead of the window answered";
  decide_from_d(a_id, 0, "always");
  EXPECT_TRUE(third.held()) << "an \"always\" answered";
  EXPECT_FALSE(acked_d(rid3));
  decide_from_d(a_id, -300'000);
  ASSERT_EQ(third.hook.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(third.hook.get().out.find(R"("behavior":"allow")"), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return acked_d(rid3); }));

  HeldRequest fourth(a, "s-fourth");
  const std::string answered_rid = rid3;
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    const std::optional<Snapshot> s = published(relay, *room, a_id);
    rid3 = s && !s->asks.empty() ? s->asks[0].rid : "";
    return !rid3.empty() && rid3 != answered_rid;
  }));
  decide_from_d(a_id, 60'000, "deny");
  ASSERT_EQ(fourth.hook.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(fourth.hook.get().out.find(R"("behavior":"deny")"), std::string::npos);
  EXPECT_EQ(events_named(a, "rozid://remote-decided").size(), 4u);
}

}  // namespace
}  // namespace velmora
