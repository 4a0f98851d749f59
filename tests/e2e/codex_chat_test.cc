// In-app chats with the real `codex app-server` against the model stand-in,
// configured as a custom provider in the app's private CODEX_HOME: the
// handshake opens a thread, a turn's answer streams back, and a command
// approval waits in the gate until the user's decision, which Codex obeys.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/model_standin.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// A failed call has no result and is read as an empty list, so it looks the same as a chat that is
// not listed; callers just poll again.
std::optional<Json> chat_of(AppHarness& h, uint32_t id) {
  const Json r = h.ipc().call("chat_list");
  for (const Json& c : r.value("result", Json::array())) {
    if (c["id"] == id) return c;
  }
  return std::nullopt;
}

// The session's first held request, once it shows.
std::optional<Json> wait_pending(AppHarness& h, const std::string& sid, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    const Json state = h.ipc().call("get_state");
    for (const Json& a : state["result"]["adventurers"]) {
      // The session id is matched because the app keeps running across both passes, and a session
      // from another chat must not be picked up.
      if (a["id"] == sid && a["status"] == "awaiting" && !a["pending"].empty()) return a;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

bool wait_idle(AppHarness& h, uint32_t id, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    // A chat missing from the list does not count as idle; only a record that says busy is false
    // ends the wait.
    if (std::optional<Json> c = chat_of(h, id); c && c->at("busy") == false) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(CodexChatEndToEnd, ApprovalsAreHeldAndObeyed) {
  const std::string codex = peer_binary("codex");
  ASSERT_FALSE(codex.empty()) << "the pinned Codex CLI is not installed in .peers/: run scripts/peers.sh";
  AppHarness h;
  // The link puts the pinned CLI into the private home before the app starts and has to look for
  // it.
  std::filesystem::create_directories(h.home() + "/.local/bin");
  std::filesystem::create_symlink(codex, h.home() + "/.local/bin/codex");
  const std::string marker = h.work_dir() + "/MARKER";
  ModelStandin standin(h.root(), h.home(), "touch " + marker, h.root() + "/standin.log");
  ASSERT_NE(standin.port(), 0) << standin.errors();
  std::filesystem::create_directories(h.codex_dir());
  // The env_key entry holds the name of a variable, not a key, so STANDIN_KEY has to be in the
  // environment before the app starts.
  write_text(h.codex_dir() + "/config.toml",
             "model = \"m\"\nmodel_provider = \"standin\"\n\n[model_providers.standin]\nname = \"standin\"\n"
             "base_url = \"http://127.0.0.1:" + std::to_string(standin.port()) +
                 "/v1\"\nwire_api = \"responses\"\nenv_key = \"STANDIN_KEY\"\n");
  h.set_env("STANDIN_KEY", "dummy");
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const auto app_said = [&] { return "\napp: " + slurp(h.root() + "/app.err") + "\nstand-in: " + slurp(h.root() + "/standin.log"); };

  for (const std::string decision : {"allow", "deny"}) {
    SCOPED_TRACE(decision);
    // Both passes share one app and one work folder. Without this, the marker from "allow" would
    // still be there and fail the "deny" pass.
    std::filesystem::remove(marker);
    // Each pass opens a new chat, so the second decision starts from a thread without the first
    // one's history.
    const Json opened = h.ipc().call(
        "chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr}, {"agent", "codex"}});
    ASSERT_TRUE(opened.value("ok", false)) << opened.dump() << app_said();
    const uint32_t id = opened["result"]["id"];
    const std::string sid = opened["result"]["sid"];
    EXPECT_FALSE(sid.empty());
    EXPECT_EQ(opened["result"]["agent"], "codex");

    const Json sent = h.ipc().call("chat_send", {{"sessionId", sid}, {"text", "run the step"}, {"images", Json::array()},
                                                 {"files", Json::array()}});
    ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
    const std::optional<Json> session = wait_pending(h, sid, 90000);
    ASSERT_TRUE(session.has_value()) << "no held approval" << app_said();
    EXPECT_EQ(session->at("chat"), id);
    const Json& pending = session->at("pending")[0];
    EXPECT_EQ(pending["tool"], "Bash");
    // The summary shown to the user must name the command itself, here the touch that creates the
    // marker.
    EXPECT_NE(pending["summary"].get<std::string>().find("touch"), std::string::npos) << pending.dump();
    EXPECT_TRUE(pending["risks"].is_array());
    const uint64_t req = pending["reqId"];
    // Nothing may have run while the approval is held.
    EXPECT_FALSE(std::filesystem::exists(marker));

    EXPECT_TRUE(h.ipc().call("decide", {{"reqId", req}, {"decision", decision}}).value("ok", false));
    // The turn has to end before the marker is checked: right after the decision, a missing file
    // could just mean that the command had not run yet.
    ASSERT_TRUE(wait_idle(h, id, 90000)) << app_said();
    EXPECT_EQ(std::filesystem::exists(marker), decision == "allow");
    bool answered = false;
    // The event list covers the app's whole run, so filtering by session id keeps the first pass's
    // events from satisfying the second.
    for (const Json& e : h.events()) answered = answered || (e["event"] == "chat://changed" && e["payload"]["sid"] == sid);
    EXPECT_TRUE(answered);
    // A late "allow" is tried after both decisions; after "deny" it must not revive the request.
    const Json late = h.ipc().call("decide", {{"reqId", req}, {"decision", "allow"}});
    EXPECT_EQ(late.value("error", ""), "이미 끝난 요청이에요(터미널에서 처리됐거나 시간이 지났어요)");
    // Closing here ends this pass's chat before the next one opens.
    EXPECT_TRUE(h.ipc().call("chat_close", {{"sessionId", sid}}).value("ok", false));
  }
}

}  // namespace
}  // namespace velmora
