// What the app starts holds nothing of the app's and does not outlive it:
// every kind of child (chats of both agents, terminals, git, xdg-open, the
// terminal launcher) holds its three streams only; the real Claude Code's
// tool ends with a closed chat, quit_app and SIGTERM; and an app stopped by
// SIGTERM or kill -9 mid-tool restarts at once on its hook port and answers
// a held request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/model_standin.h"
#include "util/fs.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void executable(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

bool wait_for(const std::function<bool()>& pred, int timeout_ms) {
  const auto deadline = Clock::now() + milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(milliseconds(25));
  }
  return pred();
}

// Alive: present and not a zombie.
bool alive(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Descriptor number to what it points at ("socket:[123]", "pipe:[4]", a path).
std::map<int, std::string> fds_of(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code lec;
    const fs::path target = fs::read_symlink(e.path(), lec);
    if (!lec) out[std::stoi(e.path().filename().string())] = target.string();
  }
  return out;
}

std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  for (const auto& [n, target] : fds_of(pid)) {
    if (target.rfind("socket:", 0) == 0) out.insert(target);
  }
  return out;
}

std::string environ_value(pid_t pid, const std::string& name) {
  const std::string env = slurp("/proc/" + std::to_string(pid) + "/environ");
  const std::string key = name + "=";
  std::size_t i = 0;
  while (i < env.size()) {
    std::size_t end = env.find('\0', i);
    if (end == std::string::npos) end = env.size();
    if (env.compare(i, key.size(), key) == 0) return env.substr(i + key.size(), end - i - key.size());
    i = end + 1;
  }
  return {};
}

// Live processes whose starting environment carries the tree mark `mark`.
std::vector<pid_t> marked(const std::string& mark) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (alive(pid) && environ_value(pid, "VELMORA_TREE") == mark) out.push_back(pid);
  }
  return out;
}

std::vector<std::string> argv_of(pid_t pid) {
  const std::string raw = slurp("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t end = raw.find('\0', i);
    out.push_back(raw.substr(i, end == std::string::npos ? std::string::npos : end - i));
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return out;
}

pid_t pid_in(const std::string& path, int timeout_ms = 10000) {
  pid_t pid = -1;
  wait_for(
      [&] {
        const std::string text = slurp(path);
        if (text.empty() || text.back() != '\n') return false;
        pid = static_cast<pid_t>(std::stol(text));
        return true;
      },
      timeout_ms);
  return pid;
}

void kill_all(const std::vector<pid_t>& pids) {
  for (const pid_t p : pids) ::kill(p, SIGKILL);
}

bool health_within(uint16_t port, int timeout_ms) {
  return wait_for(
      [&] {
        const Result<HttpResponse> r = local_get(port, "/health", 500);
        return r.ok() && r->status == 200 && r->body == "velmora ok";
      },
      timeout_ms);
}

// Each probe records its pid and then is a sleep holding exactly what it
// was given; once "done" exists it fails at once instead.
constexpr const char kProbe[] =
    "[ -e \"$PROBE_OUT/done\" ] && exit 1\n"
    "echo $$ > \"$PROBE_OUT/$(basename \"$0\")\"\n"
    "exec sleep 300\n";

TEST(ChildrenEndToEnd, EveryKindOfChildHoldsOnlyItsOwnStreamsAndTheLaunchedTerminalOutlivesTheApp) {
  AppHarness h;
  const std::string bin = h.root() + "/bin", probes = h.root() + "/probes";
  fs::create_directories(bin);
  fs::create_directories(probes);
  // The login shell of the PATH repair hands the test's PATH on, so the
  // probes stay first.
  executable(bin + "/fake-login-shell", "printf '__SV__%s__SV__' \"$PATH\"\n");
  for (const char* name : {"claude", "codex", "git", "xdg-open", "x-terminal-emulator"}) executable(bin + "/" + name, kProbe);
  h.set_env("PATH", bin + ":/usr/bin:/bin");
  h.set_env("SHELL", bin + "/fake-login-shell");
  h.set_env("PROBE_OUT", probes);
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const pid_t app = h.pid();
  // The test socket answers before the UI bridge listens: waited for.
  ASSERT_TRUE(wait_for([&] { return sockets_of(app).size() >= 3u; }, 5000))
      << "hook server, UI bridge and test socket at least";

  std::map<std::string, pid_t> kinds;
  const Json chat = h.ipc().call(
      "chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr}, {"agent", nullptr}});
  ASSERT_TRUE(chat.value("ok", false)) << chat.dump();
  kinds["Claude chat"] = chat["result"]["pid"].get<pid_t>();
  const std::string sid = chat["result"]["sid"];

  // The Codex chat waits for its handshake meanwhile; no empty id finds it.
  auto codex = std::async(std::launch::async, [&] {
    IpcClient own(h.socket_path());
    return own.call("chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr},
                                  {"agent", "codex"}});
  });
  kinds["Codex chat"] = pid_in(probes + "/codex");
  ASSERT_GT(kinds["Codex chat"], 0);
  const Json no_files = Json::array();
  EXPECT_EQ(h.ipc().call("chat_close", {{"sessionId", ""}})["error"], "열려 있는 대화창이 아니에요");
  EXPECT_EQ(h.ipc().call("chat_interrupt", {{"sessionId", ""}})["error"], "대화창에서 연 세션이 아니에요");
  EXPECT_EQ(h.ipc().call("chat_send", {{"sessionId", ""}, {"text", "x"}, {"images", no_files}, {"files", no_files}})["error"],
            "대화창에서 연 세션이 아니에요");
  EXPECT_TRUE(alive(kinds["Codex chat"])) << "an empty session id reached the starting Codex chat";

  const Json term = h.ipc().call(
      "term_open", {{"cwd", h.work_dir()}, {"kind", "claude"}, {"resume", nullptr}, {"cols", 80}, {"rows", 24}, {"account", nullptr}});
  ASSERT_TRUE(term.value("ok", false)) << term.dump();
  kinds["terminal"] = term["result"]["pid"].get<pid_t>();

  // git runs for the changes view of the chat's session.
  auto changes = std::async(std::launch::async, [&] {
    IpcClient own(h.socket_path());
    return own.call("get_changes", {{"sessionId", sid}});
  });
  kinds["git"] = pid_in(probes + "/git");

  ASSERT_TRUE(h.ipc().call("open_url", {{"url", "https://github.com/velmora"}}).value("ok", false));
  kinds["xdg-open"] = pid_in(probes + "/xdg-open");
  const Json launched = h.ipc().call("start_session", {{"dir", h.work_dir()}});
  ASSERT_TRUE(launched.value("ok", false)) << launched.dump();
  kinds["terminal launcher"] = pid_in(probes + "/x-terminal-emulator");

  const std::set<std::string> app_sockets = sockets_of(app);
  for (const auto& [kind, pid] : kinds) {
    ASSERT_GT(pid, 0) << kind;
    // Past an exec a probe is `sleep`, which opens nothing itself.
    ASSERT_TRUE(wait_for([&] { const auto a = argv_of(pid); return !a.empty() && a[0] == "sleep"; }, 5000)) << kind;
    const std::map<int, std::string> fds = fds_of(pid);
    std::vector<int> numbers;
    for (const auto& [n, target] : fds) {
      numbers.push_back(n);
      EXPECT_TRUE(target.rfind("socket:", 0) != 0) << kind << " holds a socket on " << n << ": " << target
                                                    << (app_sockets.count(target) ? " (the app's)" : "");
    }
    EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2})) << kind;
  }

  // Let the waiting commands end: the probes now fail, the sleeping ones go.
  write_text(probes + "/done", "");
  ::kill(kinds["git"], SIGKILL);
  ::kill(kinds["Codex chat"], SIGKILL);
  EXPECT_EQ(codex.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(changes.wait_for(std::chrono::seconds(60)), std::future_status::ready);

  // Quitting ends the chat and the terminal; the window start_session opened
  // and xdg-open's are the user's and stay, and hold no port of the app's,
  // so a restarted app binds its hook port at once.
  (void)h.ipc().call("quit_app");
  ASSERT_TRUE(h.wait_exit(8000).has_value()) << "quit_app did not end the app";
  EXPECT_TRUE(wait_for([&] { return !alive(kinds["Claude chat"]) && !alive(kinds["terminal"]); }, 2000));
  EXPECT_TRUE(alive(kinds["terminal launcher"])) << "the launched terminal was ended with the app";
  EXPECT_TRUE(alive(kinds["xdg-open"]));
  const auto restarted = Clock::now();
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  EXPECT_TRUE(health_within(h.port(), 2000)) << "the restarted app's hook port did not answer";
  EXPECT_LT(Clock::now() - restarted, std::chrono::seconds(5));
  kill_all({kinds["terminal launcher"], kinds["xdg-open"]});
}

// The app with the real Claude Code pointed at the model stand-in, whose
// tool is `sleep 300`.
class RealClaudeChat : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string claude = peer_binary("claude");
    ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: run scripts/peers.sh";
    const RunOutcome install = h.cli({"--install-hooks"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    fs::create_directories(h.home() + "/.local/bin");
    fs::create_symlink(claude, h.home() + "/.local/bin/claude");
    standin = std::make_unique<ModelStandin>(h.root(), h.home(), "sleep 300", h.root() + "/standin.log");
    ASSERT_NE(standin->port(), 0) << standin->errors();
    h.set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(standin->port()));
    h.set_env("ANTHROPIC_API_KEY", "sk-test-dummy");
    h.set_env("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
    h.set_env("DISABLE_AUTOUPDATER", "1");
    h.set_env("DISABLE_TELEMETRY", "1");
    ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  }
  void TearDown() override {
    if (!mark.empty()) kill_all(marked(mark));  // whatever a failed test left
  }

  std::string app_said() const { return "\napp: " + slurp(h.root() + "/app.err") + slurp(h.root() + "/standin.log"); }

  // Opens a chat, lets its `sleep 300` tool through the gate and waits until
  // it runs; the chat's session id, its agent's pid and the sleep's pid.
  void start_the_tool() {
    const Json opened = h.ipc().call(
        "chat_open", {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", nullptr}, {"fork", nullptr}, {"agent", nullptr}});
    ASSERT_TRUE(opened.value("ok", false)) << opened.dump() << app_said();
    sid = opened["result"]["sid"];
    agent = opened["result"]["pid"].get<pid_t>();
    ASSERT_TRUE(wait_for([&] { return !environ_value(agent, "VELMORA_TREE").empty(); }, 5000));
    mark = environ_value(agent, "VELMORA_TREE");
    const Json sent = h.ipc().call("chat_send", {{"sessionId", sid}, {"text", "run the step"}, {"images", Json::array()},
                                                {"files", Json::array()}});
    ASSERT_TRUE(sent.value("ok", false)) << sent.dump();
    // Claude Code may count `sleep` as harmless and run it unasked; when it
    // asks, the gate holds the request and the test allows it.
    ASSERT_TRUE(wait_for(
        [&] {
          const Json state = h.ipc().call("get_state");
          for (const Json& a : state["result"]["adventurers"]) {
            if (a["id"] != sid || a["pending"].empty()) continue;
            (void)h.ipc().call("decide", {{"reqId", a["pending"][0]["reqId"]}, {"decision", "allow"}});
          }
          for (const pid_t p : marked(mark)) {
            const std::vector<std::string> a = argv_of(p);
            if (a.size() == 2 && a[0] == "sleep" && a[1] == "300") sleep_pid = p;
          }
          return sleep_pid > 0;
        },
        90000))
        << "the tool never ran" << app_said();
  }

  AppHarness h;
  std::unique_ptr<ModelStandin> standin;
  std::string sid, mark;
  pid_t agent = -1, sleep_pid = -1;
};

class EndingAChat : public RealClaudeChat, public ::testing::WithParamInterface<const char*> {};

// Claude Code starts its tool in a process group of its own: only the end
// of the whole tree reaches it.
TEST_P(EndingAChat, LeavesNoSleepBehind) {
  ASSERT_NO_FATAL_FAILURE(start_the_tool());
  const std::set<std::string> app_sockets = sockets_of(h.pid());
  for (const std::string& s : sockets_of(sleep_pid)) {
    EXPECT_EQ(app_sockets.count(s), 0u) << "the tool holds the app's " << s;
  }
  const std::string how = GetParam();
  if (how == "chat_close") {
    const Json closed = h.ipc().call("chat_close", {{"sessionId", sid}});
    ASSERT_TRUE(closed.value("ok", false)) << closed.dump();
  } else if (how == "quit_app") {
    (void)h.ipc().call("quit_app");
    ASSERT_TRUE(h.wait_exit(8000).has_value()) << "quit_app did not end the app";
  } else {
    ASSERT_EQ(::kill(h.pid(), SIGTERM), 0);
    ASSERT_TRUE(h.wait_exit(8000).has_value()) << "SIGTERM did not end the app";
  }
  EXPECT_TRUE(wait_for([&] { return marked(mark).empty(); }, 5000))
      << how << " left " << marked(mark).size() << " of the chat's processes, the sleep "
      << (alive(sleep_pid) ? "among them" : "not");
  EXPECT_FALSE(alive(agent));
}

INSTANTIATE_TEST_SUITE_P(ThreeWays, EndingAChat, ::testing::Values("chat_close", "quit_app", "SIGTERM"),
                         [](const auto& info) { return std::string(info.param) == "SIGTERM" ? "sigterm" : info.param; });

class RestartMidTool : public RealClaudeChat, public ::testing::WithParamInterface<int> {};

// Stopped while a chat runs its tool, the app comes back on its hook port at
// once (no orphan holds it, none keeps it waiting) and answers a held request.
TEST_P(RestartMidTool, HealthAnswersAtOnceAndAHeldRequestIsAnswered) {
  ASSERT_NO_FATAL_FAILURE(start_the_tool());
  const int sig = GetParam();
  ASSERT_EQ(::kill(h.pid(), sig), 0);
  ASSERT_TRUE(h.wait_exit(8000).has_value());
  if (sig == SIGKILL) {
    EXPECT_TRUE(alive(sleep_pid)) << "nothing can end the tool at kill -9; it should still run";
  }
  const auto restarted = Clock::now();
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  EXPECT_TRUE(health_within(h.port(), 2000)) << "no /health within 2 s of the restart";
  EXPECT_LT(Clock::now() - restarted, std::chrono::seconds(4));

  const Json cfg = Json::parse(slurp(h.data_dir() + "/config.json"), nullptr, false);
  const std::string url = "http://127.0.0.1:" + std::to_string(h.port()) + "/tessark/claude/" + cfg.value("token", "");
  const std::string event =
      R"({"hook_event_name":"PermissionRequest","session_id":"s-after","cwd":"/work/proj","tool_name":"Bash",)"
      R"("tool_input":{"command":"make"}})";
  auto hook = std::async(std::launch::async, [&] { return h.cli({"--hook-sig", "@config", "--hook-url", url}, event); });
  std::optional<uint64_t> req;
  ASSERT_TRUE(wait_for(
      [&] {
        const Json state = h.ipc().call("get_state");
        for (const Json& a : state["result"]["adventurers"]) {
          if (a["id"] == "s-after" && !a["pending"].empty()) req = a["pending"][0]["reqId"].get<uint64_t>();
        }
        return req.has_value();
      },
      15000))
      << slurp(h.root() + "/app.err");
  ASSERT_TRUE(h.ipc().call("decide", {{"reqId", *req}, {"decision", "allow"}}).value("ok", false));
  const RunOutcome answered = hook.get();
  EXPECT_EQ(answered.code, 0) << answered.err;
  EXPECT_NE(answered.out.find(R"("behavior":"allow")"), std::string::npos) << answered.out;
}

INSTANTIATE_TEST_SUITE_P(TwoStops, RestartMidTool, ::testing::Values(SIGTERM, SIGKILL),
                         [](const auto& info) { return info.param == SIGTERM ? "sigterm" : "kill9"; });

}  // namespace
}  // namespace velmora
