// In-app chats with the real Claude Code CLI against the model stand-in on
// loopback: the app starts it in stream-JSON mode, turns with text and images
// reach the model, the answer streams back as chat events, its permission
// request waits in the gate, queued turns run in order, an interrupt records
// no error and closing ends the process without a zombie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/app_harness.h"
#include "support/process.h"
#include "support/model_standin.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char kPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

std::optional<Json> chat_now(AppHarness& h, uint32_t id) {
  const Json r = h.ipc().call("chat_list");
  if (!r.value("ok", false)) return std::nullopt;
  for (const Json& c : r["result"]) {
    if (c["id"] == id) return c;
  }
  return std::nullopt;
}

// Polls the chat until `pred` holds; the last record seen.
template <typename Pred>
std::optional<Json> wait_chat(AppHarness& h, uint32_t id, int timeout_ms, Pred pred) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (std::optional<Json> c = chat_now(h, id); c && pred(*c)) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

Json send(AppHarness& h, const std::string& sid, const std::string& text, Json images = Json::array()) {
  return h.ipc().call("chat_send", {{"sessionId", sid}, {"text", text}, {"images", images}, {"files", Json::array()}});
}

// The (busy, queued) states the UI was shown for one chat, repeats merged.
std::vector<std::pair<bool, int>> shown_states(AppHarness& h, uint32_t id) {
  std::vector<std::pair<bool, int>> out;
  for (const Json& e : h.events()) {
    if (e["event"] != "chat://list") continue;
    for (const Json& c : e["payload"]) {
      if (c["id"] != id) continue;
      const std::pair<bool, int> s{c["busy"].get<bool>(), c["queued"].get<int>()};
      if (out.empty() || out.back() != s) out.push_back(s);
    }
  }
  return out;
}

bool contains_in_order(const std::vector<std::pair<bool, int>>& seen, const std::vector<std::pair<bool, int>>& want) {
  std::size_t i = 0;
  for (const auto& s : seen) {
    if (i < want.size() && s == want[i]) ++i;
  }
  return i == want.size();
}

TEST(ClaudeChatEndToEnd, TurnsPermissionsQueueInterruptAndClose) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: run scripts/peers.sh";
  AppHarness h;
  const RunOutcome install = h.cli({"--install-hooks"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  std::filesystem::create_directories(h.home() + "/.local/bin");
  std::filesystem::create_symlink(claude, h.home() + "/.local/bin/claude");

  const std::string marker = h.work_dir() + "/MARKER";
  const std::string bodies = h.root() + "/bodies.jsonl";
  ModelStandin standin(h.root(), h.home(), "touch " + marker, h.root() + "/standin.log",
                       {{"STANDIN_BODIES", bodies}, {"STANDIN_SLOW_SECS", "40"}});
  ASSERT_NE(standin.port(), 0) << standin.errors();
  h.set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(standin.port()));
  h.set_env("ANTHROPIC_API_KEY", "sk-test-dummy");
  h.set_env("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  h.set_env("DISABLE_AUTOUPDATER", "1");
  h.set_env("DISABLE_TELEMETRY", "1");
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const auto app_said = [&] { return "\napp: " + slurp(h.root() + "/app.err"); };

  // Opening: the fixed arguments, a new session id and the attachment folder.
  const Json opened = h.ipc().call(
      "chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr}, {"agent", nullptr}});
  ASSERT_TRUE(opened.value("ok", false)) << opened.dump() << app_said();
  const Json chat = opened["result"];
  const uint32_t id = chat["id"];
  const std::string sid = chat["sid"];
  const pid_t pid = chat["pid"].get<pid_t>();
  EXPECT_EQ(chat["agent"], "claude");
  EXPECT_EQ(chat["account"], "기본");
  EXPECT_EQ(chat["busy"], false);
  EXPECT_EQ(chat["queued"], 0);
  EXPECT_EQ(chat["started"], chat["lastEvent"]);
  const std::string attach = h.data_dir() + "/attachments/chat-" + sid;
  const std::vector<std::string> want = {"-p", "--input-format", "stream-json", "--output-format", "stream-json",
                                         "--verbose", "--session-id", sid, "--add-dir", attach};
  const std::vector<std::string> argv = process_argv(pid, want.size() + 1);
  ASSERT_GT(argv.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(argv.end() - static_cast<std::ptrdiff_t>(want.size()), argv.end()), want);
  EXPECT_TRUE(std::filesystem::is_directory(attach));

  // A turn with text and a PNG: the model sees the image, asks for a tool,
  // and the request waits in the gate on the chat's session.
  const Json sent = send(h, sid, "run the step", Json::array({{{"data", kPng}, {"mediaType", "image/png"}, {"path", nullptr}}}));
  ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
  std::optional<uint64_t> req;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  while (!req && Clock::now() < deadline) {
    const Json state = h.ipc().call("get_state");
    for (const Json& a : state["result"]["adventurers"]) {
      if (a["id"] == sid && a["status"] == "awaiting" && !a["pending"].empty()) {
        EXPECT_EQ(a["chat"], id);
        req = a["pending"][0]["reqId"].get<uint64_t>();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(req.has_value()) << "no held request" << app_said() << slurp(h.root() + "/standin.log");
  EXPECT_FALSE(std::filesystem::exists(marker));
  bool saw_image = false;
  {
    std::ifstream in(bodies);
    std::string line;
    while (std::getline(in, line)) {
      const Json body = Json::parse(line, nullptr, false);
      for (const Json& m : body.value("messages", Json::array())) {
        if (!m["content"].is_array()) continue;
        for (const Json& block : m["content"]) {
          if (block.value("type", "") == "image" && block["source"].value("media_type", "") == "image/png" &&
              block["source"].value("data", "") == kPng) {
            saw_image = true;
          }
        }
      }
    }
  }
  EXPECT_TRUE(saw_image) << "the PNG did not reach the model as an image block";
  EXPECT_TRUE(h.ipc().call("decide", {{"reqId", *req}, {"decision", "allow"}}).value("ok", false));
  ASSERT_TRUE(wait_chat(h, id, 90000, [](const Json& c) { return c["busy"] == false; })) << app_said();
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the allowed command did not run";
  bool changed = false, tool_shown = false;
  for (const Json& e : h.events()) {
    changed = changed || (e["event"] == "chat://changed" && e["payload"]["sid"] == sid && e["payload"]["id"] == id);
    if (e["event"] == "chat://list") {
      for (const Json& c : e["payload"]) tool_shown = tool_shown || (c["id"] == id && c["activity"] == "Bash");
    }
  }
  EXPECT_TRUE(changed);
  EXPECT_TRUE(tool_shown) << "the tool in use never showed as the chat's activity";
  EXPECT_TRUE(chat_now(h, id)->at("error").is_null());

  // Two turns back to back: counted 1, 2, started one after the other. The
  // first answer is held a moment so the second surely finds it running.
  ASSERT_TRUE(send(h, sid, "NOTOOL PAUSE one").value("ok", false));
  ASSERT_TRUE(send(h, sid, "NOTOOL two").value("ok", false));
  ASSERT_TRUE(wait_chat(h, id, 90000, [](const Json& c) { return c["busy"] == false && c["queued"] == 0; }))
      << app_said();
  const auto states = shown_states(h, id);
  EXPECT_TRUE(contains_in_order(states, {{true, 1}, {true, 2}, {true, 1}, {true, 0}, {false, 0}}))
      << Json(states).dump();

  // An interrupt during a slow answer ends the turn without an error.
  ASSERT_TRUE(send(h, sid, "SLOW please").value("ok", false));
  ASSERT_TRUE(wait_chat(h, id, 60000, [](const Json& c) { return c["busy"] == true && c["queued"] == 0; }));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const Json interrupted = h.ipc().call("chat_interrupt", {{"sessionId", sid}});
  EXPECT_TRUE(interrupted.value("ok", false)) << interrupted.dump();
  EXPECT_TRUE(interrupted["result"].is_null());
  const std::optional<Json> after = wait_chat(h, id, 30000, [](const Json& c) { return c["busy"] == false; });
  ASSERT_TRUE(after.has_value()) << "the interrupted turn did not end";
  EXPECT_TRUE(after->at("error").is_null()) << after->dump();

  // Closing: answered at once, the process ends within about three seconds and is reaped.
  const auto closed_at = Clock::now();
  const Json closed = h.ipc().call("chat_close", {{"sessionId", sid}});
  EXPECT_TRUE(closed.value("ok", false)) << closed.dump();
  const std::optional<Json> ended = wait_chat(h, id, 6000, [](const Json& c) { return !c["exited"].is_null(); });
  ASSERT_TRUE(ended.has_value()) << "the chat did not end";
  EXPECT_LT(Clock::now() - closed_at, std::chrono::milliseconds(4500));
  EXPECT_TRUE(ended->at("error").is_null()) << ended->dump();
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string stat_line;
  std::getline(stat, stat_line);
  EXPECT_TRUE(stat_line.empty() || stat_line.find(") Z ") == std::string::npos) << "zombie: " << stat_line;
  EXPECT_EQ(h.ipc().call("chat_send", {{"sessionId", sid}, {"text", "x"}, {"images", Json::array()}, {"files", Json::array()}})["error"],
            "대화창에서 연 세션이 아니에요");
}

}  // namespace
}  // namespace velmora
