// The workshop in the running app, with the real `claude` of .peers/ and the
// two stdio MCP servers of tests/support: servers saved for a session's
// folder are listed with their values masked, the check of the one that
// answers says connected, the check of the silent one says it failed well
// within the check's limit and leaves no server running, and a sub-agent
// saved and deleted through the commands lands in and leaves that folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "util/fs.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// A Claude Code session working in `cwd`, as its SessionStart hook reports it.
bool start_session(AppHarness& h, const std::string& sid, const std::string& cwd) {
  // The cwd reported here is what makes the folder known to the app: get_workshop is later
  // expected to list it under projects.
  const std::string body = Json{{"hook_event_name", "SessionStart"}, {"session_id", sid}, {"cwd", cwd}}.dump();
  // The first post whose Result is ok ends the loop. Failed ones are retried after 50 ms, so the
  // pauses alone add up to 5 s before the helper gives up with false.
  for (int i = 0; i < 100; ++i) {
    const Result<HttpResponse> r =
        local_post(h.port(), "/tessark/claude/" + h.hook_token(), {{"content-type", "application/json"}}, body, 5000);
    if (r.ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Signal 0 only asks whether the process exists. A zombie still passes that test, so the state
// letter in its stat file is looked at too: "812 (python3) Z" holds ") Z" and counts as dead. The
// pid > 0 guard matters because kill(0, 0) addresses the caller's own process group and would
// succeed.
bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0 && read_file("/proc/" + std::to_string(pid) + "/stat").bytes.find(") Z") == std::string::npos; }

TEST(WorkshopApp, McpServersOfASessionFolderAreListedMaskedAndChecked) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: run scripts/peers.sh";
  AppHarness h;
  std::filesystem::create_directories(h.home() + "/.local/bin");
  // The link gives the temporary home its own CLI before the app starts; the listing's cli flag is
  // expected to be true further down.
  std::filesystem::create_symlink(claude, h.home() + "/.local/bin/claude");
  const std::string project = h.work_dir() + "/shop";
  std::filesystem::create_directories(project);
  // Set before start(), so the app runs with these values from the beginning. The base URL points
  // at loopback and the key is a dummy, which keeps the CLI off the real API.
  h.use_env({{"ANTHROPIC_BASE_URL", "http://127.0.0.1:9"},
             {"ANTHROPIC_API_KEY", "sk-test-dummy"},
             {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
             {"DISABLE_AUTOUPDATER", "1"},
             {"DISABLE_TELEMETRY", "1"},
             // Claude Code's own wait for a server's first answer, so the silent one fails in seconds.
             {"MCP_TIMEOUT", "3000"}});
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(start_session(h, "shop-1", project));

  const std::string servers = std::string(VELMORA_SOURCE_DIR) + "/tests/support/mcp_servers.py";
  const std::string silent_pid = h.root() + "/silent.pid";
  // The token value doubles as a search needle: neither the listing nor the check's answer may
  // contain it.
  const Json tiny = {{"command", "python3"}, {"args", {servers, "answer"}}, {"env", {{"TINY_TOKEN", "sk-tiny-secret"}}}};
  const Json silent = {{"command", "python3"}, {"args", {servers, "silent", silent_pid}}};
  // The save order matters below, where the first listed server is expected to be "tiny".
  for (const auto& [name, config] : {std::pair{"tiny", tiny}, std::pair{"silent", silent}}) {
    const Json r = h.ipc().call("mcp_save", {{"scope", "local"}, {"root", project}, {"name", name}, {"config", config}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }

  const Json listing = h.ipc().call("get_workshop");
  ASSERT_TRUE(listing.value("ok", false)) << listing.dump();
  EXPECT_EQ(listing["result"]["userDir"], h.claude_dir());
  EXPECT_EQ(listing["result"]["projects"], Json::array({project}));
  EXPECT_TRUE(listing["result"]["cli"].get<bool>());
  ASSERT_EQ(listing["result"]["mcp"].size(), 2u) << listing.dump();
  const Json& listed = listing["result"]["mcp"][0];
  EXPECT_EQ(listed["scope"], "local");
  EXPECT_EQ(listed["root"], project);
  EXPECT_EQ(listed["name"], "tiny");
  // The 14-character value comes back as eight bullets, so the mask does not give away its length.
  EXPECT_EQ(listed["env"], Json::array({Json::array({"TINY_TOKEN", "••••••••"})}));
  // The whole answer is searched, not just env, so a copy of the value in another field fails as
  // well.
  EXPECT_EQ(listing.dump().find("sk-tiny-secret"), std::string::npos);

  const Json connected = h.ipc().call("mcp_check", {{"root", project}, {"name", "tiny"}});
  ASSERT_TRUE(connected.value("ok", false)) << connected.dump();
  EXPECT_NE(connected["result"].get<std::string>().find("Connected"), std::string::npos) << connected.dump();
  EXPECT_EQ(connected.dump().find("sk-tiny-secret"), std::string::npos) << "claude prints values redacted";

  const auto began = Clock::now();
  const Json failed = h.ipc().call("mcp_check", {{"root", project}, {"name", "silent"}});
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count();
  // A server that cannot be reached is still a successful command: ok is true and the bad news is
  // in the result text.
  ASSERT_TRUE(failed.value("ok", false)) << failed.dump();
  EXPECT_NE(failed["result"].get<std::string>().find("Failed to connect"), std::string::npos) << failed.dump();
  EXPECT_LT(took, 45) << "within the check's own limit";
  // The pid comes from the file whose path was passed to the silent server. atoi gives 0 for text
  // without a number, which the next assertion catches before the pid is used.
  const pid_t pid = static_cast<pid_t>(std::atoi(read_file(silent_pid).bytes.c_str()));
  ASSERT_GT(pid, 0) << "the silent server never ran";
  // The process gets up to 100 waits of 20 ms, about 2 s, to disappear after the check has
  // answered.
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(alive(pid)) << "the silent server outlived its check";

  const Json removed = h.ipc().call("mcp_remove", {{"scope", "local"}, {"root", project}, {"name", "silent"}});
  ASSERT_TRUE(removed.value("ok", false)) << removed.dump();
  EXPECT_EQ(h.ipc().call("get_workshop")["result"]["mcp"].size(), 1u);
}

TEST(WorkshopApp, ASubAgentSavedAndDeletedThroughTheCommands) {
  AppHarness h;
  const std::string project = h.work_dir() + "/shop";
  std::filesystem::create_directories(project);
  ASSERT_TRUE(h.start());
  ASSERT_TRUE(start_session(h, "shop-2", project));
  // An empty path together with a null oldPath describes a new agent; the same definition is
  // reused below for the duplicate and the malformed save.
  const Json def = {{"scope", "project"}, {"root", project},        {"path", ""},
                    {"name", "reviewer"}, {"description", "Reviews"}, {"tools", "Read"},
                    {"model", ""},        {"color", ""},              {"body", "Review it."}};
  const Json saved = h.ipc().call("save_agent", {{"def", def}, {"oldPath", nullptr}});
  ASSERT_TRUE(saved.value("ok", false)) << saved.dump();
  // The file name is derived from the agent's name: "reviewer" becomes reviewer.md under the
  // project's .claude/agents.
  const std::string path = project + "/.claude/agents/reviewer.md";
  EXPECT_EQ(saved["result"], path);
  const Json listing = h.ipc().call("get_workshop");
  ASSERT_EQ(listing["result"]["agents"].size(), 1u) << listing.dump();
  EXPECT_EQ(listing["result"]["agents"][0]["body"], "Review it.");

  // The file now exists, so saving the same new agent again is answered with a conflict.
  const Json again = h.ipc().call("save_agent", {{"def", def}, {"oldPath", nullptr}});
  EXPECT_EQ(again.value("kind", ""), "conflict") << again.dump();
  Json bad = def;
  // Only the type of tools changes, from string to number, so the "invalid" answer can be traced
  // to that one field.
  bad["tools"] = 3;
  EXPECT_EQ(h.ipc().call("save_agent", {{"def", bad}, {"oldPath", nullptr}}).value("kind", ""), "invalid");

  const Json deleted = h.ipc().call("delete_agent", {{"path", path}});
  ASSERT_TRUE(deleted.value("ok", false)) << deleted.dump();
  EXPECT_TRUE(deleted["result"].is_null());
  EXPECT_FALSE(std::filesystem::exists(path));
  // A path outside the agent folders is refused with this exact message, which tells the user that
  // the file cannot be deleted.
  EXPECT_EQ(h.ipc().call("delete_agent", {{"path", "/etc/passwd"}}).value("error", ""), "지울 수 없는 파일이에요");
}

}  // namespace
}  // namespace velmora
