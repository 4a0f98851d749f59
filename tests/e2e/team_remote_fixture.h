// The fixture both team end-to-end files share: real app processes in one
// room of the stand-in relay, and a fourth member "D" played by the test.
// Split over two files so the two long cases run side by side.
// Helpers only one of the two files calls are marked [[maybe_unused]].
#pragma once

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

// The rid of the first ask other than `done` that `asking` offers as
// `approver` sees it; "" when none shows.
[[maybe_unused]] std::string first_ask_seen(AppHarness& asking, AppHarness& approver, const std::string& asking_id,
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

[[maybe_unused]] std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The state of one sent message in `h`'s team_feed, "" while unknown.
[[maybe_unused]] std::string sent_state(AppHarness& h, const std::string& member, const std::string& session, const std::string& rid,
                       Json* entry = nullptr) {
  const Json feed = h.ipc().call("team_feed", {{"member", member}, {"session", session}});
  for (const Json& e : feed["result"]["sent"]) {
    if (e.value("rid", "") != rid) continue;
    if (entry != nullptr) *entry = e;
    return e.value("state", "");
  }
  return "";
}

}  // namespace
}  // namespace velmora
