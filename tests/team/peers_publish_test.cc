// Reading members without a relay (entries built here): the trust table,
// the online edge, the order and the limits; and what this PC publishes:
// names masked when the team does not share them, the waiting count, the
// size rules against a stand-in relay, and the team view's text.
#include <gtest/gtest.h>

#include "support/relay_standin.h"
#include "team/member_keys.h"
#include "team/peers.h"
#include "team/publish.h"
#include "team/team_view.h"
#include "util/base64.h"

namespace velmora {
namespace {

const crypto::Key32 kRoomKey = crypto::Key32::from(std::string(32, 'k'));
const uint64_t kNow = 1'765'000'000'000;

// One letter stands for one signer: the same letter gives the same 32-byte seed and so the same
// public key, while 'r' and 'R' are two different signers.
std::string seed(char c) { return base64_encode(std::string(32, c)); }

// The "at" given here goes inside the sealed text and drives the freshness rule; it is separate
// from the time the relay stamps on an entry.
Snapshot snap(const std::string& member, const std::string& name, uint64_t at) {
  Snapshot s;
  s.member = member;
  s.name = name;
  s.at = at;
  return s;
}

// An empty signer writes the snapshot unsigned. The outer member id and s.member are passed apart
// so that a test can make them disagree, and "stamped" is the relay's time, which decides whether
// a member counts as online.
RelayMember entry(const std::string& member, const Snapshot& s, const std::string& signer, uint64_t stamped = kNow) {
  const std::string plain = signer.empty() ? write_member_snapshot(s) : sign_snapshot(s, signer);
  const SealedBlob sealed = *seal_blob(kRoomKey, plain);
  return RelayMember{member, sealed.iv, stamped, sealed.blob};
}

// One round reads nine entries against a memory that already holds some pinned keys, so each entry
// meets a different row of the trust rules. The later single reads reuse that memory and depend on
// what the round left in it.
TEST(ReadMembers, TrustTable) {
  PeerMemory memory;
  memory.reset({{"pinned", own_public_key_text(seed('p'))}});
  const crypto::Key32 other_key = crypto::Key32::from(std::string(32, 'x'));
  RelayMember sealed_elsewhere = entry("wrongkey", snap("wrongkey", "w", kNow), seed('w'));
  // Only the blob is swapped for one sealed under another key, so the room key cannot open this
  // entry and it gets no trust verdict at all.
  sealed_elsewhere.blob = seal_blob(other_key, sign_snapshot(snap("wrongkey", "w", kNow), seed('w')))->blob;
  RelayMember bad_sig = entry("badsig", snap("badsig", "b", kNow), seed('b'));
  {
    // A snapshot whose bytes changed after signing.
    std::string plain = sign_snapshot(snap("badsig", "b", kNow), seed('b'));
    // The quotes are part of the search, so the name "b" is hit and not the b in "badsig". The
    // text keeps its length and stays valid JSON, which leaves the signature as the thing that
    // fails.
    plain.replace(plain.find("\"b\""), 3, "\"c\"");
    bad_sig.iv = seal_blob(kRoomKey, plain)->iv;
    const SealedBlob s = *seal_blob(kRoomKey, plain);
    // The iv and the blob are taken from one and the same seal, because a blob opens only with the
    // iv it was sealed with.
    bad_sig.iv = s.iv;
    bad_sig.blob = s.blob;
  }
  // "claims" is validly signed but names "someone" inside, so it is forged by the id mismatch
  // alone. "ahead" carries a time 300,001 ms past the reader's clock and comes out stale.
  const std::vector<RelayMember> entries = {
      entry("first", snap("first", "f", kNow), seed('f')),
      entry("pinned", snap("pinned", "p", kNow), seed('p')),
      entry("rekeyed", snap("rekeyed", "r", kNow), seed('r')),
      entry("claims", snap("someone", "c", kNow), seed('c')),
      bad_sig,
      entry("plain", snap("plain", "u", kNow), ""),
      entry("pinned2", snap("pinned2", "u2", kNow), ""),
      sealed_elsewhere,
      entry("ahead", snap("ahead", "a", kNow + 300'001), seed('a')),
  };
  // The entry "rekeyed" is signed with 'r' while its pin is the key of 'R', which reads as
  // "changed". "pinned2" has a pin but sends no signature, and that counts as forged, where the
  // unpinned "plain" is merely unsigned.
  memory.pin_map["rekeyed"] = own_public_key_text(seed('R'));
  memory.pin_map["pinned2"] = own_public_key_text(seed('q'));
  const std::vector<TeamMember> got = read_members(entries, kRoomKey, "me", "", kNow, memory);
  std::map<std::string, std::string> trust;
  for (const TeamMember& m : got) trust[m.member] = m.trust;
  EXPECT_EQ(trust["first"], "ok");
  EXPECT_EQ(trust["pinned"], "ok");
  EXPECT_EQ(trust["rekeyed"], "changed");
  EXPECT_EQ(trust["claims"], "forged");
  EXPECT_EQ(trust["badsig"], "forged");
  EXPECT_EQ(trust["plain"], "unsigned");
  EXPECT_EQ(trust["pinned2"], "forged") << "an unsigned snapshot under a pinned id";
  EXPECT_EQ(trust["wrongkey"], "");
  EXPECT_EQ(trust["ahead"], "stale");
  // A first valid signature pins its key to the member id. The stale "ahead" is validly signed
  // too, but must leave no pin behind.
  EXPECT_EQ(memory.pin_map.at("first"), own_public_key_text(seed('f')));
  EXPECT_FALSE(memory.pin_map.contains("ahead"));
  EXPECT_TRUE(memory.pins_changed);

  // Freshness: an older "at" is stale and leaves the newest as it was; the
  // same "at" again is fresh; an unsigned snapshot never moves it.
  const auto trust_of = [&](const RelayMember& e) { return read_members({e}, kRoomKey, "me", "", kNow, memory)[0].trust; };
  // The round above recorded kNow as the newest time for "first", so kNow - 1 is older by a single
  // millisecond and already stale.
  EXPECT_EQ(trust_of(entry("first", snap("first", "f", kNow - 1), seed('f'))), "stale");
  EXPECT_EQ(memory.newest_at.at("first"), kNow);
  EXPECT_EQ(trust_of(entry("first", snap("first", "f", kNow), seed('f'))), "ok");
  EXPECT_EQ(trust_of(entry("plain", snap("plain", "u", kNow + 5), "")), "unsigned");
  EXPECT_FALSE(memory.newest_at.contains("plain"));
}

// The members are built so that each rule has a pair on either side of its edge: 60 sessions
// against 61, and 149,999 ms against 150,000 ms.
TEST(ReadMembers, OnlineOrderRightsAndLimits) {
  PeerMemory memory;
  // Rights come from the other side: a member grants them by listing this PC's public key among
  // its approvers or talkers.
  const std::string me_pk = own_public_key_text(seed('m'));
  // By name "zed" would come last, so its place right after this PC shows that load is weighed
  // before the name.
  Snapshot busy = snap("busy", "zed", kNow);
  // One session and one label character more than the limits of 60 and 80, so a cut that is off by
  // one shows up.
  busy.sessions.resize(61);
  for (SessionSnap& s : busy.sessions) s.label = std::string(81, 'l');
  busy.sessions[0].waiting = 2;
  busy.approvers = {me_pk};
  Snapshot named_b = snap("nb", "b", kNow);
  named_b.talkers = {me_pk};
  Snapshot mine = snap("me", "this pc", kNow);
  mine.sessions.resize(61);
  const std::vector<RelayMember> entries = {
      entry("nb", named_b, seed('b'), kNow - 149'999),
      entry("na", snap("na", "a", kNow), seed('a'), kNow - 150'000),
      entry("gone", snap("gone", "g", kNow), "", kNow + 10),
      entry("busy", busy, seed('z'), kNow + 60'000),
      entry("me", mine, seed('m')),
  };
  std::vector<RelayMember> with_unreadable = entries;
  // The entry keeps its id and relay stamp but can no longer be opened. It must still be listed,
  // without a name or a trust verdict.
  with_unreadable[2].blob = "AAAA";
  const std::vector<TeamMember> got = read_members(with_unreadable, kRoomKey, "me", me_pk, kNow, memory);
  std::vector<std::string> order;
  for (const TeamMember& m : got) order.push_back(m.member);
  // This PC, the busiest, then the unreadable (no name), then by name.
  EXPECT_EQ(order, (std::vector<std::string>{"me", "busy", "gone", "na", "nb"}));
  EXPECT_TRUE(got[1].online) << "stamped in the future";
  EXPECT_FALSE(got[3].online) << "150,000 ms ago";
  EXPECT_TRUE(got[4].online) << "149,999 ms ago";
  EXPECT_TRUE(got[2].unreadable);
  EXPECT_EQ(got[2].trust, "");
  // "busy" lists the key as approver only and "nb" as talker only, which shows that neither right
  // brings the other with it.
  EXPECT_TRUE(got[1].can_approve && !got[1].can_talk);
  EXPECT_TRUE(got[4].can_talk && !got[4].can_approve);
  EXPECT_FALSE(got[0].can_approve || got[0].can_talk);
  EXPECT_EQ(got[1].snapshot->sessions.size(), 60u);
  EXPECT_EQ(got[1].snapshot->sessions[0].label.size(), 80u);
  EXPECT_EQ(got[0].snapshot->sessions.size(), 61u) << "this PC's own entry is never cut";
  // The same entries again come from the memory of the last round, cut alike;
  // read by a PC with another id, the former own entry is cut too.
  const std::vector<TeamMember> again = read_members(with_unreadable, kRoomKey, "me", me_pk, kNow, memory);
  EXPECT_EQ(again[1].snapshot->sessions.size(), 60u);
  EXPECT_EQ(again[1].snapshot->sessions[0].label.size(), 80u);
  EXPECT_EQ(again[0].snapshot->sessions.size(), 61u);
  // The same memory last held "busy" cut to 60 sessions. Read under the id "busy" it must come
  // back with all 61, so a remembered entry may be reused only in the form that fits the reader's
  // id.
  const std::vector<TeamMember> other_id = read_members(with_unreadable, kRoomKey, "busy", me_pk, kNow, memory);
  for (const TeamMember& m : other_id) {
    if (m.member == "me") {
      EXPECT_EQ(m.snapshot->sessions.size(), 60u) << "another PC's entry now";
    } else if (m.member == "busy") {
      EXPECT_EQ(m.snapshot->sessions.size(), 61u) << "this PC's own entry now";
    }
  }
  // Without a public key of its own this PC gets no rights.
  PeerMemory fresh;
  // A new memory keeps the earlier rounds, which were read with a public key, from lending their
  // rights to this one.
  for (const TeamMember& m : read_members(with_unreadable, kRoomKey, "me", "", kNow, fresh)) {
    EXPECT_FALSE(m.can_approve || m.can_talk) << m.member;
  }
}

// Members share the snapshot they were read with: its bulk ("msgs" and
// "feeds") stands beside it, so the view's form without them copies nothing,
// and a member edited by hand changes no other holder.
TEST(ReadMembers, SharedSnapshotsStayAsRead) {
  PeerMemory memory;
  Snapshot bulky = snap("peer", "p", kNow);
  bulky.feeds = {RemoteFeed{"me", "0a0b0c0d", kNow, "AAAAAAAAAAAAAAAA", "AAAA"}};
  bulky.msgs = {RemoteMsg{"me", "0123456789abcdef0123456789abcdef", "0a0b0c0d", kNow, "AAAAAAAAAAAAAAAA", "AAAA"}};
  const RelayMember e = entry("peer", bulky, seed('p'));
  const TeamMember round = read_members({e}, kRoomKey, "me", "", kNow, memory)[0];
  ASSERT_EQ(round.snapshot.feeds().size(), 1u);
  ASSERT_EQ(round.snapshot.msgs().size(), 1u);

  // Copying a member shares its snapshot, so the checks below can tell a change to one holder from
  // a change to both.
  TeamMember kept = round;
  kept.snapshot.drop_bulk();
  EXPECT_TRUE(kept.snapshot.feeds().empty() && kept.snapshot.msgs().empty());
  // Comparing addresses and not contents proves that both members still point at one snapshot
  // object.
  EXPECT_EQ(&*kept.snapshot, &*round.snapshot) << "dropping the bulk copies nothing";
  EXPECT_EQ(kept.snapshot->name, "p");
  EXPECT_EQ(round.snapshot.feeds().size(), 1u) << "the round's member keeps its bulk";
  // The bulk takes part in equality, so a member without it differs from its source even though
  // the snapshot is shared.
  EXPECT_FALSE(kept == round);

  TeamMember edited = round;
  // edit() gives this holder a snapshot of its own before the name is written; without that the
  // round's member would be renamed as well.
  edited.snapshot.edit().name = "changed";
  EXPECT_EQ(round.snapshot->name, "p");
  EXPECT_FALSE(edited == round);
  // Edited, the snapshot holds its bulk inside again, and equals its source
  // while nothing else changed.
  TeamMember whole = round;
  // Called just for its effect: the holder gets its own copy with the feeds moved back inside, and
  // equality must look through that difference in layout.
  whole.snapshot.edit();
  EXPECT_EQ(whole.snapshot->feeds.size(), 1u);
  EXPECT_TRUE(whole == round);
  // After edit() the bulk lies inside the snapshot, so dropping it has to empty that place as well
  // as the one beside it.
  whole.snapshot.drop_bulk();
  EXPECT_TRUE(whole.snapshot.feeds().empty() && whole.snapshot->msgs.empty());
  EXPECT_TRUE(whole == kept);
  // The next round reads the same entry from memory, bulk and all.
  const TeamMember next = read_members({e}, kRoomKey, "me", "", kNow, memory)[0];
  EXPECT_EQ(next.snapshot->name, "p");
  EXPECT_EQ(next.snapshot.feeds().size(), 1u);
  EXPECT_TRUE(next == round);
}

Adventurer session(const std::string& id, const std::string& account, const std::string& cwd) {
  Adventurer a = new_adventurer(id, "claude", 1);
  a.account = account;
  a.cwd = cwd;
  a.status = AdventurerStatus::kQuesting;
  return a;
}

TEST(PublishSnapshot, NamesAreMaskedWhenTheTeamDoesNotShareThem) {
  LocalState local;
  // The folder label is the last part of the path: "/home/u/alpha/" gives "alpha" despite its
  // trailing slash, while "/" has no last part and falls back to a fixed word.
  local.sessions = {session("1", "zeta", "/home/u/alpha/"), session("2", "기본", "/"), session("3", "work", "/w/b")};
  local.sessions[0].tool = "mcp__github__search";
  local.sessions[1].tool = "Bash";
  // Sessions 2 and 3 both wait in the terminal, but 3 also has an open question. Only the wait
  // without a question is counted, giving 1 and 0.
  local.sessions[1].terminal_wait = true;
  local.sessions[2].question.emplace();
  local.sessions[2].terminal_wait = true;
  local.limits["work"] = OJson{{"fiveHour", {{"usedPct", 80.5}}}, {"sevenDay", nullptr}, {"updated", 5}};
  Adventurer leaving = session("4", "x", "/x");
  // A leaving session is not published, yet its account "x" still takes place 2 in the sorted
  // list, which is why "zeta" is masked as number 3.
  leaving.status = AdventurerStatus::kLeaving;
  local.sessions.push_back(leaving);

  const std::vector<SessionSnap> hidden = build_session_snaps(local, false);
  ASSERT_EQ(hidden.size(), 3u);
  EXPECT_EQ(hidden[0].label, "세션 1");
  EXPECT_EQ(hidden[2].label, "세션 3");
  EXPECT_EQ(hidden[0].account, "계정 3");  // the sorted list: work, x, zeta, 기본
  // The default account keeps its name even when names are masked.
  EXPECT_EQ(hidden[1].account, "기본");
  EXPECT_EQ(hidden[2].account, "계정 1");
  EXPECT_EQ(hidden[0].tool, std::optional<std::string>("MCP"));
  EXPECT_EQ(hidden[1].waiting, 1u) << "waits in its terminal without a question";
  EXPECT_EQ(hidden[2].waiting, 0u) << "an open question";
  EXPECT_EQ(hidden[0].key, session_key("1"));
  EXPECT_EQ(hidden[0].key.size(), 8u);

  const std::vector<SessionSnap> shown = build_session_snaps(local, true);
  EXPECT_EQ(shown[0].label, "alpha");
  EXPECT_EQ(shown[1].label, "모험가");
  EXPECT_EQ(shown[0].account, "zeta");
  EXPECT_EQ(shown[0].tool, std::optional<std::string>("mcp__github__search"));

  Settings settings;
  settings.machine_name = "studio";
  settings.team = TeamCfg{};
  TeamView base;
  // Forty characters go in and the published name is cut to 30.
  base.display_name = std::string(40, 'n');
  const Snapshot s = build_own_snapshot(settings, "m", base, local, {}, false);
  EXPECT_EQ(s.machine, "") << "no machine name without sharing";
  EXPECT_EQ(s.name.size(), 30u);
  ASSERT_EQ(s.stamina.size(), 1u);
  // The limits of "work" appear under the same masked name as its session, so the two still belong
  // together for a reader. The used share of 80.5 is published rounded, as 81.
  EXPECT_EQ(s.stamina.at("계정 1").five_hour, std::optional<double>(81.0));
}

// The steps share one PublishMemory and run in time order: two local size cuts, two refusals by
// the relay, then two good rounds around the end of the pause.
TEST(PublishSnapshot, SizeRulesDropFeedsThenMessagesAndARefusalPausesFeedsForAMinute) {
  RelayStandin relay;
  const std::string room = "00112233445566778899aabbccddeeff";
  const std::string member = "a1a2a3a4a5a6a7a8a9aaabac";
  int failed = 0;
  int woken = 0;
  PublishTarget target;
  target.relay = relay.url();
  target.room = room;
  target.room_token = "0123456789abcdef0123456789abcdef";
  target.member = member;
  target.sign_seed = seed('s');
  target.room_key = &kRoomKey;
  target.fail_messages = [&] { ++failed; };
  target.wake = [&] { ++woken; };
  const auto published = [&]() -> Snapshot {
    const RelayStandin::Entry e = relay.room(room).at(member);
    return read_snapshot(*open_blob(kRoomKey, e.iv, e.blob)).value();
  };
  const auto feeds = [](std::size_t blob_chars) {
    std::vector<RemoteFeed> out;
    for (int i = 0; i < 12; ++i) {
      out.push_back(RemoteFeed{"b1b2b3b4b5b6b7b8b9babbbc", "0000000" + std::to_string(i % 10), kNow,
                               "AAAAAAAAAAAAAAAA", std::string(blob_chars, 'Q')});
    }
    return out;
  };
  const RemoteMsg msg{"b1b2b3b4b5b6b7b8b9babbbc", "r1", "00000001", kNow, "AAAAAAAAAAAAAAAA", "UQ=="};

  // Sealed past 900,000 characters with its feeds: out without them, and
  // the messages untouched.
  PublishMemory memory;
  Snapshot big = snap(member, "a", 0);
  // Twelve feeds of 60,000 characters make 720,000, which base64 grows by a third to about
  // 960,000, past the limit. Without them the snapshot is small, so the one message can stay.
  big.feeds = feeds(60'000);
  big.msgs = {msg};
  ASSERT_EQ(publish_own_snapshot(big, kNow, target, memory).kind, PublishOutcome::Kind::kDone);
  EXPECT_TRUE(published().feeds.empty());
  EXPECT_EQ(published().msgs.size(), 1u);
  EXPECT_EQ(failed, 0);

  // Still too long without feeds (the messages are): the messages fail and go.
  Snapshot heavy = snap(member, "b", 0);
  heavy.msgs = {msg, msg};
  // 700,000 characters become about 933,000 once sealed, too long even with no feeds. Both
  // messages go although only one is large, and fail_messages runs once for the pair.
  heavy.msgs[0].blob = std::string(700'000, 'Q');
  ASSERT_EQ(publish_own_snapshot(heavy, kNow + 1'000, target, memory).kind, PublishOutcome::Kind::kDone);
  EXPECT_TRUE(published().msgs.empty());
  EXPECT_EQ(failed, 1);
  failed = 0;

  // The relay refuses by its status: messages failed once, feeds out for a
  // minute, the loop woken, the fingerprint forgotten.
  Settings settings;
  settings.team = TeamCfg{};
  LocalState local;
  // Mirrors the caller's duty: the pause is looked up in memory for the given time before the
  // snapshot is built, so build_own_snapshot can leave the feeds out.
  const auto own = [&](uint64_t at) {
    Outgoing out;
    out.feeds = feeds(100);
    out.msgs = {msg};
    return build_own_snapshot(settings, member, TeamView{}, local, out, at < memory.feeds_paused_until);
  };
  relay.set_fault(RelayStandin::Fault::kTooLarge, "PUT");
  const uint64_t t = kNow + 2'000;
  const PublishOutcome refused = publish_own_snapshot(own(t), t, target, memory);
  EXPECT_EQ(refused.kind, PublishOutcome::Kind::kFailed);
  EXPECT_EQ(refused.error, "서버 응답 413 — too large");
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(woken, 1);
  // The pause counts from the time of the refused attempt.
  EXPECT_EQ(memory.feeds_paused_until, t + kFeedPauseMs);
  EXPECT_TRUE(memory.last_fingerprint.empty());
  // A second refusal within the pause touches nothing again.
  EXPECT_TRUE(own(t + 1'000).feeds.empty());
  // This snapshot already went out without feeds. Its refusal must not extend the pause, or
  // repeated refusals could keep the feeds out for good.
  EXPECT_EQ(publish_own_snapshot(own(t + 1'000), t + 1'000, target, memory).kind, PublishOutcome::Kind::kFailed);
  EXPECT_EQ(failed, 1);
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(memory.feeds_paused_until, t + kFeedPauseMs);

  // A good relay: published without feeds until the minute is over, then with them.
  relay.set_fault(RelayStandin::Fault::kNone);
  ASSERT_EQ(publish_own_snapshot(own(t + 2'000), t + 2'000, target, memory).kind, PublishOutcome::Kind::kDone);
  EXPECT_TRUE(published().feeds.empty());
  EXPECT_EQ(published().msgs.size(), 1u);
  // The pause ends at this very millisecond: own() tests "at" as less than feeds_paused_until, so
  // with both equal the feeds are back, all twelve of them.
  const uint64_t after = t + kFeedPauseMs;
  ASSERT_EQ(publish_own_snapshot(own(after), after, target, memory).kind, PublishOutcome::Kind::kDone);
  EXPECT_EQ(published().feeds.size(), 12u);
  EXPECT_EQ(failed, 1);
}

// The whole text is compared, which fixes the key order and the defaults as well as the values.
TEST(TeamView, WrittenWithoutTheInviteCodeAndWithItsMembers) {
  TeamView v;
  v.enabled = true;
  v.code = "SV1.secret";
  v.relay = "https://r";
  TeamMember unreadable;
  unreadable.member = "u";
  unreadable.unreadable = true;
  TeamMember ok;
  ok.member = "m";
  ok.trust = "ok";
  ok.online = true;
  // A readable member is written flat, its snapshot's fields first and its own after them, whereas
  // the unreadable one has only its own fields.
  ok.snapshot = snap("m", "n", 5);
  v.members = {unreadable, ok};
  const std::string text = write_team_view(v);
  EXPECT_EQ(text,
            R"({"enabled":true,"relay":"https://r","code":"","displayName":"","shareFolders":false,"members":[)"
            R"({"member":"u","me":false,"online":false,"unreadable":true,"trust":"","canApprove":false,"canTalk":false},)"
            R"({"v":1,"name":"n","machine":"","at":5,"sessions":[],"todayKrw":0.0,"monthKrw":0.0,"stamina":{},)"
            R"("member":"m","me":false,"online":true,"unreadable":false,"trust":"ok","canApprove":false,"canTalk":false}],)"
            R"("lastOk":0,"error":null,"myPk":"","approvers":[],"talkers":[]})");
  // The invite code appears only on request; the plain form above keeps the key but leaves its
  // value empty.
  EXPECT_NE(write_team_view(v, /*with_code=*/true).find("SV1.secret"), std::string::npos);
}

}  // namespace
}  // namespace velmora
