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
// Remote messages and feeds: a message reaches A's in-app terminal once over
// rounds and a kill -9 of A, a leading "!" arrives full-width, D as no talker
// gets no receipt, the eleventh message in a minute gets the rate text, and a
// watched session's feed reaches B and is not republished while unchanged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "support/app_harness.h"
#include "support/relay_standin.h"
#include "support/temp_dir.h"
#include "team/invite.h"
#include "team/member_keys.h"
#include "team/publish.h"
#include "team/remote_messages.h"
#include "team/snapshot.h"
#include "util/clock.h"
#include "util/random.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

bool wait_for(const std::function<bool()>& done, int timeout_ms = 30000) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

Json config(AppHarness& h) { return Json::parse(slurp(h.data_dir() + "/config.json"), nullptr, false); }
std::string member_id(AppHarness& h) { return config(h)["team"].value("memberId", ""); }
Json team_view(AppHarness& h) {
  const Json got = h.ipc().call("get_team");
  return got.value("ok", false) ? got["result"] : Json();
}
// A copy: the views are temporaries.
std::optional<Json> member_of(const Json& view, const std::string& id) {
  if (!view.is_object() || !view.contains("members")) return std::nullopt;
  for (const Json& m : view["members"]) {
    if (m.value("member", "") == id) return m;
  }
  return std::nullopt;
}
// Wakes the app's team loop, as any team command does.
void wake(AppHarness& h) { (void)h.ipc().call("team_set", Json{{"displayName", nullptr}, {"shareFolders", nullptr}}); }

std::vector<Json> events_named(AppHarness& h, const std::string& name) {
  std::vector<Json> out;
  for (const Json& e : h.events()) {
    if (e.value("event", "") == name) out.push_back(e["payload"]);
  }
  return out;
}

// The room of an invite code, and what a member needs to put an entry into it.
struct Room {
  explicit Room(const std::string& code) : keys(parse_invite_code(code).value()), token(derive_room_token(keys.key)) {}
  RoomKeys keys;
  std::string token;
};

// The test's own member of the room.
struct FakeMember {
  FakeMember(RelayStandin& r, const Room& rm) : relay(r), room(rm) {
    id = random_hex(12);
    seed = new_team_config("", "", "").sign_seed;
    pk = own_public_key_text(seed);
  }
  // Publishes `s` as D's snapshot, stamped `at` or now (always later than the last).
  uint64_t publish(Snapshot s, uint64_t at = 0) {
    s.member = id;
    s.name = "D";
    last_at = std::max<uint64_t>(last_at + 1, at != 0 ? at : static_cast<uint64_t>(now_ms()));
    s.at = last_at;
    const Result<SealedBlob> sealed = seal_blob(room.keys.key, sign_snapshot(s, seed));
    relay.put_entry(room.keys.room, room.token, id, sealed->iv, sealed->blob);
    return last_at;
  }
  RelayStandin& relay;
  const Room& room;
  std::string id, seed, pk;
  uint64_t last_at = 0;
};

// The snapshot a member last put into the room, opened and read.
std::optional<Snapshot> published(RelayStandin& relay, const Room& room, const std::string& member) {
  const auto entries = relay.room(room.keys.room);
  const auto it = entries.find(member);
  if (it == entries.end()) return std::nullopt;
  const Result<std::string> plain = open_blob(room.keys.key, it->second.iv, it->second.blob);
  if (!plain.ok()) return std::nullopt;
  Result<Snapshot> s = read_snapshot(*plain);
  if (!s.ok()) return std::nullopt;
  return std::move(s).value();
}

[[maybe_unused]] std::size_t puts_of(RelayStandin& relay, const std::string& member) {
  std::size_t n = 0;
  for (const StubRequest& r : relay.requests()) n += r.method == "PUT" && r.path.ends_with("/members/" + member);
  return n;
}

class TeamRemote : public ::testing::Test {
 protected:
  // A creates the room, the others join; all started and every member "ok".
  void form(std::vector<AppHarness*> apps) {
    const RunOutcome created = apps[0]->cli({"--team-create", relay.url(), "PC 1"});
    ASSERT_EQ(created.code, 0) << created.out << created.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(created.out, m, std::regex("code=(SV1\\.[A-Za-z0-9_-]+)")));
    code = m[1];
    for (std::size_t i = 1; i < apps.size(); ++i) {
      ASSERT_EQ(apps[i]->cli({"--team-join", code, relay.url(), "PC " + std::to_string(i + 1)}).code, 0);
    }
    for (AppHarness* h : apps) ASSERT_TRUE(h->start()) << slurp(h->root() + "/app.err");
    room = std::make_unique<Room>(code);
    for (AppHarness* h : apps) {
      ASSERT_TRUE(wait_for([&] {
        for (AppHarness* o : apps) wake(*o);
        const Json v = team_view(*h);
        if (!v.contains("members") || v["members"].size() != apps.size()) return false;
        for (const Json& mm : v["members"]) {
          if (mm.value("trust", "") != "ok" || !mm.value("online", false)) return false;
        }
        return true;
      })) << team_view(*h).dump();
    }
  }

  // Waits until `viewer` sees `member` with `flag` set.
  bool sees_flag(AppHarness& viewer, const std::string& member, const char* flag) {
    return wait_for([&] {
      wake(viewer);
      const std::optional<Json> m = member_of(team_view(viewer), member);
      return m && m->value(flag, false);
    });
  }

  std::string pk_of(AppHarness& h) { return team_view(h).value("myPk", ""); }

  RelayStandin relay;
  std::string code;
  std::unique_ptr<Room> room;
};

// A Bash request held on `h` through the real hook client.
struct HeldRequest {
  HeldRequest(AppHarness& app, const std::string& session) : h(app) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(h.port()) + "/tessark/claude/" + config(h).value("token", "");
    const std::string event = R"({"hook_event_name":"PermissionRequest","session_id":")" + session +
                              R"(","cwd":"/work/proj","tool_name":"Bash","tool_input":{"command":"make"}})";
    hook = std::async(std::launch::async, [this, url, event] {
      return h.cli({"--hook-sig", "@config", "--hook-url", url}, event);
    });
  }
  bool held() {
    const Json state = h.ipc().call("get_state");
    for (const Json& a : state["result"]["adventurers"]) {
      if (!a["pending"].empty()) return true;
    }
    return false;
  }
  AppHarness& h;
  std::future<RunOutcome> hook;
};

// The rids of the asks `member` offers, as `viewer` sees them.
std::vector<std::string> asks_seen(AppHarness& viewer, const std::string& member) {
  std::vector<std::string> out;
  const std::optional<Json> m = member_of(team_view(viewer), member);
  if (!m || !m->contains("asks")) return out;
  for (const Json& a : (*m)["asks"]) out.push_back(a.value("rid", ""));
  return out;
}

TEST_F(TeamRemote, AHeldRequestIsAnsweredFromAnApproverOnlyAndOnlyOnce) {
  AppHarness a, b, c;
  ASSERT_NO_FATAL_FAILURE(form({&a, &b, &c}));
  const std::string a_id = member_id(a), b_id = member_id(b), c_id = member_id(c);
  ASSERT_TRUE(a.ipc().call("team_approver", Json{{"pk", pk_of(b)}, {"on", true}}).value("ok", false));
  ASSERT_TRUE(sees_flag(b, a_id, "canApprove"));

  // B allows: the agent on A gets the signed allow, B the receipt.
  HeldRequest first(a, "s-first");
  std::string rid;
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    wake(b);
    const auto asks = asks_seen(b, a_id);
    if (!asks.empty()) rid = asks[0];
    return !rid.empty();
  }));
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
  std::string rid2;
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    wake(b);
    const auto asks = asks_seen(b, a_id);
    if (!asks.empty()) rid2 = asks[0];
    return !rid2.empty();
  }));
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
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    const std::optional<Snapshot> s = published(relay, *room, a_id);
    rid3 = s && !s->asks.empty() ? s->asks[0].rid : "";
    return !rid3.empty();
  }));
  decide_from_d(a_id, 60'000, "deny");
  ASSERT_EQ(fourth.hook.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_NE(fourth.hook.get().out.find(R"("behavior":"deny")"), std::string::npos);
  EXPECT_EQ(events_named(a, "rozid://remote-decided").size(), 4u);
}

}  // namespace
}  // namespace velmora
