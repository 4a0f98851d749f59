// Three PCs of one team as three real app processes (three private homes),
// joined with --team-create / --team-join, against one stand-in relay: every
// member "ok" on every PC with its key pinned in config.json, a PC whose key
// changed shown "changed" without rights, swapped blobs "forged", a replayed
// older blob "stale", a relay fault shown as the view's error until the
// next good round, and two rotates leaving both old entries, in order. The
// team loops are woken through `team_set`, as any team command wakes them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <thread>

#include "support/app_harness.h"
#include "support/relay_standin.h"
#include "support/temp_dir.h"
#include "team/invite.h"

namespace velmora {
namespace {

// Wakes the app's team loop; the answer (the view without members until the
// round ends) is not looked at.
void wake(AppHarness& h) { (void)h.ipc().call("team_set", Json{{"displayName", nullptr}, {"shareFolders", nullptr}}); }

Json team_view(AppHarness& h) {
  const Json got = h.ipc().call("get_team");
  return got.value("ok", false) ? got["result"] : Json();
}

// Wakes every app's loop, gives the rounds a moment, and polls the first
// app's view until `done` holds.
Json poll_view(std::vector<AppHarness*> apps, const std::function<bool(const Json&)>& done, int timeout_ms = 30000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Json last;
  while (std::chrono::steady_clock::now() < deadline) {
    for (AppHarness* h : apps) wake(*h);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    last = team_view(*apps[0]);
    if (last.is_object() && done(last)) return last;
  }
  return last;
}

const Json* member_of(const Json& view, const std::string& id) {
  if (!view.is_object() || !view.contains("members")) return nullptr;
  for (const Json& m : view["members"]) {
    if (m.value("member", "") == id) return &m;
  }
  return nullptr;
}

Json config(AppHarness& h) { return Json::parse(slurp(h.data_dir() + "/config.json"), nullptr, false); }
std::string member_id(AppHarness& h) { return config(h)["team"].value("memberId", ""); }

bool all_ok(const Json& view, std::size_t n) {
  if (!view.contains("members") || view["members"].size() != n) return false;
  for (const Json& m : view["members"]) {
    if (m.value("trust", "") != "ok" || !m.value("online", false)) return false;
  }
  return true;
}

TEST(TeamEndToEnd, ThreePcsShareARoomWithEveryKeyPinnedAndChecked) {
  RelayStandin relay;
  AppHarness a, b, c;
  const RunOutcome created = a.cli({"--team-create", relay.url(), "PC 1"});
  ASSERT_EQ(created.code, 0) << created.out << created.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(created.out, m, std::regex("code=(SV1\\.[A-Za-z0-9_-]+)")));
  const std::string code = m[1];
  ASSERT_EQ(b.cli({"--team-join", code, relay.url(), "PC 2"}).code, 0);
  ASSERT_EQ(c.cli({"--team-join", "-", relay.url(), "PC 3"}, code).code, 0);
  for (AppHarness* h : {&a, &b, &c}) ASSERT_TRUE(h->start()) << slurp(h->root() + "/app.err");

  // Every PC sees all three, signed and pinned.
  for (AppHarness* first : {&a, &b, &c}) {
    std::vector<AppHarness*> order = {first};
    for (AppHarness* h : {&a, &b, &c}) {
      if (h != first) order.push_back(h);
    }
    const Json view = poll_view(order, [](const Json& v) { return all_ok(v, 3); });
    ASSERT_TRUE(all_ok(view, 3)) << view.dump();
    EXPECT_TRUE(view["members"][0].value("me", false));
    EXPECT_EQ(view.value("code", "x"), "") << "the invite code is in the team view";
    EXPECT_EQ(view["error"], nullptr);
  }
  for (AppHarness* h : {&a, &b, &c}) {
    const Json pins = config(*h)["team"]["pins"];
    EXPECT_EQ(pins.size(), 3u) << pins.dump();
  }
  const Json shown = a.ipc().call("team_code");
  EXPECT_EQ(shown.value("result", ""), code);

  // B lets A approve its requests; A sees the right.
  const std::string a_pk = team_view(a).value("myPk", "");
  const std::string b_id = member_id(b), c_id = member_id(c);
  ASSERT_TRUE(b.ipc().call("team_approver", Json{{"pk", a_pk}, {"on", true}}).value("ok", false));
  Json view = poll_view({&a, &b}, [&](const Json& v) {
    const Json* mb = member_of(v, b_id);
    return mb != nullptr && mb->value("canApprove", false);
  });
  ASSERT_NE(member_of(view, b_id), nullptr);
  EXPECT_TRUE(member_of(view, b_id)->value("canApprove", false)) << view.dump();

  // Swapped blobs: each entry now holds the other's snapshot.
  relay.swap_blobs(b_id, c_id);
  view = poll_view({&a}, [&](const Json& v) {
    const Json* mb = member_of(v, b_id);
    return mb != nullptr && mb->value("trust", "") == "forged";
  });
  EXPECT_EQ(member_of(view, c_id)->value("trust", ""), "forged") << view.dump();
  EXPECT_FALSE(member_of(view, b_id)->value("canApprove", true));
  relay.swap_blobs(b_id, c_id, false);
  view = poll_view({&a}, [&](const Json& v) { return all_ok(v, 3); });
  ASSERT_TRUE(all_ok(view, 3)) << view.dump();

  // A replay of B's previous blob (older "at") is stale.
  ASSERT_TRUE(b.ipc().call("team_set", Json{{"displayName", "PC 2b"}, {"shareFolders", nullptr}}).value("ok", false));
  view = poll_view({&a, &b}, [&](const Json& v) {
    const Json* mb = member_of(v, b_id);
    return mb != nullptr && mb->value("name", "") == "PC 2b";
  });
  relay.replay_older(b_id);
  view = poll_view({&a}, [&](const Json& v) {
    const Json* mb = member_of(v, b_id);
    return mb != nullptr && mb->value("trust", "") == "stale";
  });
  EXPECT_EQ(member_of(view, b_id)->value("trust", ""), "stale") << view.dump();
  relay.replay_older(b_id, false);

  // A fault of the relay shows as the round's error; the next good round clears it.
  relay.set_fault(RelayStandin::Fault::kHtml502, "GET");
  view = poll_view({&a}, [](const Json& v) { return v.value("error", Json()).is_string(); });
  EXPECT_EQ(view.value("error", Json()), Json("서버 응답 502")) << view.dump();
  relay.set_fault(RelayStandin::Fault::kNone);
  view = poll_view({&a}, [](const Json& v) { return v["error"].is_null() && all_ok(v, 3); });
  EXPECT_TRUE(view["error"].is_null()) << view.dump();

  // C's key changes (its seed replaced while it is stopped): A shows it
  // "changed", with no rights, and keeps the first pin.
  const std::string c_pin = config(a)["team"]["pins"].value(c_id, "");
  c.stop();
  Json cfg = config(c);
  cfg["team"]["signSeed"] = new_team_config("", "", "").sign_seed;
  write_text(c.data_dir() + "/config.json", cfg.dump(2));
  ASSERT_TRUE(c.start()) << slurp(c.root() + "/app.err");
  view = poll_view({&a, &c}, [&](const Json& v) {
    const Json* mc = member_of(v, c_id);
    return mc != nullptr && mc->value("trust", "") == "changed";
  });
  ASSERT_NE(member_of(view, c_id), nullptr);
  EXPECT_EQ(member_of(view, c_id)->value("trust", ""), "changed") << view.dump();
  EXPECT_FALSE(member_of(view, c_id)->value("canApprove", true));
  EXPECT_FALSE(member_of(view, c_id)->value("canTalk", true));
  EXPECT_EQ(config(a)["team"]["pins"].value(c_id, ""), c_pin);

  // Two rotates on A before its loop runs again: the next round leaves the
  // first room, then the second, each under the member id it had there.
  const auto room_of = [](const Json& cfg) { return parse_invite_code(cfg["team"].value("code", "")).value().room; };
  const Json first = config(a);
  ASSERT_TRUE(a.ipc().call("team_rotate").value("ok", false));
  const Json second = config(a);
  ASSERT_TRUE(a.ipc().call("team_rotate").value("ok", false));
  const std::vector<std::string> want = {
      "/v1/rooms/" + room_of(first) + "/members/" + first["team"].value("memberId", ""),
      "/v1/rooms/" + room_of(second) + "/members/" + second["team"].value("memberId", ""),
  };
  std::vector<std::string> deletes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (deletes.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    wake(a);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    deletes.clear();
    for (const StubRequest& r : relay.requests()) {
      if (r.method == "DELETE") deletes.push_back(r.path);
    }
  }
  EXPECT_EQ(deletes, want);
  EXPECT_TRUE(relay.room(room_of(first)).count(first["team"].value("memberId", "")) == 0);
  EXPECT_TRUE(relay.decoy_requests().empty());
}

}  // namespace
}  // namespace velmora
