// What one PC of a team says to another, end to end (the fixture is in
// team_remote_fixture.h): a message reaches A's in-app terminal once over
// rounds and a kill -9 of A, a leading "!" arrives full-width, D as no talker
// gets no receipt, the eleventh message in a minute gets the rate text, and a
// watched session's feed reaches B and is not republished while unchanged.
#include "e2e/team_remote_fixture.h"

namespace velmora {
namespace {

// A suite of its own: gtest keeps one fixture class per suite name.
class TeamRemoteMessages : public TeamRemote {};

TEST_F(TeamRemoteMessages, MessagesReachATerminalOnceAndAWatchedSessionFeedsItsWatcher) {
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
