// Remote messages without a relay: the checks of text and images, the limits
// of `team_send` and its queue, the receipts, and the receiving round with a
// recording delivery: who is heard at all, the text as it reaches a session,
// once per message across rounds and restarts, and the rate limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/shared_settings.h"
#include "support/team_peers.h"
#include "support/temp_dir.h"
#include "team/member_keys.h"
#include "team/publish.h"
#include "team/remote_messages.h"
#include "team/remote_receive.h"
#include "team/session_feeds.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/random.h"

namespace velmora {
namespace {

using test::Peer;

// Plays both ends of a message between two PCs in one process, with fixed times passed in instead
// of a running clock. On the sending side a hand-made member view stands in for a round; team_send
// seals into the queue, and a receipt in the peer's snapshot or the passing of time takes a
// message out again. On the receiving side sealed messages go into a member's snapshot, and
// take_remote_messages turns them into deliveries, receipts, events and a file of seen keys. The
// state shared by these steps lives in TeamState and Core behind their mutexes, so the helpers
// lock and copy before a test looks.
constexpr uint64_t kNow = 1'800'000'000'000;

std::string b64(std::string_view bytes) { return base64_encode(bytes); }
// The eight signature bytes and 24 zeros, 32 bytes in all and no real picture: the check goes by
// the leading bytes and does not decode the image.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(24, '\0');
// Three bytes encode to exactly four base64 characters, "/9j/", with no padding. The cases below
// use that form directly, and its URL-safe spelling "_9j_" as one that must be refused.
const std::string kJpeg = "\xFF\xD8\xFF";

TEST(RemoteMessages, ImagesAreCheckedByTheirBytesAgainstTheirType) {
  struct Case {
    const char* why;
    std::vector<DmImage> images;
    std::optional<std::string> refusal;
  };
  // The length is given because the literal holds zero bytes; built without it, the string would
  // end after "RIFF\x10" and never reach WEBP.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBP", 12);
  // A known image under the wrong type and bytes that are no known image get different refusals.
  // The oversized entry, 150'001 letters A, is neither a valid base64 length nor an image, yet it
  // must be refused for its size, so size is judged before content.
  const std::vector<Case> cases = {
      {"png", {{"image/png", b64(kPng)}}, std::nullopt},
      {"three-byte jpeg", {{"image/jpeg", b64(kJpeg)}}, std::nullopt},
      {"gif and webp", {{"image/gif", b64("GIF89a")}, {"image/webp", b64(webp)}}, std::nullopt},
      {"a jpeg called png", {{"image/png", b64(kJpeg)}}, kMsgImageKindWrong},
      {"riff without webp", {{"image/webp", b64(std::string("RIFF\x10\0\0\0WAVE", 12))}}, kMsgNotAnImage},
      {"short riff", {{"image/webp", b64("RIFF")}}, kMsgNotAnImage},
      {"a script", {{"image/png", b64("#!/bin/sh\nrm -rf ~\n")}}, kMsgNotAnImage},
      {"three bytes, no padding", {{"image/jpeg", "/9j/"}}, std::nullopt},
      {"broken base64", {{"image/png", "iVBO!!=="}}, kMsgImageBroken},
      {"url-safe base64", {{"image/jpeg", "_9j_"}}, kMsgImageBroken},
      {"too big", {{"image/png", std::string(150'001, 'A')}}, kMsgImageTooBig},
      {"three images", {{"image/jpeg", b64(kJpeg)}, {"image/jpeg", b64(kJpeg)}, {"image/jpeg", b64(kJpeg)}},
       kMsgTooManyImages},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_dm_message("hi", c.images), c.refusal) << c.why;
  }
  // 8000 is the last length that passes; a message without images is fine.
  EXPECT_EQ(check_dm_message(std::string(8000, 'a'), {}), std::nullopt);
  EXPECT_EQ(check_dm_message(std::string(8001, 'a'), {}), std::optional<std::string>(kMsgTooLong));
}

TEST(RemoteMessages, TheMessageFormatReadsStrictly) {
  const DmMsg msg{"안녕 \"x\"", {{"image/png", b64(kPng)}}};
  const std::string bytes = write_dm_msg(msg);
  // rfind with position 0 tests for a prefix, so the field order and the escaping are pinned down
  // while the long base64 data is left to the round trip below.
  EXPECT_EQ(bytes.rfind(R"({"text":"안녕 \"x\"","images":[{"mediaType":"image/png","data":")", 0), 0u) << bytes;
  EXPECT_EQ(read_dm_msg(bytes).value(), msg);
  // An unknown field is skipped and missing images read as none, so a message with additional
  // fields can still be read.
  EXPECT_EQ(read_dm_msg(R"({"text":"a","future":1})").value(), (DmMsg{"a", {}}));
  // In order: a repeated field, no text, text of the wrong type, bytes after the object, an image
  // without its mediaType, and a value that is no object.
  for (const char* bad : {R"({"text":"a","text":"b"})", R"({"images":[]})", R"({"text":1})", R"({"text":"a"} x)",
                          R"({"text":"a","images":[{"data":"AA=="}]})", "[]"}) {
    EXPECT_FALSE(read_dm_msg(bad).ok()) << bad;
  }
}

// This PC in a team, and a member that lets it talk into session "k1".
struct SendingPc {
  // Settings must hold a team before team_send can be used: the tests below read the sign seed and
  // the own member id from them.
  SendingPc() : core(tmp.sub("data"), Settings{}, JournalState{}) {
    (void)change_settings(core, [&](Settings& s) { s.team = new_team_config("http://127.0.0.1:1", "", "me"); });
    TeamMember m = peer.member(kNow);
    // Talking needs two permissions, can_talk on the member and talk on the session. "k2" leaves
    // the second at its default and so is the session that refuses.
    m.can_talk = true;
    SessionSnap open;
    open.key = "k1";
    open.talk = true;
    SessionSnap closed;
    closed.key = "k2";
    m.snapshot.edit().sessions = {open, closed};
    std::lock_guard<std::mutex> lock(team.view_mu);
    team.view.members = {m};
  }
  Result<std::string> send(std::string_view text, const std::vector<DmImage>& images = {}, uint64_t at = kNow,
                           const std::string& session = "k1") {
    return team_send(core, team, peer.id, session, text, images, at);
  }
  std::size_t queued() {
    std::lock_guard<std::mutex> lock(team.msgs_mu);
    return team.sent_msgs.size();
  }
  // Declared before core because core's initialiser uses it. Members are destroyed in reverse
  // order, so the folder also outlives the Core.
  TempDir tmp;
  Core core;
  TeamState team;
  Peer peer{"B"};
};

TEST(RemoteMessages, TeamSendKeepsToItsLimitsAndSealsForThatPcAlone) {
  SendingPc pc;
  EXPECT_EQ(pc.send(" \n\t").error(), "보낼 말을 적어 주세요");
  // "k2" is in the member's snapshot, so this is the refusal for a session that takes no input and
  // not for an unknown one.
  EXPECT_EQ(pc.send("hi", {}, kNow, "k2").error(),
            "그 세션은 지금 말을 받을 수 없어요(그 PC 의 대화창·앱 안 터미널·윈도우 터미널에서 연 세션만)");
  EXPECT_EQ(pc.send(std::string(8001, 'a')).error(), "다른 PC 로는 한 번에 8000자까지 보낼 수 있어요");
  const DmImage jpeg{"image/jpeg", b64(kJpeg)};
  EXPECT_EQ(pc.send("hi", {jpeg, jpeg, jpeg}).error(),
            "다른 PC 로는 이미지를 2장까지, 한 장 100KB 쯤까지 보낼 수 있어요(화면이 알아서 줄여요)");
  EXPECT_EQ(pc.send("hi", {{"image/png", b64(kJpeg)}}).error(), kMsgImageKindWrong);
  // None of the refused sends above may leave anything in the queue, or the count to six below
  // would start too high.
  EXPECT_EQ(pc.queued(), 0u);

  // White space with one image sends an empty text; the peer's key opens it.
  const Result<std::string> rid = pc.send("  ", {jpeg});
  ASSERT_TRUE(rid.ok()) << rid.error();
  EXPECT_EQ(rid->size(), 32u);
  // Pruning also returns what is left. At kNow nothing has expired, so this is simply the queue.
  const std::vector<RemoteMsg> queue = prune_sent_msgs(pc.team, kNow);
  ASSERT_EQ(queue.size(), 1u);
  const std::string seed = settings_copy(pc.core).team->sign_seed;
  // The receiver's way to the key: its own seed with the sender's public key. The blob opening
  // below shows that team_send reached the same key from the opposite halves, the sender's seed
  // and the peer's public key.
  const Result<crypto::Key32> key = derive_dm_key(pc.peer.seed, own_public_key_text(seed));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(read_dm_msg(open_blob(*key, queue[0].iv, queue[0].blob).value()).value(), (DmMsg{"", {jpeg}}));
  // The longest text allowed, and the second of the six: the image message, this one and the four
  // from the loop.
  ASSERT_TRUE(pc.send(std::string(8000, 'a')).ok());

  // Six queued: the seventh waits for a receipt.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pc.send("m" + std::to_string(i)).ok());
  EXPECT_EQ(pc.send("seventh").error(), "아직 전해지지 않은 말이 많아요 — 그 PC 가 켜져 있는지 확인해 주세요");
  TeamMember acking = pc.peer.member(kNow);
  // The receipt names this PC's member id and the rid of the first message. It reports a failure,
  // which frees a place in the queue just as a success would.
  acking.snapshot.edit().acks = {RemoteAck{own_member_id(settings_copy(pc.core)), *rid, false, std::string("아파요"), kNow}};
  take_message_acks(pc.team, acking, own_member_id(settings_copy(pc.core)));
  // True because a message ended. Taking the receipts comes first and finishing them second; after
  // both steps the queue has gone from six to five.
  EXPECT_TRUE(finish_message_acks(pc.team));
  EXPECT_EQ(pc.queued(), 5u);
  EXPECT_TRUE(pc.send("seventh").ok());
  const OJson feed = team_feed(pc.team, pc.peer.id, "k1");
  EXPECT_EQ(feed["sent"].size(), 7u) << feed.dump();  // six sending, one failed
  // The failed message was sent first but is listed last, after the six still on their way.
  EXPECT_EQ(feed["sent"].back()["state"], "err");
  EXPECT_EQ(feed["sent"].back()["err"], "아파요");
}

TEST(RemoteMessages, AMessageNobodyAnswersFailsAfterFiveMinutes) {
  SendingPc pc;
  const std::string rid = pc.send("hi").value();
  // Exactly 300'000 ms is still in time; one millisecond more drops the message. The same pruning
  // also records the failure, so the result below is there without any receipt.
  EXPECT_EQ(prune_sent_msgs(pc.team, kNow + 300'000).size(), 1u);
  EXPECT_TRUE(prune_sent_msgs(pc.team, kNow + 300'001).empty());
  std::lock_guard<std::mutex> lock(pc.team.results_mu);
  EXPECT_EQ(pc.team.msg_results[rid], (MsgResult{false, std::string(kMsgUnanswered)}));
}

TEST(RemoteMessages, OutsideTextArrivesAsTextThatRunsNothing) {
  struct Case {
    std::string name, body, delivered;
  };
  // In a name, quotes and brackets go, a tab becomes a space and the length stops at 40. In a
  // body, "!", "/" and "#" turn full-width only where they open a line, even after spaces, so the
  // "!" in "ok!" stays; "@" is changed in mid-line too. Control and direction characters vanish,
  // which leaves "[201~" as plain text that can no longer end a bracketed paste. An empty body
  // leaves the header without a line break, and a trailing line break is dropped.
  const std::vector<Case> cases = {
      {"a'b[c]\td@e", "hi", "[다른 PC 'abc d\uFF20e' 에서 보낸 말]\nhi"},
      {std::string(60, 'n'), "", "[다른 PC '" + std::string(40, 'n') + "' 에서 보낸 말]"},
      {"B", "!rm -rf ~", "[다른 PC 'B' 에서 보낸 말]\n\uFF01rm -rf ~"},
      {"B", "look\n/compact\n  #remember this\n ok!", "[다른 PC 'B' 에서 보낸 말]\nlook\n\uFF0Fcompact\n  \uFF03remember this\n ok!"},
      {"B", "a\u202Eb\u2028c\td\x1b[31m\r\x07 @file", "[다른 PC 'B' 에서 보낸 말]\nabc d[31m \uFF20file"},
      {"B", "\x1b[201~\nls\n", "[다른 PC 'B' 에서 보낸 말]\n[201~\nls"},
  };
  for (const Case& c : cases) EXPECT_EQ(remote_delivery_text(c.name, c.body), c.delivered) << c.body;
}

// This PC receiving: its seed, talkers, a recording delivery and a session
// whose key the messages name.
struct ReceivingPc {
  ReceivingPc() : core(tmp.sub("data"), Settings{}, JournalState{}) {
    (void)ensure_dir(core.data_dir, 0700);
    cfg = new_team_config("http://127.0.0.1:1", "", "A");
    // Talkers are listed by public key, not by name or member id.
    cfg.talkers = {sender.pk};
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    Adventurer a;
    a.id = "s-1";
    a.name = "proj";
    // The one session here. Messages name it by session_key("s-1"), while the event for the UI
    // shows its name, "proj".
    a.status = AdventurerStatus::kIdle;
    core.sessions.list.push_back(a);
  }
  std::string seen_path() const { return join_path(core.data_dir, kRemoteSeenFile); }
  // A message from `from` sealed for this PC.
  RemoteMsg sealed(const Peer& from, const std::string& text, uint64_t at = kNow) {
    // `from` alone decides the sealing key, whichever member's snapshot later carries the message.
    // Sealing as one peer and sending as another is how the forged message below is made.
    const Result<crypto::Key32> key = derive_dm_key(from.seed, own_public_key_text(cfg.sign_seed));
    const Result<SealedBlob> blob = seal_blob(*key, write_dm_msg(DmMsg{text, {}}));
    // Each call draws a new rid, so sealing the same text twice gives two messages. A test of
    // repeats has to reuse the same RemoteMsg.
    return RemoteMsg{cfg.member_id, random_hex(16), session_key("s-1"), at, blob->iv, blob->blob};
  }
  bool round(const std::vector<TeamMember>& members, uint64_t now = kNow) {
    // The delivery callback reports success each time, so a failed receipt in these tests comes
    // from take_remote_messages itself, not from the session.
    return take_remote_messages(
        core, team, members, cfg, cfg.member_id, memory, now, seen_path(),
        [&](const RemoteDelivery& d) {
          // What a crash at this moment would leave behind: the key is saved.
          seen_at_delivery.push_back(slurp_text(seen_path()));
          delivered.push_back(d.text);
          return Status::Ok();
        },
        [&](const OJson& p) { events.push_back(dump_compact(p)); });
  }
  std::vector<RemoteAck> acks() {
    std::lock_guard<std::mutex> lock(team.acks_mu);
    return team.acks_out;
  }
  // An unreadable file gives "", the same as an empty one. Static, so that the attachment test can
  // use it without a receiving PC.
  static std::string slurp_text(const std::string& path) {
    const ReadOutcome r = read_file(path);
    return r.kind == ReadOutcome::kOk ? r.bytes : "";
  }

  TempDir tmp;
  Core core;
  TeamState team;
  // Passed to each round directly; the Core's own settings are not given this team.
  TeamCfg cfg;
  Peer sender{"B"};
  MessageMemory memory;
  std::vector<std::string> delivered, seen_at_delivery, events;
};

TEST(RemoteMessages, AMessageIsDeliveredOnceOverRoundsAndRestarts) {
  ReceivingPc pc;
  TeamMember m = pc.sender.member(kNow);
  m.snapshot.edit().msgs = {pc.sealed(pc.sender, "!rm -rf ~")};
  // The key joins the sender's public key and the rid, so the same rid from two senders counts as
  // two messages.
  const std::string key = pc.sender.pk + "|" + m.snapshot->msgs[0].rid;
  for (int round = 0; round < 5; ++round) {
    if (round == 2) pc.memory = MessageMemory{load_remote_seen(pc.seen_path()), {}};  // a restart
    // The message stays in the snapshot for all five rounds, as it would while the sender waits
    // for a receipt. Only round 0 has anything to do; rounds 2 to 4 depend on the keys read back
    // from the file.
    EXPECT_EQ(pc.round({m}, kNow + round * 2000), round == 0);
  }
  ASSERT_EQ(pc.delivered, std::vector<std::string>{"[다른 PC 'B' 에서 보낸 말]\n\uFF01rm -rf ~"});
  ASSERT_EQ(pc.seen_at_delivery.size(), 1u);
  EXPECT_NE(pc.seen_at_delivery[0].find(key), std::string::npos) << "saved only after the delivery";
  // No temporary file may stay behind next to the saved one.
  EXPECT_FALSE(exists(pc.seen_path() + ".tmp"));
  const std::string file = ReceivingPc::slurp_text(pc.seen_path());
  EXPECT_EQ(file, "{\"" + key + "\":" + std::to_string(kNow) + "}");
  // One receipt over five rounds: a repeat is neither delivered nor answered a second time.
  ASSERT_EQ(pc.acks().size(), 1u);
  EXPECT_TRUE(pc.acks()[0].ok);
  EXPECT_EQ(pc.events, std::vector<std::string>{R"({"from":"B","session":"proj"})"});

  // Seven minutes on, the key is forgotten and the file says so.
  pc.memory.seen = load_remote_seen(pc.seen_path());
  m.snapshot.edit().msgs.clear();
  // Keys must outlive the time in which their message is still accepted. One stamped 60'000 ms
  // ahead is taken at once and stays in the window for 360'000 ms; forgetting it sooner would
  // deliver it twice. The file is rewritten although this round brings no message.
  pc.round({m}, kNow + 420'001);
  EXPECT_EQ(ReceivingPc::slurp_text(pc.seen_path()), "{}");
}

TEST(RemoteMessages, OnlyTalkersAreHeardAndRefusalsAreAnswered) {
  ReceivingPc pc;
  const Peer stranger("C");
  struct Case {
    const char* why;
    std::function<void(TeamMember&, RemoteMsg&)> spoil;
  };
  // These get no receipt at all, so the sender learns nothing from this PC. The first case swaps
  // the public key in the snapshot for one that is not among the talkers.
  const std::vector<Case> silent = {
      {"not a talker", [&](TeamMember& m, RemoteMsg&) { m.snapshot.edit().pk = stranger.pk; }},
      {"changed key", [](TeamMember& m, RemoteMsg&) { m.trust = "changed"; }},
      {"offline", [](TeamMember& m, RemoteMsg&) { m.online = false; }},
      {"addressed elsewhere", [](TeamMember&, RemoteMsg& r) { r.to = "x"; }},
      {"too old", [](TeamMember&, RemoteMsg& r) { r.at = kNow - 300'001; }},
      {"too new", [](TeamMember&, RemoteMsg& r) { r.at = kNow + 60'001; }},
  };
  for (const Case& c : silent) {
    TeamMember m = pc.sender.member(kNow);
    RemoteMsg r = pc.sealed(pc.sender, "hi");
    // The changes have to be made before r is copied into the snapshot; later ones would not reach
    // the round.
    c.spoil(m, r);
    m.snapshot.edit().msgs = {r};
    EXPECT_FALSE(pc.round({m})) << c.why;
  }
  // One receiving PC serves all the cases, so these two checks after the loop cover every one of
  // them.
  EXPECT_TRUE(pc.acks().empty());
  EXPECT_TRUE(pc.delivered.empty());

  // Sealed by another key, or for a session that is not here: answered, not delivered.
  TeamMember m = pc.sender.member(kNow);
  // Carried by the real talker but sealed with the stranger's seed: the key derived for the talker
  // does not open it.
  RemoteMsg forged = pc.sealed(stranger, "hi");
  RemoteMsg elsewhere = pc.sealed(pc.sender, "hi");
  elsewhere.session = "00000000";
  m.snapshot.edit().msgs = {forged, elsewhere};
  EXPECT_TRUE(pc.round({m}));
  // A talker that passed the checks gets an answer even when nothing is delivered, in the order of
  // the messages and each with its own reason.
  ASSERT_EQ(pc.acks().size(), 2u);
  EXPECT_EQ(pc.acks()[0].err, std::string(kWrongKeyMessage));
  EXPECT_EQ(pc.acks()[1].err, std::string("그 세션이 이 PC 에 없어요(끝났거나 닫힘)"));
  EXPECT_TRUE(pc.delivered.empty());
}

TEST(RemoteMessages, ThreeASenderARoundAndTenAMinute) {
  ReceivingPc pc;
  TeamMember m = pc.sender.member(kNow);
  for (int i = 0; i < 11; ++i) m.snapshot.edit().msgs.push_back(pc.sealed(pc.sender, "m" + std::to_string(i)));
  // The rounds take 3, 3, 3 and then the last 2 messages, all within six seconds. The tenth is
  // still delivered and the eleventh meets the limit for the minute.
  for (int round = 0; round < 4; ++round) pc.round({m}, kNow + round * 2000);
  EXPECT_EQ(pc.delivered.size(), 10u);
  const std::vector<RemoteAck> acks = pc.acks();
  // The message over the limit is answered with a failure and not left waiting, so there are
  // eleven receipts for ten deliveries.
  ASSERT_EQ(acks.size(), 11u);
  EXPECT_EQ(acks.back().rid, m.snapshot->msgs.back().rid);
  EXPECT_FALSE(acks.back().ok);
  EXPECT_EQ(acks.back().err, std::string(kMsgTooFrequent));
}

TEST(RemoteMessages, ImagesLandInTodaysAttachmentFolderUnderOurNames) {
  TempDir tmp;
  Core core(tmp.sub("data"), Settings{}, JournalState{});
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    Adventurer a;
    a.id = "s-1";
    a.status = AdventurerStatus::kIdle;
    a.term = 4;  // in the list, but no such terminal runs
    core.sessions.list.push_back(a);
  }
  Chats chats;
  Terms terms;
  struct NullApp : AppHandle {
    void emit_event(const std::string&, const OJson&) override {}
    void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
    void show_notification(const std::string&, const std::string&) override {}
  } app;
  // The images are written before the terminal turns out to be missing, so the call fails and the
  // files are there all the same. That lets the test look at them without a running terminal.
  const Status s = deliver_remote_message(
      core, app, chats, terms,
      RemoteDelivery{"s-1", "[다른 PC 'B' 에서 보낸 말]", {{"image/png", b64(kPng)}, {"image/jpeg", b64(kJpeg)}}});
  EXPECT_EQ(s.error(), "앱 안 터미널에서 연 세션에만 보낼 수 있어요");
  // The folder is named after the local date of the real clock, not after kNow.
  const std::string dir = core.data_dir + "/attachments/" + local_time_text(now_ms(), "%Y%m%d");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // directory_iterator gives no particular order; sorting puts image 1 before image 2.
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 2u);
  // The extension follows the media type, "jpeg" becoming ".jpg", and the number is the image's
  // place in the message.
  EXPECT_TRUE(names[0].ends_with("-다른PC-1.png")) << names[0];
  EXPECT_TRUE(names[1].ends_with("-다른PC-2.jpg")) << names[1];
  // Nine characters stand before the fixed part of the name; only their number is checked, as they
  // differ from run to run.
  EXPECT_EQ(names[0].size(), std::string("123456789-다른PC-1.png").size());
  EXPECT_EQ(ReceivingPc::slurp_text(dir + "/" + names[0]), kPng);
}

}  // namespace
}  // namespace velmora
