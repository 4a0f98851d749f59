// Pairing a phone: the pairing record, the link and its QR code (read back
// with zbarimg), the phone code, the phone's records and the phone commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "core/shared_settings.h"
#include "phone/phone_code.h"
#include "phone/phone_commands.h"
#include "phone/phone_records.h"
#include "phone/phone_view.h"
#include "phone/qr_svg.h"
#include "service/service.h"
#include "support/process.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"
#include "util/base64.h"
#include "util/fs.h"
#include "util/json.h"

namespace velmora {
namespace {

class PhonePairTest : public ::testing::Test {
 protected:
  PhonePairTest() : core(tmp.sub("data"), Settings{}, JournalState{}) {}
  std::optional<PhoneCfg> stored() { return read_settings(core, [](const Settings& s) { return s.phone; }); }
  OJson saved_phone() { return OJson::parse(slurp(tmp.sub("data/config.json")))["phone"]; }

  TempDir tmp;
  Core core;
  PhoneState phone;
  test::RecordingAppHandle app;
};

TEST_F(PhonePairTest, TheFirstCallCreatesAndSavesThePairingAndTheSecondAnswersTheSame) {
  const Result<PhonePairing> first = phone_pair(core);
  ASSERT_TRUE(first.ok()) << first.error();
  const std::optional<PhoneCfg> cfg = stored();
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->relay, phone_default_relay());
  EXPECT_EQ(cfg->push, "away");
  EXPECT_TRUE(cfg->approve);
  EXPECT_EQ(cfg->code.size(), 68u);
  EXPECT_EQ(cfg->code.substr(0, 4), "VP1.");
  EXPECT_EQ(cfg->vapid.size(), 43u);
  EXPECT_TRUE(std::regex_match(cfg->member, std::regex("[0-9a-f]{24}")));
  EXPECT_GT(cfg->created, 0u);
  EXPECT_TRUE(cfg->accepted.empty());
  const OJson file = saved_phone();
  EXPECT_EQ(file["code"], cfg->code);
  EXPECT_EQ(file["vapid"], cfg->vapid);

  const uint64_t generation = read_settings(core, [&](const Settings&) { return core.settings_generation; });
  const Result<PhonePairing> second = phone_pair(core);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->link, first->link);
  EXPECT_EQ(second->qr, first->qr);
  EXPECT_EQ(read_settings(core, [&](const Settings&) { return core.settings_generation; }), generation);

  // The link: the service's phone page, its fragment exactly {"v","r","c"}.
  const std::string head = service_base() + "/m/#";
  ASSERT_EQ(first->link.substr(0, head.size()), head);
  const std::optional<std::string> fragment = base64url_decode(first->link.substr(head.size()));
  ASSERT_TRUE(fragment);
  EXPECT_EQ(*fragment, R"({"v":1,"r":")" + cfg->relay + R"(","c":")" + cfg->code + R"("})");
  EXPECT_TRUE(parse_phone_code(cfg->code).ok());
  EXPECT_EQ(phone_pairing_json(*first).dump().substr(0, 8), R"({"link":)");
}

TEST_F(PhonePairTest, ATeamRelayIsTakenWithoutItsTrailingSlashes) {
  (void)change_settings(core, [](Settings& s) {
    s.team = TeamCfg{};
    s.team->relay = "https://relay.example.org///";
  });
  const Result<PhonePairing> pairing = phone_pair(core);
  ASSERT_TRUE(pairing.ok());
  EXPECT_EQ(stored()->relay, "https://relay.example.org");
  EXPECT_NE(pairing->link.find(base64url_encode(R"({"v":1,"r":"https://relay.example.org",)").substr(0, 40)),
            std::string::npos);
}

// The SVG's geometry, and the QR code read back by a decoder of its own.
TEST_F(PhonePairTest, TheQrCodeDecodesToTheLinkAndKeepsItsQuietZone) {
  const Result<PhonePairing> pairing = phone_pair(core);
  ASSERT_TRUE(pairing.ok());
  const std::string& svg = pairing->qr;
  // One line: the declaration, the svg element, the white square, the path.
  const std::string head_a = R"(<?xml version="1.0" standalone="yes"?><svg xmlns="http://www.w3.org/2000/svg" version="1.1" width=")";
  ASSERT_EQ(svg.substr(0, head_a.size()), head_a);
  const int s = std::stoi(svg.substr(head_a.size()));
  const std::string n = std::to_string(s);
  const std::string head = head_a + n + R"(" height=")" + n + R"(" viewBox="0 0 )" + n + " " + n +
                           R"(" shape-rendering="crispEdges"><rect x="0" y="0" width=")" + n + R"(" height=")" + n +
                           R"(" fill="#ffffff"/><path fill="#1d140e" d=")";
  ASSERT_EQ(svg.substr(0, head.size()), head);
  const std::string tail = R"("/></svg>)";
  ASSERT_EQ(svg.substr(svg.size() - tail.size()), tail);
  EXPECT_GE(s, 260);
  const std::string d = svg.substr(head.size(), svg.size() - head.size() - tail.size());
  int u = 0, min_xy = 1 << 30, max_xy = 0;
  std::size_t at = 0, count = 0;
  // The drawing rasterised as the SVG says, for the decoder.
  std::string pixels(static_cast<std::size_t>(s) * static_cast<std::size_t>(s), '\xff');
  while (at < d.size()) {
    int x = 0, y = 0, h = 0, v = 0, x2 = 0, y2 = 0, used = 0;
    ASSERT_EQ(std::sscanf(d.c_str() + at, "M%d %dh%dv%dH%dV%d%n", &x, &y, &h, &v, &x2, &y2, &used), 6) << at;
    EXPECT_EQ(d.substr(at, static_cast<std::size_t>(used)),
              "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(h) + "v" + std::to_string(v) +
                  "H" + std::to_string(x) + "V" + std::to_string(y));
    u = h;
    EXPECT_EQ(v, u);
    min_xy = std::min({min_xy, x, y});
    max_xy = std::max({max_xy, x, y});
    for (int py = y; py < y + v && py < s; ++py) {
      for (int px = x; px < x + h && px < s; ++px) pixels[static_cast<std::size_t>(py * s + px)] = '\0';
    }
    at += static_cast<std::size_t>(used);
    ++count;
  }
  ASSERT_GT(count, 0u);
  EXPECT_EQ(s % u, 0);
  const int side = s / u;  // N + 8
  EXPECT_LT((u - 1) * side, 260);  // the smallest module size that reaches 260
  EXPECT_GE(min_xy, 4 * u);
  EXPECT_LT(max_xy, (side - 4) * u);

  const std::string file = tmp.sub("qr.pgm");
  ASSERT_TRUE(write_file_atomic(file, "P5\n" + n + " " + n + "\n255\n" + pixels, 0600).ok());
  const RunOutcome read =
      run_process({"zbarimg", "--raw", "-q", file}, base_env(tmp.path()), tmp.path(), tmp.path());
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out, pairing->link + "\n");
}

TEST(PhoneQr, ModuleSizeFollowsTheVersion) {
  // 200 and 250 letters are byte-mode codes of versions 9 (N = 53) and 10 (N = 57).
  struct Case {
    std::size_t letters;
    const char* size;
  } cases[] = {{200, R"(width="305")"}, {250, R"(width="260")"}};
  for (const Case& c : cases) {
    const Result<std::string> svg = qr_svg(std::string(c.letters, 'a'));
    ASSERT_TRUE(svg.ok());
    EXPECT_NE(svg->find(c.size), std::string::npos) << c.letters;
  }
  EXPECT_FALSE(qr_svg(std::string(3000, 'a')).ok());  // more than version 40 holds
}

TEST(PhoneCode, ReadsOnlyItsOwnFormExactly) {
  const std::string body48 = base64url_encode(std::string(48, '\x07'));
  const std::string body47 = base64url_encode(std::string(47, '\x07'));
  const std::string body49 = base64url_encode(std::string(49, '\x07'));
  struct Case {
    std::string code;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"VP1." + body48, nullptr},
      {" \n VP1." + body48 + "\r\n", nullptr},
      {"vp1." + body48, kPhoneCodeNotOurs},
      {"SV1." + body48, kPhoneCodeNotOurs},
      {"VP1." + base64_encode(std::string(47, '\x07'), Base64Form::kUrlSafe), kPhoneCodeBroken},  // padded
      {"VP1." + body48 + "=", kPhoneCodeBroken},
      {"VP1." + body47, kPhoneCodeLength},
      {"VP1." + body49, kPhoneCodeLength},
  };
  for (const Case& c : cases) {
    const Result<RoomKeys> keys = parse_phone_code(c.code);
    if (c.error == nullptr) {
      ASSERT_TRUE(keys.ok()) << c.code;
      EXPECT_EQ(keys->room, std::string(32, '0').replace(0, 32, "07070707070707070707070707070707"));
    } else {
      ASSERT_FALSE(keys.ok()) << c.code;
      EXPECT_EQ(keys.error(), c.error) << c.code;
    }
  }
  EXPECT_EQ(question_key("s1", 7, 1000).size(), 24u);
  EXPECT_NE(question_key("s1", 7, 1000), question_key("s1", 7, 1001));
}

TEST(PhoneRecords, ABlobReadsStrictly) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {R"( {"push":null} )", true},
      {R"({"extra":[1,{"x":2}],"kind":"phone"})", true},
      {R"({"decisions":null})", false},
      {R"({"at":1,"at":2})", false},
      {R"({"decisions":[{"n":12345678}]})", false},
      {R"({"decisions":[{"answers":{}}]})", true},
      {R"({"v":4294967296})", false},
      {R"({"v":-1})", false},
      {R"({"at":1.5})", false},
      {R"({"push":["https://x","k"]})", true},
      {R"({"push":["a","b","c","d"]})", false},
      {R"({"push":"https://x"})", false},
      {R"({} {})", false},
      {R"([])", false},
  };
  for (const Case& c : cases) EXPECT_EQ(read_phone_blob(c.text).ok(), c.ok) << c.text;
  const Result<PhoneBlob> empty = read_phone_blob("{}");
  EXPECT_EQ(empty->v, 0u);
  EXPECT_TRUE(empty->kind.empty() && empty->name.empty() && !empty->push && empty->decisions.empty());
  const Result<PhoneBlob> with = read_phone_blob(R"({"push":["https://e"],"decisions":[{"rid":"r","answers":{"b":1,"a":2}}]})");
  ASSERT_TRUE(with.ok());
  EXPECT_EQ(with->push->endpoint, "https://e");
  EXPECT_EQ(with->push->auth, "");
  EXPECT_EQ(dump_compact(*with->decisions[0].answers), R"({"b":1,"a":2})");
}

TEST(PhoneRecords, SessionsRankByWhatTheyNeed) {
  using S = AdventurerStatus;
  EXPECT_EQ(phone_session_rank(S::kAwaiting, false), 0);
  EXPECT_EQ(phone_session_rank(S::kInjured, false), 1);
  EXPECT_EQ(phone_session_rank(S::kReturned, true), 2);
  EXPECT_EQ(phone_session_rank(S::kQuesting, false), 3);
  EXPECT_EQ(phone_session_rank(S::kReturned, false), 4);
  EXPECT_EQ(phone_session_rank(S::kIdle, true), 4);
}

TEST_F(PhonePairTest, WithoutAPairingTheViewIsTheUnpairedOneWhateverTheStatusHolds) {
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    phone.status = PhoneView{true, false, "off", {PhoneInfo{"폰", 5, true, "m", false}}, 3, "x"};
  }
  EXPECT_EQ(write_phone_view(phone_status(core, phone)),
            R"({"paired":false,"approve":true,"push":"away","phones":[],"subs":0,"error":null})");
  EXPECT_TRUE(app.events_named("rozid://phone").empty());
}

TEST_F(PhonePairTest, SetChangesOnlyTheExactOptionsAndAlwaysSavesAndAnnounces) {
  // Without a pairing: nothing changes, the file is written all the same.
  PhoneView v = phone_set(core, app, phone, false, std::string("always"));
  EXPECT_FALSE(v.paired);
  EXPECT_TRUE(exists(tmp.sub("data/config.json")));
  ASSERT_TRUE(phone_pair(core).ok());

  struct Step {
    std::optional<bool> approve;
    std::optional<std::string> push;
    bool approve_after;
    const char* push_after;
  } steps[] = {
      {std::nullopt, "always", true, "always"},
      {std::nullopt, "Always", true, "always"},
      {std::nullopt, "", true, "always"},
      {false, std::nullopt, false, "always"},
      {std::nullopt, "off", false, "off"},
      {true, "away", true, "away"},
  };
  for (const Step& s : steps) {
    const std::size_t before = app.events_named("rozid://phone").size();
    v = phone_set(core, app, phone, s.approve, s.push);
    EXPECT_EQ(v.approve, s.approve_after);
    EXPECT_EQ(v.push, s.push_after);
    EXPECT_EQ(saved_phone()["push"], s.push_after);
    const auto events = app.events_named("rozid://phone");
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().payload, write_phone_view(v));
  }
}

TEST_F(PhonePairTest, UnpairRemovesThePairingAndQueuesOneLeaveForItsRoom) {
  ASSERT_TRUE(phone_pair(core).ok());
  const PhoneCfg cfg = *stored();
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    phone.status = PhoneView{true, true, "away", {}, 1, std::nullopt};
  }
  const PhoneView v = phone_unpair(core, app, phone);
  EXPECT_FALSE(v.paired);
  EXPECT_TRUE(saved_phone().is_null());
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    EXPECT_FALSE(phone.status);
    ASSERT_EQ(phone.leaves.size(), 1u);
    const RoomKeys keys = parse_phone_code(cfg.code).value();
    EXPECT_EQ(phone.leaves[0], (PhoneLeave{cfg.relay, keys.room, derive_room_token(keys.key), cfg.member}));
  }
  EXPECT_EQ(app.events_named("rozid://phone").back().payload, write_phone_view(PhoneView{}));
  // Without a pairing: no leave, the unpaired view all the same.
  (void)phone_unpair(core, app, phone);
  std::lock_guard<std::mutex> lock(phone.leave_mu);
  EXPECT_EQ(phone.leaves.size(), 1u);
}

TEST_F(PhonePairTest, OnlyAListedPhoneCanBeAccepted) {
  EXPECT_EQ(phone_accept(core, app, phone, "aaaa", true).error(), kPhoneNotPaired);
  ASSERT_TRUE(phone_pair(core).ok());
  EXPECT_EQ(phone_accept(core, app, phone, "aaaa", true).error(), kPhoneUnknown);
  {
    std::lock_guard<std::mutex> lock(phone.status_mu);
    phone.status = PhoneView{true, true, "away", {PhoneInfo{"내 폰", 5, false, "aaaa", false}}, 0, std::nullopt};
  }
  const Result<PhoneView> on = phone_accept(core, app, phone, "aaaa", true);
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(on->phones.at(0).accepted);
  EXPECT_EQ(saved_phone()["accepted"], OJson::array({"aaaa"}));
  EXPECT_EQ(parse_settings(slurp(tmp.sub("data/config.json")))->phone->accepted, std::vector<std::string>{"aaaa"});
  const Result<PhoneView> off = phone_accept(core, app, phone, "aaaa", false);
  ASSERT_TRUE(off.ok());
  EXPECT_FALSE(off->phones.at(0).accepted);
  EXPECT_TRUE(stored()->accepted.empty());
}

TEST_F(PhonePairTest, TheTestPushNeedsAPairingAndASubscription) {
  EXPECT_EQ(phone_test_push(core, phone).error(), kPhoneNotPaired);
  ASSERT_TRUE(phone_pair(core).ok());
  EXPECT_EQ(phone_test_push(core, phone).error(), kPhoneNoSubs);
}

}  // namespace
}  // namespace velmora
