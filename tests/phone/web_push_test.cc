// The web push sender: ES256 against RFC 6979's vectors and @noble/curves,
// the body against http_ece, the token, the headers and the answers against
// the stand-in push service; and the loop's pushes (away, present, quiet,
// reminders, gone subscriptions).
#include "phone/web_push.h"

#include <gtest/gtest.h>

#include "core/shared_settings.h"
#include "gate/held_requests.h"
#include "phone/phone_code.h"
#include "phone/phone_commands.h"
#include "phone/phone_loop.h"
#include "service/service.h"
#include "support/hex.h"
#include "support/process.h"
#include "support/push_standin.h"
#include "support/recording_app_handle.h"
#include "support/relay_standin.h"
#include "support/temp_dir.h"
#include "team/member_keys.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/random.h"

namespace velmora {
namespace {

std::string bytes_of_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string sig_hex(const crypto::Es256Signature& s) {
  return to_hex(std::string_view(reinterpret_cast<const char*>(s.data()), s.size()));
}

// The node checker of ui/e2e, run in the UI folder (its packages).
Json check(const Json& args) {
  TempDir scratch;
  const RunOutcome r = run_process({"node", std::string(VELMORA_SOURCE_DIR) + "/ui/e2e/webpush_check.mjs", args.dump()},
                                   base_env(scratch.path()), std::string(VELMORA_SOURCE_DIR) + "/ui", scratch.path());
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  return r.code == 0 ? Json::parse(r.out) : Json();
}

// A subscriber: its key pair and secret, as a browser makes them.
struct Subscriber {
  crypto::P256Key key = crypto::P256Key::generate().value();
  std::string auth = random_bytes(16);
  PushSub sub(const std::string& endpoint) const {
    return PushSub{endpoint, base64url_encode(key.public_point()), base64url_encode(auth)};
  }
  std::string private_text() const { return base64url_encode(key.private_scalar().view()); }
};

TEST(Es256, RfcVectorsAndTheReferenceLibrary) {
  // RFC 6979, A.2.5: P-256 with SHA-256.
  const crypto::Secret<32> x =
      crypto::Secret<32>::from(bytes_of_hex("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"));
  struct Vector {
    const char* message;
    const char* rs;
  } vectors[] = {
      {"sample",
       "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
       "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8"},
      {"test",
       "f1abb023518351cd71d881567b1ea663ed3efcf6c5132b354f28d3b0b7d38367"
       "019f4113742a2b14bd25926b49c649155f267e60d3814b4c0cc84250e46f0083"},
  };
  const std::string pub = crypto::P256Key::from_private(x)->public_point();
  for (const Vector& v : vectors) {
    const std::optional<crypto::Es256Signature> sig = crypto::es256_sign(x, v.message);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig_hex(*sig), v.rs) << v.message;
    EXPECT_TRUE(crypto::es256_verify(pub, v.message, *sig));
    EXPECT_FALSE(crypto::es256_verify(pub, std::string(v.message) + ".", *sig));
  }
  // A fresh key and a token-like message: the same bytes as @noble/curves.
  const crypto::P256Key key = crypto::P256Key::generate().value();
  const std::string message = "eyJ0eXAiOiJKV1QiLCJhbGciOiJFUzI1NiJ9.eyJhdWQiOiJodHRwczovL2V4YW1wbGUifQ";
  const Json noble = check({{"mode", "sign"}, {"scalar", to_hex(key.private_scalar().view())}, {"message", message}});
  EXPECT_EQ(noble["signature"], sig_hex(crypto::es256_sign(key.private_scalar(), message).value()));
  EXPECT_FALSE(crypto::es256_sign(crypto::Secret<32>{}, "x"));  // zero is no scalar
}

TEST(WebPush, TheAllowListTakesOnlyPushHostsOverHttps) {
  struct Case {
    const char* endpoint;
    bool ok;
  } cases[] = {
      {"https://fcm.googleapis.com/fcm/send/x", true},
      {"https://FCM.GoogleAPIs.com/fcm/send/x", true},
      {"https://android.googleapis.com/gcm/send/x", true},
      {"https://web.push.apple.com/Q", true},
      {"https://api.push.apple.com/Q", true},
      {"https://updates.push.services.mozilla.com/wpush/v2/x", true},
      {"https://db5p.notify.windows.com/w/?token=x", true},
      {"https://fcm.googleapis.com", true},
      {"http://fcm.googleapis.com/x", false},
      {"HTTPS://fcm.googleapis.com/x", false},
      {"https://user@fcm.googleapis.com/x", false},
      {"https://fcm.googleapis.com:8443/x", false},
      {"https://evilfcm.googleapis.com/x", false},
      {"https://fcm.googleapis.com.evil.example/x", false},
      {"https://notify.windows.com/x", false},
      {"https://fcm.googleapis.com%2f@evil/x", false},
      {"https://fcm_googleapis.com/x", false},
      {"https://", false},
      {"https:///x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(push_endpoint_allowed(c.endpoint), c.ok) << c.endpoint;
}

TEST(WebPush, KeysTopicsAndTheAskNotification) {
  const std::string point(65, '\x04');
  EXPECT_EQ(base64_to_url(" " + base64_encode(point) + "\n"), point);
  EXPECT_EQ(base64_to_url(base64url_encode(point)), point);
  const std::string vapid = new_vapid_key_text();
  EXPECT_TRUE(vapid_key_from_config("  " + vapid + " "));
  EXPECT_FALSE(vapid_key_from_config(vapid + "="));
  EXPECT_FALSE(vapid_key_from_config(base64url_encode(std::string(32, '\xff'))));  // above the order
  EXPECT_TRUE(vapid_key_from_config(base64url_encode(std::string(24, '\x01'))));   // leading zeros left out
  EXPECT_EQ(vapid_public_key(vapid)->size(), 87u);

  EXPECT_EQ(clean_topic("a.b/c"), "abc");
  EXPECT_EQ(clean_topic(std::string(40, 'x')), std::string(32, 'x'));
  EXPECT_EQ(clean_topic("./:"), "");
  EXPECT_EQ(vapid_audience("https://FCM.googleapis.com/fcm/send/x"), "https://fcm.googleapis.com");

  AskNote ask{"rid1", "perm", "세션", "Bash", std::string(200, 's'), 1'000'000};
  EXPECT_EQ(dump_compact(ask_notification(ask, 1'299'999, false)),
            R"({"title":"세션 — 결재 부탁드려요","body":"Bash · )" + std::string(140, 's') +
                R"(","tag":"rid1","url":"/m/"})");
  EXPECT_EQ(ask_notification(ask, 1'300'000, false)["title"], "세션 — 5분째 기다려요");
  ask.kind = "question";
  EXPECT_EQ(ask_notification(ask, 1'000'000, true)["title"], "세션 — 여쭙니다");
  ask.session = std::string(61, 'n');
  EXPECT_EQ(ask_notification(ask, 1'000'000, false)["title"], std::string(60, 'n') + "… — 질문이 있어요");
  ask.summary = "curl -H 'Authorization: Bearer sk-abcdefghijklmnopqrstuvwxyz0123456789'";
  EXPECT_EQ(ask_notification(ask, 0, false)["body"].get<std::string>().find("sk-abcdefghijklmnop"), std::string::npos);
}

TEST(WebPush, TheBodyDecryptsWithHttpEceAndTheTokenVerifiesWithNoble) {
  test::PushStandin service;
  ASSERT_EQ(service.error(), "");
  const Subscriber phone;
  const std::string vapid = new_vapid_key_text();
  const OJson payload = OJson{{"title", "제목"}, {"body", "본문"}, {"tag", "t"}, {"url", "/m/"}};
  const PushOutcome out =
      send_web_push(phone.sub("https://fcm.googleapis.com/fcm/send/abc"), vapid, payload, "a.b/c", 1'700'000'000);
  ASSERT_EQ(out.kind, PushOutcome::Kind::kSent) << out.error;
  ASSERT_EQ(service.pushes().size(), 1u);
  const StubRequest push = service.pushes()[0];
  EXPECT_EQ(push.method, "POST");
  EXPECT_EQ(push.path, "/fcm/send/abc");
  EXPECT_EQ(push.header("host"), "fcm.googleapis.com");
  EXPECT_EQ(push.header("content-encoding"), "aes128gcm");
  EXPECT_EQ(push.header("content-type"), "application/octet-stream");
  EXPECT_EQ(push.header("ttl"), "3600");
  EXPECT_EQ(push.header("urgency"), "high");
  EXPECT_EQ(push.header("topic"), "abc");
  const std::string plain = dump_compact(payload);
  ASSERT_EQ(push.body.size(), plain.size() + 103);
  EXPECT_EQ(push.body.substr(16, 5), std::string("\0\0\x10\0\x41", 5));

  const Json got = check({{"mode", "push"},
                          {"body", base64_encode(push.body)},
                          {"uaPrivate", phone.private_text()},
                          {"auth", base64url_encode(phone.auth)},
                          {"authorization", push.header("authorization")}});
  EXPECT_EQ(got["plaintext"], plain);
  EXPECT_EQ(got["header"], R"({"typ":"JWT","alg":"ES256"})");
  EXPECT_EQ(got["claims"], R"({"aud":"https://fcm.googleapis.com","exp":1700043200,"sub":")" + service_base() + R"("})");
  EXPECT_EQ(got["valid"], true);
  EXPECT_NE(push.header("authorization").find(", k=" + *vapid_public_key(vapid)), std::string::npos);
}

TEST(WebPush, OnlyA2xxIsSentAndNothingBrokenReachesTheNetwork) {
  test::PushStandin service;
  const Subscriber phone;
  const std::string vapid = new_vapid_key_text();
  const PushSub sub = phone.sub("https://updates.push.services.mozilla.com/wpush/v2/x");
  struct Case {
    int status;
    PushOutcome::Kind kind;
    const char* error;
  } cases[] = {
      {201, PushOutcome::Kind::kSent, ""},
      {202, PushOutcome::Kind::kSent, ""},
      {404, PushOutcome::Kind::kGone, ""},
      {410, PushOutcome::Kind::kGone, ""},
      {413, PushOutcome::Kind::kFailed, "푸시 서비스가 받지 않았어요(413)"},
      {302, PushOutcome::Kind::kFailed, "푸시 서비스가 받지 않았어요(302)"},
  };
  for (const Case& c : cases) {
    service.set_status(c.status);
    const PushOutcome out = send_web_push(sub, vapid, OJson{{"t", 1}}, "t", 1);
    EXPECT_EQ(out.kind, c.kind) << c.status;
    EXPECT_EQ(out.error, c.error) << c.status;
  }
  const std::size_t sent = service.pushes().size();
  PushSub short_auth = sub;
  short_auth.auth = base64url_encode(std::string(15, 'a'));
  PushSub compressed = sub;
  compressed.p256dh = base64url_encode("\x02" + std::string(64, 'a'));
  PushSub off_curve = sub;
  off_curve.p256dh = base64url_encode("\x04" + std::string(64, 'a'));
  EXPECT_EQ(send_web_push(short_auth, vapid, OJson(1), "t", 1).error, kPushKeysLength);
  EXPECT_EQ(send_web_push(compressed, vapid, OJson(1), "t", 1).error, kPushKeysBroken);
  EXPECT_EQ(send_web_push(off_curve, vapid, OJson(1), "t", 1).error, kPushKeysBroken);
  EXPECT_EQ(send_web_push(sub, vapid + "=", OJson(1), "t", 1).error, kPushVapidBroken);
  EXPECT_EQ(send_web_push(sub, vapid, OJson(std::string(kMaxPushPlaintext, 'x')), "t", 1).error, kPushTooLarge);
  EXPECT_EQ(send_web_push(phone.sub("https://push.example.org/x"), vapid, OJson(1), "t", 1).kind,
            PushOutcome::Kind::kGone);
  EXPECT_EQ(service.pushes().size(), sent);
  // The largest payload one record holds still goes.
  service.set_status(201);
  EXPECT_EQ(send_web_push(sub, vapid, OJson(std::string(kMaxPushPlaintext - 2, 'x')), "t", 1).kind,
            PushOutcome::Kind::kSent);
}

// The loop's pushes to the subscription of an accepted phone.
class PhonePushTest : public ::testing::Test {
 protected:
  PhonePushTest() : core(tmp.sub("data"), Settings{}, JournalState{}) {
    loop = std::make_unique<PhoneLoop>(
        core, phone, app,
        PhonePresence{[this] { return idle.load(); }, [this] { return focused.load(); }, [this] { return quiet.load(); }},
        [this] { return static_cast<uint64_t>(now_ms() + shift.load()); });
    (void)change_settings(core, [&](Settings& s) { s.phone = new_phone_config(relay.url(), 1); });
    const PhoneCfg cfg = read_settings(core, [](const Settings& s) { return *s.phone; });
    keys = parse_phone_code(cfg.code).value();
    put_phone(subscriber.sub("https://fcm.googleapis.com/fcm/send/p1"));
    loop->cycle();
    EXPECT_TRUE(phone_accept(core, app, phone, kMember, true).ok());
    loop->cycle();
  }
  void put_phone(const PushSub& sub) {
    OJson b = OJson{{"v", 1}, {"kind", "phone"}, {"name", "폰"}, {"push", push_sub_json(sub)}};
    const SealedBlob sealed = seal_blob(keys.key, dump_compact(b)).value();
    relay.put_entry(keys.room, derive_room_token(keys.key), kMember, sealed.iv, sealed.blob);
  }
  void hold(uint64_t id) {
    std::lock_guard<std::mutex> jl(core.journal_mu);
    std::lock_guard<std::mutex> sl(core.sessions_mu);
    record_permission_request(
        core.journal, core.sessions, "claude",
        OJson::parse(R"({"session_id":"s1","tool_name":"Bash","tool_input":{"command":"ls"}})"), id,
        static_cast<uint64_t>(now_ms()));
  }
  uint64_t subs() {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    return phone.status ? phone.status->subs : 0;
  }

  static constexpr const char* kMember = "cccccccccccccccccccccccc";
  test::PushStandin service;
  RelayStandin relay;
  TempDir tmp;
  test::RecordingAppHandle app;
  Core core;
  PhoneState phone;
  Subscriber subscriber;
  RoomKeys keys;
  std::atomic<uint64_t> idle{600};
  std::atomic<bool> focused{false};
  std::atomic<bool> quiet{false};
  std::atomic<int64_t> shift{0};
  std::unique_ptr<PhoneLoop> loop;
};

TEST_F(PhonePushTest, AWaitingAskIsPushedWhileAwayAndAgainAtFiveAndTenMinutes) {
  EXPECT_EQ(subs(), 1u);
  EXPECT_TRUE(exists(tmp.sub("data/phone-subs.json")));
  hold(1);
  loop->cycle();
  ASSERT_EQ(service.pushes().size(), 1u);
  loop->cycle();
  EXPECT_EQ(service.pushes().size(), 1u);  // once per level
  shift = 300'000;
  loop->cycle();
  EXPECT_EQ(service.pushes().size(), 2u);
  shift = 600'000;
  loop->cycle();
  EXPECT_EQ(service.pushes().size(), 3u);
  EXPECT_EQ(service.pushes()[2].header("topic").size(), 32u);
}

TEST_F(PhonePushTest, PresentQuietAndOffSendNothing) {
  struct Case {
    uint64_t idle;
    bool focused;
    bool quiet;
    const char* push;
    bool sent;
  } cases[] = {
      {59, false, false, "away", false},   // at the keyboard
      {60, true, false, "away", false},    // away from it, the window in front
      {600, false, true, "always", false}, // quiet hours
      {600, false, false, "off", false},
      {0, true, false, "always", true},    // always: even while working
      {60, false, false, "away", true},
  };
  uint64_t id = 10;
  for (const Case& c : cases) {
    idle = c.idle;
    focused = c.focused;
    quiet = c.quiet;
    (void)phone_set(core, app, phone, std::nullopt, std::string(c.push));
    const std::size_t before = service.pushes().size();
    hold(++id);
    loop->cycle();
    EXPECT_EQ(service.pushes().size() > before, c.sent) << c.idle << " " << c.push;
    // Settle this ask so the next case starts with one fresh ask.
    finish_held_request(core, app, id, false);
    loop->cycle();
  }
}

TEST_F(PhonePushTest, AGoneSubscriptionIsDroppedAndNotTakenUpAgain) {
  service.set_status(410);
  hold(1);
  loop->cycle();
  ASSERT_EQ(service.pushes().size(), 1u);
  loop->cycle();
  EXPECT_EQ(subs(), 0u);
  EXPECT_EQ(slurp(tmp.sub("data/phone-subs.json")), "{}");
  // The phone still publishes the gone endpoint; a new one is taken up at once.
  loop->cycle();
  EXPECT_EQ(subs(), 0u);
  put_phone(subscriber.sub("https://fcm.googleapis.com/fcm/send/p2"));
  loop->cycle();
  EXPECT_EQ(subs(), 1u);
  // Failures other than gone show in the view.
  service.set_status(500);
  hold(2);
  loop->cycle();
  std::lock_guard<std::mutex> lock(phone.status_mu);
  EXPECT_EQ(phone.status->error.value_or(""), std::string(kPhonePushFailedHead) + "푸시 서비스가 받지 않았어요(500)");
}

TEST_F(PhonePushTest, TheTestPushCountsTheSubscriptionsThatTookIt) {
  EXPECT_EQ(phone_test_push(core, phone).value(), 1u);
  service.set_status(404);
  EXPECT_EQ(phone_test_push(core, phone).error(), kPhoneSubGone);
  service.set_status(413);
  EXPECT_EQ(phone_test_push(core, phone).error(), "푸시 서비스가 받지 않았어요(413)");
  std::lock_guard<std::mutex> lock(phone.subs_mu);
  EXPECT_EQ(phone.subs.size(), 1u);  // only the loop drops a subscription
}

}  // namespace
}  // namespace velmora
