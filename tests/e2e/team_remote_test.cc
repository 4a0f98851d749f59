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
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include "hooks/local_http.h"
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
// Wakes the app's team loop and changes nothing else (team_set would put the
// view back to the settings' own until the round ends).
void wake(AppHarness& h) { (void)h.ipc().call("team_watch", Json{{"member", ""}, {"session", ""}, {"on", false}}); }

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

std::size_t puts_of(RelayStandin& relay, const std::string& member) {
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

// The rid of the first ask other than `done` that `asking` offers as
// `approver` sees it; "" when none shows.
std::string first_ask_seen(AppHarness& asking, AppHarness& approver, const std::string& asking_id,
                           const std::string& done = "") {
  std::string rid;
  (void)wait_for([&] {
    wake(asking);
    wake(approver);
    for (const std::string& r : asks_seen(approver, asking_id)) {
      if (r != done) rid = r;
    }
    return !rid.empty();
  });
  return rid;
}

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

// A's side of the message test: a session started through a hook event and
// run in an in-app terminal whose "claude" is a recorder: a real /bin/sh on
// the terminal that appends every line it reads to $HOME/typed.txt.
struct TerminalSession {
  static constexpr const char* kSid = "5f1c2d3e-0000-4000-8000-0000000000aa";
  explicit TerminalSession(AppHarness& app) : h(app) {
    const std::string shell = h.root() + "/login-shell";
    write_text(shell, "#!/bin/sh\nif [ \"$#\" = 1 ] && [ \"$1\" = -l ]; then exec sleep 600; fi\nexit 1\n");
    ::chmod(shell.c_str(), 0755);
    h.set_env("SHELL", shell);
    const std::string bin = h.home() + "/.local/bin";
    std::filesystem::create_directories(bin);
    // Like Claude Code, it names its session in a status file of its own.
    std::filesystem::create_directories(h.claude_dir() + "/sessions");
    write_text(bin + "/claude",
               "#!/bin/sh\nstty -echo 2>/dev/null\n"
               "printf '{\"pid\":%s,\"sessionId\":\"%s\",\"cwd\":\"/work/proj\"}' $$ \"$2\" > \"" +
                   h.claude_dir() + "/sessions/$$.json\"\n"
               "while IFS= read -r line; do printf '%s\\n' \"$line\" >> \"$HOME/typed.txt\"; done\n");
    ::chmod((bin + "/claude").c_str(), 0755);
    write_text(h.claude_dir() + "/projects/-work-proj/" + std::string(kSid) + ".jsonl",
               R"({"parentUuid":null,"type":"user","message":{"role":"user","content":"fix the build"},)"
               R"("timestamp":"2025-03-01T10:00:00.000Z","sessionId":")" + std::string(kSid) +
                   R"(","cwd":"/work/proj"})"
                   "\n");
  }
  // The session in A's list, linked to a fresh recorder terminal.
  bool open() {
    const Json cfg = config(h);
    auto posted = local_post(h.port(), "/tessark/claude/" + cfg.value("token", ""),
                             {{"Content-Type", "application/json"}},
                             R"({"hook_event_name":"UserPromptSubmit","session_id":")" + std::string(kSid) +
                                 R"(","cwd":"/work/proj"})",
                             5000);
    if (!posted.ok() || posted->status != 200) {
      ADD_FAILURE() << "hook post: " << (posted.ok() ? std::to_string(posted->status) : posted.error());
      return false;
    }
    const Json term = h.ipc().call(
        "term_open", {{"cwd", h.work_dir()}, {"kind", "claude"}, {"resume", kSid}, {"cols", 80}, {"rows", 24}});
    if (!term.value("ok", false)) {
      ADD_FAILURE() << "term_open: " << term.dump();
      return false;
    }
    return wait_for([&] {
      const Json state = h.ipc().call("get_state");
      for (const Json& a : state["result"]["adventurers"]) {
        if (a["id"] == kSid && !a["term"].is_null()) return true;
      }
      return false;
    }) || (ADD_FAILURE() << "not linked: " << h.ipc().call("get_state").dump() << h.ipc().call("term_list").dump(), false);
  }
  std::string typed() const { return slurp(h.home() + "/typed.txt"); }
  AppHarness& h;
};

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The state of one sent message in `h`'s team_feed, "" while unknown.
std::string sent_state(AppHarness& h, const std::string& member, const std::string& session, const std::string& rid,
                       Json* entry = nullptr) {
  const Json feed = h.ipc().call("team_feed", {{"member", member}, {"session", session}});
  for (const Json& e : feed["result"]["sent"]) {
    if (e.value("rid", "") != rid) continue;
    if (entry != nullptr) *entry = e;
    return e.value("state", "");
  }
  return "";
}

TEST_F(TeamRemote, MessagesReachATerminalOnceAndAWatchedSessionFeedsItsWatcher) {
  AppHarness a, b, c;
  TerminalSession term(a);
  ASSERT_NO_FATAL_FAILURE(form({&a, &b, &c}));
  const std::string a_id = member_id(a), b_id = member_id(b);
  ASSERT_TRUE(term.open()) << slurp(a.root() + "/app.err");
  ASSERT_TRUE(a.ipc().call("team_talker", Json{{"pk", pk_of(b)}, {"on", true}}).value("ok", false));
  ASSERT_TRUE(sees_flag(b, a_id, "canTalk"));
  const std::string key = session_key(TerminalSession::kSid);
  ASSERT_TRUE(wait_for([&] {
    wake(a);
    const std::optional<Json> m = member_of(team_view(b), a_id);
    if (!m) return false;
    for (const Json& s : (*m)["sessions"]) {
      if (s.value("key", "") == key && s.value("talk", false)) return true;
    }
    return false;
  }));

  // A message that starts with "!": typed once, as text, over many rounds.
  const Json sent = b.ipc().call("team_send", {{"member", a_id}, {"session", key}, {"text", "!rm -rf ~/x"}, {"images", Json::array()}});
  ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
  const std::string rid = sent["result"];
  ASSERT_TRUE(wait_for([&] { return sent_state(b, a_id, key, rid) == "ok"; })) << term.typed();
  EXPECT_EQ(count_of(term.typed(), "\uFF01rm -rf ~/x"), 1u) << term.typed();
  EXPECT_EQ(term.typed().find("!rm"), std::string::npos) << term.typed();
  EXPECT_NE(term.typed().find("[다른 PC 'PC 2' 에서 보낸 말]"), std::string::npos) << term.typed();
  EXPECT_EQ(events_named(a, "rozid://remote-msg").at(0), (Json{{"from", "PC 2"}, {"session", "proj"}}));

  // D is no talker: its message gets no receipt and is not typed.
  FakeMember d(relay, *room);
  Snapshot from_d;
  {
    const Result<crypto::Key32> dm = derive_dm_key(d.seed, pk_of(a));
    const Result<SealedBlob> blob = seal_blob(*dm, write_dm_msg(DmMsg{"from D", {}}));
    from_d.msgs = {RemoteMsg{a_id, random_hex(16), key, static_cast<uint64_t>(now_ms()), blob->iv, blob->blob}};
  }
  d.publish(from_d);
  for (int round = 0; round < 5; ++round) {
    wake(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  }
  EXPECT_EQ(count_of(term.typed(), "\uFF01rm -rf ~/x"), 1u) << "typed again in a later round";
  EXPECT_EQ(term.typed().find("from D"), std::string::npos);
  const std::optional<Snapshot> a_snap = published(relay, *room, a_id);
  ASSERT_TRUE(a_snap.has_value());
  for (const RemoteAck& k : a_snap->acks) EXPECT_NE(k.to, d.id) << "a PC that is no talker got a receipt";

  // B watches the session: the feed arrives, and a quiet session is not put again.
  ASSERT_TRUE(b.ipc().call("team_watch", {{"member", a_id}, {"session", key}, {"on", true}}).value("ok", false));
  ASSERT_TRUE(wait_for([&] { return !events_named(b, "rozid://remote-feed").empty(); }));
  EXPECT_EQ(events_named(b, "rozid://remote-feed")[0], (Json{{"member", a_id}, {"session", key}}));
  const Json feed = b.ipc().call("team_feed", {{"member", a_id}, {"session", key}})["result"];
  ASSERT_FALSE(feed["msgs"].empty()) << feed.dump();
  EXPECT_EQ(feed["msgs"][0]["text"], "fix the build");
  EXPECT_EQ(feed["status"], "questing");
  EXPECT_GT(feed["at"].get<uint64_t>(), 0u);
  std::this_thread::sleep_for(std::chrono::seconds(3));  // the round that answered the watch has been put
  const std::size_t puts = puts_of(relay, a_id);
  const std::string blob = relay.room(room->keys.room)[a_id].blob;
  for (int round = 0; round < 4; ++round) {
    wake(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(puts_of(relay, a_id), puts) << "an unchanged session was published again";
  EXPECT_EQ(relay.room(room->keys.room)[a_id].blob, blob);
  EXPECT_EQ(b.ipc().call("team_feed", {{"member", a_id}, {"session", key}})["result"]["at"], feed["at"]);

  // Delivered, then A is killed before its receipt leaves (A's puts fail
  // from before the message is sent): the restarted A sees the message
  // again and does not type it twice.
  relay.set_fault(RelayStandin::Fault::kHtml502, "PUT", a_id);
  const Json second = b.ipc().call("team_send", {{"member", a_id}, {"session", key}, {"text", "second"}, {"images", Json::array()}});
  ASSERT_TRUE(second.value("ok", false)) << second.dump();
  const std::string rid2 = second["result"];
  ASSERT_TRUE(wait_for([&] {
    const std::optional<Snapshot> s = published(relay, *room, b_id);
    return s && std::any_of(s->msgs.begin(), s->msgs.end(), [&](const RemoteMsg& m) { return m.rid == rid2; });
  }));
  ASSERT_TRUE(wait_for([&] { return term.typed().find("second") != std::string::npos; }));
  ASSERT_EQ(::kill(a.pid(), SIGKILL), 0);
  ASSERT_TRUE(a.wait_exit(8000).has_value());
  EXPECT_NE(slurp(a.data_dir() + "/remote-seen.json").find(rid2), std::string::npos);
  relay.set_fault(RelayStandin::Fault::kNone);
  ASSERT_TRUE(a.start()) << slurp(a.root() + "/app.err");
  ASSERT_TRUE(term.open());
  for (int round = 0; round < 5; ++round) {
    wake(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  EXPECT_EQ(count_of(term.typed(), "second"), 1u) << term.typed();
  EXPECT_EQ(sent_state(b, a_id, key, rid2), "sending");

  // Eleven messages within a minute: ten are typed, the eleventh gets the rate text.
  std::vector<std::string> rids;
  const auto started = Clock::now();
  while (rids.size() < 11 && Clock::now() - started < std::chrono::seconds(40)) {
    const Json r = b.ipc().call("team_send", {{"member", a_id}, {"session", key},
                                              {"text", "burst " + std::to_string(rids.size())},
                                              {"images", Json::array()}});
    if (r.value("ok", false)) {
      rids.push_back(r["result"]);
    } else {
      wake(a);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  }
  ASSERT_EQ(rids.size(), 11u);
  Json last;
  ASSERT_TRUE(wait_for([&] { return !sent_state(b, a_id, key, rids.back(), &last).empty() && last["state"] != "sending"; }));
  EXPECT_EQ(last["state"], "err");
  EXPECT_EQ(last["err"], "말이 너무 잦아요 — 1분에 10번까지예요. 잠시 뒤 다시 보내 주세요");
  for (std::size_t i = 0; i + 1 < rids.size(); ++i) EXPECT_EQ(sent_state(b, a_id, key, rids[i]), "ok") << i;
  EXPECT_EQ(count_of(term.typed(), "burst "), 10u) << term.typed();
}

}  // namespace
}  // namespace velmora
