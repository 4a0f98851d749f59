// The phone relay loop against the stand-in relay, with a phone written from
// what a phone page does: read the PC's sealed snapshot from the room, put its
// own sealed blob with decisions.
#include "phone/phone_loop.h"

#include <gtest/gtest.h>

#include <atomic>

#include "core/shared_settings.h"
#include "gate/decisions.h"
#include "gate/held_requests.h"
#include "phone/phone_code.h"
#include "phone/phone_commands.h"
#include "phone/phone_view.h"
#include "support/recording_app_handle.h"
#include "support/relay_standin.h"
#include "support/temp_dir.h"
#include "team/member_keys.h"
#include "util/clock.h"
#include "util/fs.h"

namespace velmora {
namespace {

// One phone in the room: a member id of its own and the room's key.
struct TestPhone {
  // The pairing code alone yields both the room and the key. The relay is kept by reference and
  // must outlive the phone; the fixture declares it before handset for that reason.
  TestPhone(RelayStandin& relay, const std::string& code, std::string member)
      : relay(relay), keys(parse_phone_code(code).value()), member(std::move(member)) {}

  // The blob is sealed with the room key, and the token that authorises the write is derived from
  // that same key. value() expects sealing to succeed.
  void put(const OJson& blob) {
    const SealedBlob sealed = seal_blob(keys.key, dump_compact(blob)).value();
    relay.put_entry(keys.room, derive_room_token(keys.key), member, sealed.iv, sealed.blob);
  }
  // {"v":1,"kind":"phone","name":name,"decisions":[...]}.
  void decide(const std::string& name, const OJson& decisions, const OJson& push = nullptr) {
    OJson b = OJson::object();
    b["v"] = 1;
    b["kind"] = "phone";
    b["name"] = name;
    b["at"] = 1;
    b["push"] = push;
    b["decisions"] = decisions;
    put(b);
  }
  // The PC's snapshot as the phone reads it.
  OJson snapshot(const std::string& pc_member) {
    // Looks up the PC's entry by member id, since the room also holds the phone's own. The result
    // is JSON null when the PC has no entry, which the unpairing test relies on.
    for (const auto& [id, entry] : relay.room(keys.room)) {
      if (id == pc_member) return OJson::parse(open_blob(keys.key, entry.iv, entry.blob).value());
    }
    return nullptr;
  }

  RelayStandin& relay;
  RoomKeys keys;
  std::string member;
};

// rid names the held request or question, while n identifies this one decision and comes back in
// its acknowledgement. A retry therefore needs a new n, even for the same rid. answers stays null
// unless a question is being answered.
OJson decision(const std::string& rid, const std::string& d, const std::string& n, const OJson& answers = nullptr) {
  OJson j = OJson::object();
  j["rid"] = rid;
  j["d"] = d;
  j["n"] = n;
  j["at"] = 1;
  j["answers"] = answers;
  return j;
}

class PhoneLoopTest : public ::testing::Test {
 protected:
  // No loop thread is started here: tests call cycle() themselves, so each step is finished before
  // it is checked. The loop's time is the real clock plus shift, which lets a test jump a minute
  // without sleeping.
  PhoneLoopTest() : core(tmp.sub("data"), machine(), JournalState{}) {
    loop = std::make_unique<PhoneLoop>(
        core, phone, app,
        PhonePresence{[this] { return idle.load(); }, [this] { return focused.load(); }, [] { return false; }},
        [this] { return static_cast<uint64_t>(now_ms() + shift.load()); });
  }
  static Settings machine() {
    Settings s;
    s.machine_name = "내 PC";
    return s;
  }
  // Stores a new pairing and copies it back out, so the handset and the loop share one code. Tests
  // that use cfg or handset must call this first.
  void pair() {
    (void)change_settings(core, [&](Settings& s) { s.phone = new_phone_config(relay.url(), 1); });
    cfg = read_settings(core, [](const Settings& s) { return *s.phone; });
    handset = std::make_unique<TestPhone>(relay, cfg.code, "bbbbbbbbbbbbbbbbbbbbbbbb");
  }
  // The phone has to put a blob and a cycle has to read it before it can be accepted; the empty
  // list makes it known without deciding anything. A failed ASSERT here leaves only this helper,
  // not the calling test.
  void accept() {
    handset->decide("폰", OJson::array());
    loop->cycle();
    ASSERT_TRUE(phone_accept(core, app, phone, handset->member, true).ok());
  }
  // Builds a held permission request the way a hook would: it is recorded in the journal and the
  // session, then its sender is registered under the same id. The decision arrives on the returned
  // receiver. The command is pasted into JSON text unescaped, so it must not contain quotes or
  // backslashes.
  OneShotReceiver<Decision> hold(uint64_t id, const std::string& sid, const std::string& command = "ls") {
    auto [tx, rx] = make_oneshot<Decision>();
    {
      // Both records are changed under their locks, journal_mu first and sessions_mu second. Both
      // are released before the waiter is registered.
      std::lock_guard<std::mutex> jl(core.journal_mu);
      std::lock_guard<std::mutex> sl(core.sessions_mu);
      const std::string input = R"({"hook_event_name":"PermissionRequest","session_id":")" + sid +
                                R"(","cwd":"/w/p","tool_name":"Bash","tool_input":{"command":")" + command + R"("}})";
      record_permission_request(core.journal, core.sessions, "claude", OJson::parse(input), id,
                                static_cast<uint64_t>(now_ms()));
    }
    core.waiters.insert(id, std::move(tx));
    return std::move(rx);
  }
  // Like hold(), but for a question, which touches only the sessions and so needs one lock. Its
  // text "Q?" is also the key under which tests send the answer.
  OneShotReceiver<Decision> hold_question(uint64_t id, const std::string& sid) {
    auto [tx, rx] = make_oneshot<Decision>();
    {
      std::lock_guard<std::mutex> sl(core.sessions_mu);
      record_question(core.sessions, "claude",
                      OJson::parse(R"({"session_id":")" + sid +
                                   R"(","tool_input":{"questions":[{"question":"Q?","options":[{"label":"A"}]}]}})"),
                      id, static_cast<uint64_t>(now_ms()));
    }
    core.waiters.insert(id, std::move(tx));
    return std::move(rx);
  }
  // Finds the key that the PC's snapshot publishes as the rid of this permission request, or an
  // empty string when the request is no longer pending.
  std::string share_key(uint64_t id) {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      for (const PendingRequest& r : a.pending) {
        if (r.req_id == id) return r.share_key;
      }
    }
    return "";
  }
  // A question's rid is computed from the session id, the request id and the time it was asked.
  // The request id is dereferenced unchecked, so the question must have been recorded with one, as
  // hold_question() does.
  std::string question_rid(const std::string& sid) {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == sid && a.question) return question_key(a.id, *a.question->req_id, a.question->since);
    }
    return "";
  }
  // Acknowledgements are read from the sealed snapshot in the relay, as a phone would see them, so
  // a cycle must have published them first.
  OJson acks() { return handset->snapshot(cfg.member)["acks"]; }
  // Returns a copy taken under the lock, or a default view when no status has been set yet.
  PhoneView status() {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    return phone.status.value_or(PhoneView{});
  }

  TempDir tmp;
  test::RecordingAppHandle app;  // outlives the core's tray worker
  Core core;
  PhoneState phone;
  RelayStandin relay;
  std::atomic<uint64_t> idle{0};
  std::atomic<bool> focused{false};
  std::atomic<int64_t> shift{0};
  // Declared after the core, the phone state, the app and the atomics it uses, so it is destroyed
  // before them.
  std::unique_ptr<PhoneLoop> loop;
  PhoneCfg cfg;
  std::unique_ptr<TestPhone> handset;
};

TEST_F(PhoneLoopTest, WithoutAPairingOrWithABrokenCodeNothingGoesToTheRelay) {
  loop->cycle();
  EXPECT_EQ(loop->wait_secs(), 30u);
  EXPECT_FALSE(status().paired);
  // The count is taken after the first cycle, so that only an event repeated for an unchanged view
  // would alter it.
  const std::size_t events = app.events_named("rozid://phone").size();
  loop->cycle();  // the same view again: no event
  EXPECT_EQ(app.events_named("rozid://phone").size(), events);

  (void)change_settings(core, [&](Settings& s) {
    s.phone = new_phone_config(relay.url(), 1);
    s.phone->code = "VP1.AAAA=";
  });
  loop->cycle();
  EXPECT_EQ(status().error.value_or(""), kPhonePairingBroken);
  EXPECT_EQ(loop->wait_secs(), 30u);
  // A code that cannot be read gives neither room nor key, so the loop must report the error
  // without contacting the relay at all.
  EXPECT_TRUE(relay.requests().empty());
}

TEST_F(PhoneLoopTest, APhoneIsAnnouncedOnceAndDecidesOnlyOnceAccepted) {
  pair();
  // The request is held before the first cycle so that the very first snapshot already lists it.
  auto rx = hold(1, "s1");
  loop->cycle();
  const OJson first = handset->snapshot(cfg.member);
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["kind"], "pc");
  EXPECT_EQ(first["name"], "내 PC");
  ASSERT_EQ(first["asks"].size(), 1u);
  const std::string rid = first["asks"][0]["rid"];
  EXPECT_EQ(rid, share_key(1));
  EXPECT_EQ(first["asks"][0]["always"], nullptr);  // the always choice stays on the PC
  EXPECT_EQ(loop->wait_secs(), 3u);

  // A phone the user has not accepted: listed, announced once, refused.
  handset->decide("  내 폰  ", OJson::array({decision(rid, "allow", "n-000001")}));
  // The second cycle reads the same blob again. It must add neither another announcement nor
  // another acknowledgement, hence the counts of 1 below.
  loop->cycle();
  loop->cycle();
  EXPECT_EQ(app.events_named("rozid://phone-new").size(), 1u);
  EXPECT_EQ(app.events_named("rozid://phone-new")[0].payload, R"("내 폰")");
  EXPECT_EQ(app.notifications().size(), 1u);
  ASSERT_EQ(status().phones.size(), 1u);
  EXPECT_EQ(status().phones[0].name, "내 폰");
  EXPECT_FALSE(status().phones[0].accepted);
  // kTimedOut from poll() means that no decision has been delivered and the request is still
  // waiting.
  EXPECT_EQ(rx.poll().outcome, OneShotOutcome::kTimedOut);  // still held
  ASSERT_EQ(acks().size(), 1u);
  EXPECT_EQ(acks()[0]["err"], kPhoneNotAccepted);

  // Accepted: the same decision id is not looked at again; a new one is.
  ASSERT_TRUE(phone_accept(core, app, phone, handset->member, true).ok());
  // "n-000001" was already answered with a refusal, so accepting the phone does not bring it into
  // effect afterwards.
  loop->cycle();
  EXPECT_EQ(rx.poll().outcome, OneShotOutcome::kTimedOut);
  handset->decide("내 폰", OJson::array({decision(rid, "allow", "n-000001"), decision(rid, "allow", "n-000002")}));
  // Repeated cycles show that an n is handled once: after three of them there are still two
  // acknowledgements, one per id.
  for (int i = 0; i < 3; ++i) loop->cycle();
  const auto got = rx.poll();
  ASSERT_EQ(got.outcome, OneShotOutcome::kDecided);
  EXPECT_EQ(got.value->kind, DecisionKind::kAllow);
  EXPECT_EQ(acks().size(), 2u);
  EXPECT_EQ(acks()[1]["n"], "n-000002");
  EXPECT_EQ(acks()[1]["ok"], true);
  EXPECT_EQ(acks()[1]["err"], nullptr);
  EXPECT_TRUE(handset->snapshot(cfg.member)["asks"].empty());
  ASSERT_EQ(app.events_named("rozid://phone-decided").size(), 1u);
  EXPECT_EQ(app.events_named("rozid://phone-decided")[0].payload, R"({"from":"내 폰","decision":"allow"})");
  EXPECT_TRUE(exists(tmp.sub("data/phone-known.json")));
}

TEST_F(PhoneLoopTest, EachWrongChoiceIsAcknowledgedWithItsReason) {
  pair();
  accept();
  auto perm = hold(1, "s1");
  auto question = hold_question(2, "s2");
  const std::string p = share_key(1);
  const std::string q = question_rid("s2");
  ASSERT_EQ(q.size(), 24u);
  OJson big = OJson::object();
  big["Q?"] = std::string(70'000, 'x');
  // Each case meets a different refusal: an answer to a permission request, a denial of a
  // question, an answer with nothing picked, one that is too long, and a rid that matches nothing
  // held.
  struct Case {
    OJson decision;
    const char* err;
  } cases[] = {
      {decision(p, "answer", "c-000001"), kPhoneWrongChoice},
      {decision(q, "deny", "c-000002", OJson{{"Q?", "A"}}), kPhoneQuestionNeedsAnswer},
      {decision(q, "answer", "c-000003", OJson::object()), kPickAnAnswer},
      {decision(q, "answer", "c-000004", big), kPhoneAnswersTooLong},
      {decision("ffffffffffffffffffffffffffffffff", "allow", "c-000005"), kPhoneAskGone},
  };
  OJson list = OJson::array();
  for (const Case& c : cases) list.push_back(c.decision);
  list.push_back(decision(p, "allow", "short"));  // an n of 5 bytes is dropped unread
  handset->decide("폰", list);
  loop->cycle();
  const OJson got = acks();
  // Six decisions were sent but five are acknowledged, as the one with the short n gets no reply.
  // The others keep their sending order, so got[i] belongs to cases[i].
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(got[i]["ok"], false) << i;
    EXPECT_EQ(got[i]["err"], cases[i].err) << i;
  }
  EXPECT_EQ(perm.poll().outcome, OneShotOutcome::kTimedOut);

  // Approvals switched off on the PC, then an answer to the question.
  (void)phone_set(core, app, phone, false, std::nullopt);
  // The permission request is still held after the refusals above, so this denial would be valid
  // if approvals were on.
  handset->decide("폰", OJson::array({decision(p, "deny", "c-000006")}));
  loop->cycle();
  EXPECT_EQ(acks().back()["err"], kPhoneApproveOff);
  (void)phone_set(core, app, phone, true, std::nullopt);
  // The earlier refusals left the question open, so one proper answer under a new n still settles
  // it.
  handset->decide("폰", OJson::array({decision(q, "answer", "c-000007", OJson{{"Q?", "A"}})}));
  loop->cycle();
  EXPECT_EQ(acks().back()["ok"], true);
  EXPECT_EQ(question.poll().outcome, OneShotOutcome::kDecided);
}

TEST_F(PhoneLoopTest, AnAlwaysFromThePhoneStaysOnThePc) {
  pair();
  accept();
  auto rx = hold(1, "s1");
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    // With a label set, the request does offer an always choice on the PC, so the refusal is due
    // to the choice coming from the phone. Index 0 works because a single request is held.
    core.sessions.list[0].pending[0].always_label = "Bash(ls:*)";
  }
  handset->decide("폰", OJson::array({decision(share_key(1), "always", "a-000001")}));
  loop->cycle();
  EXPECT_EQ(acks().back()["err"], kPhoneAlwaysOnPc);
  EXPECT_EQ(rx.poll().outcome, OneShotOutcome::kTimedOut);
}

TEST_F(PhoneLoopTest, RelayFailuresShowButAMissingRoomDoesNot) {
  pair();
  loop->cycle();  // publishes: the room exists
  // The fault is limited to GET, so this error comes from reading the room; it must clear after
  // the next good cycle.
  relay.set_fault(RelayStandin::Fault::kHtml502, "GET");
  loop->cycle();
  EXPECT_NE(status().error.value_or("").find("502"), std::string::npos);
  relay.set_fault(RelayStandin::Fault::kNone);
  loop->cycle();
  EXPECT_FALSE(status().error);

  // Another room nobody made yet reads as 404: no error.
  (void)change_settings(core, [&](Settings& s) { s.phone->code = new_phone_config(relay.url(), 1).code; });
  // The fault is limited to PUT, so the 413 comes from publishing, while the read of the new room
  // gets its ordinary answer.
  relay.set_fault(RelayStandin::Fault::kTooLarge, "PUT");
  loop->cycle();
  EXPECT_NE(status().error.value_or("").find("413"), std::string::npos);
  relay.set_fault(RelayStandin::Fault::kNone);
  loop->cycle();
  EXPECT_FALSE(status().error);
}

TEST_F(PhoneLoopTest, AQuietPcPublishesOnceAMinuteAndAChangeAtOnce) {
  pair();
  auto puts = [&] {
    std::size_t n = 0;
    // The comparison adds 1 for a PUT and 0 for anything else, so reads do not count as
    // publishing.
    for (const StubRequest& r : relay.requests()) n += r.method == "PUT";
    return n;
  };
  loop->cycle();
  EXPECT_EQ(puts(), 1u);
  // Measured from the first publish, 59 s is inside the minute and 61 s is past it. The margin of
  // one second absorbs the real time the test itself takes.
  shift = 59'000;
  loop->cycle();
  EXPECT_EQ(puts(), 1u);
  shift = 61'000;
  loop->cycle();
  EXPECT_EQ(puts(), 2u);
  // shift stays at 61 s, so the third PUT comes from the new request and not from another minute
  // passing.
  auto rx = hold(1, "s1");
  loop->cycle();
  EXPECT_EQ(puts(), 3u);
}

TEST_F(PhoneLoopTest, UnpairingDropsTheFilesAndLeavesTheRoom) {
  pair();
  handset->decide("폰", OJson::array());
  loop->cycle();
  EXPECT_TRUE(exists(tmp.sub("data/phone-known.json")));
  (void)phone_unpair(core, app, phone);
  loop->cycle();
  // The remembered phones must go with the pairing; if the file stayed, pairing again would treat
  // the old phone as already announced.
  EXPECT_FALSE(exists(tmp.sub("data/phone-known.json")));
  EXPECT_FALSE(status().paired);
  bool left = false;
  for (const StubRequest& r : relay.requests()) left |= r.method == "DELETE";
  EXPECT_TRUE(left);
  // The handset keeps its own keys, so it can still look into the room and find that the PC's
  // entry is gone.
  EXPECT_TRUE(handset->snapshot(cfg.member).is_null());
  // Pairing again announces the same phone anew.
  (void)change_settings(core, [&](Settings& s) { s.phone = cfg; });
  // The same room and member ids are back and the phone's blob is still there, so one cycle
  // announces it again: once before unpairing and once now makes 2.
  loop->cycle();
  EXPECT_EQ(app.events_named("rozid://phone-new").size(), 2u);
}

}  // namespace
}  // namespace velmora
