// The app's own terminals driven from outside: the headless app's test
// socket opens, types into, resizes and ends them, and its event log shows
// the "term://list" and "term://data" events the UI gets. The login shell is
// a stand-in that runs whatever the test put in $HOME/term-cmd, so each test
// decides what its terminals do.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "support/app_harness.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "util/base64.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

bool wait_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  const auto until = std::chrono::steady_clock::now() + milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return done();
}

class TerminalApp : public ::testing::Test {
 protected:
  void SetUp() override {
    // A terminal's "-l" runs the test's command; PATH repair's probe fails
    // at once and leaves the PATH the test gave.
    shell_ = h_.root() + "/login-shell";
    write_text(shell_,
               "#!/bin/sh\n"
               "if [ \"$#\" = 1 ] && [ \"$1\" = -l ]; then exec /bin/sh -c \"$(cat \"$HOME/term-cmd\")\"; fi\n"
               "exit 1\n");
    ::chmod(shell_.c_str(), 0755);
    h_.set_env("SHELL", shell_);
    run("sleep 60");
  }

  void start() { ASSERT_TRUE(h_.start()); }

  // What the next shell terminal runs.
  void run(const std::string& command) { write_text(h_.home() + "/term-cmd", command); }

  Json open(const std::string& kind = "shell", Json extra = Json::object()) {
    Json args = {{"cwd", h_.work_dir()}, {"kind", kind}, {"cols", 80}, {"rows", 24}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return h_.ipc().call("term_open", args);
  }

  uint32_t open_ok(const std::string& kind = "shell", Json extra = Json::object()) {
    const Json r = open(kind, extra);
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    return r.value("ok", false) ? r["result"]["id"].get<uint32_t>() : 0;
  }

  Json call(const std::string& cmd, const Json& args) { return h_.ipc().call(cmd, args); }

  Json list() { return call("term_list", Json::object())["result"]; }

  Json info(uint32_t id) {
    for (const Json& t : list()) {
      if (t["id"] == id) return t;
    }
    return nullptr;
  }

  bool exited(uint32_t id) {
    const Json t = info(id);
    return t.is_object() && !t["exited"].is_null();
  }

  std::string snapshot(uint32_t id) {
    const Json r = call("term_snapshot", {{"id", id}});
    if (!r["result"].is_string()) return "";
    return base64_decode(r["result"].get<std::string>()).value_or("<bad base64>");
  }

  void write(uint32_t id, const std::string& data) {
    const Json r = call("term_write", {{"id", id}, {"data", data}});
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
  }

  // The payloads of every "term://data" event of one terminal, in order.
  std::vector<std::string> data_events(uint32_t id) {
    std::vector<std::string> out;
    for (const Json& e : h_.events()) {
      if (e["event"] == "term://data" && e["payload"]["id"] == id) out.push_back(e["payload"]["data"].get<std::string>());
    }
    return out;
  }

  std::string streamed(uint32_t id) {
    std::string all;
    for (const std::string& d : data_events(id)) all += base64_decode(d).value_or("<bad base64>");
    return all;
  }

  AppHarness h_;
  std::string shell_;
};

TEST_F(TerminalApp, OutputBeyondAMegabyteKeepsTheLastMegabyteAndStreamsWholeReads) {
  // 1,048,586 bytes without a line feed, so the terminal adds nothing.
  run("printf HEAD012345; head -c 1048566 /dev/zero | tr '\\0' x; printf TAIL012345; sleep 60");
  start();
  const uint32_t id = open_ok();
  const std::string want = std::string(1048566, 'x') + "TAIL012345";
  ASSERT_TRUE(wait_until([&] { return snapshot(id).size() == want.size() && snapshot(id).ends_with("TAIL012345"); }));
  EXPECT_TRUE(snapshot(id) == want) << "the backlog is not the last 1,048,576 bytes";

  ASSERT_TRUE(wait_until([&] { return streamed(id).ends_with("TAIL012345"); }));
  const std::vector<std::string> events = data_events(id);
  EXPECT_EQ(streamed(id), "HEAD012345" + want);
  std::size_t longest = 0;
  for (const std::string& d : events) longest = std::max(longest, d.size());
  // 32,768 bytes read at once are one event of 43,692 Base64 characters,
  // and no event carries more.
  EXPECT_EQ(longest, 43692u);
  EXPECT_LE(events.size(), 1048586u / 1024) << "output went out in tiny events";
}

TEST_F(TerminalApp, SizeIsClampedAtOpenAndOnResize) {
  run("stty size; while read line; do stty size; done");
  start();
  const uint32_t id = open_ok("shell", {{"cols", 0}, {"rows", 0}});
  ASSERT_TRUE(wait_until([&] { return snapshot(id).find("5 20") != std::string::npos; })) << snapshot(id);

  struct Case {
    int cols, rows;
    std::string stty;
  };
  for (const Case& c : {Case{1000, 2, "5 500"}, Case{10, 1000, "300 20"}, Case{600, 2, "5 500"}, Case{120, 40, "40 120"}}) {
    const Json r = call("term_resize", {{"id", id}, {"cols", c.cols}, {"rows", c.rows}});
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    const std::size_t before = snapshot(id).size();
    write(id, "\r");
    EXPECT_TRUE(wait_until([&] { return snapshot(id).find(c.stty, before) != std::string::npos; }))
        << c.cols << "x" << c.rows << ": " << snapshot(id).substr(before);
  }
}

TEST_F(TerminalApp, NineExitsKeepTheNewestEightAndSleptOnesStay) {
  run("read line; exit 3");
  start();
  // Three terminals of sessions that go to sleep: they never count.
  std::vector<uint32_t> slept;
  for (const char* sid : {"s-1", "s-2", "s-3"}) slept.push_back(open_ok("shell", {{"resume", sid}}));
  for (const char* sid : {"s-1", "s-2", "s-3"}) {
    const Json r = call("session_sleep", {{"sessionId", sid}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }
  for (uint32_t id : slept) ASSERT_TRUE(wait_until([&] { return exited(id); })) << id;

  std::vector<uint32_t> plain;
  for (int i = 0; i < 9; ++i) plain.push_back(open_ok());
  for (uint32_t id : plain) {
    write(id, "\r");
    // One at a time, so the exits are in id order.
    ASSERT_TRUE(wait_until([&] { return exited(id) || info(id).is_null(); })) << id;
  }
  const Json l = list();
  std::set<uint32_t> ids;
  for (const Json& t : l) {
    ids.insert(t["id"].get<uint32_t>());
    EXPECT_FALSE(t["exited"].is_null()) << t.dump();
  }
  std::set<uint32_t> want(slept.begin(), slept.end());
  want.insert(plain.begin() + 1, plain.end());
  EXPECT_EQ(ids, want) << l.dump();
  for (const Json& t : l) {
    if (!t["slept"].get<bool>()) {
      EXPECT_EQ(t["code"], 3) << t.dump();
    }
  }
  // The last "term://list" the UI got says the same.
  Json last;
  for (const Json& e : h_.events()) {
    if (e["event"] == "term://list") last = e["payload"];
  }
  EXPECT_EQ(last.size(), 11u) << last.dump();
}

TEST_F(TerminalApp, AGrandchildHoldingTheTerminalKeepsStreamingAfterItsParentExits) {
  // The subshell ignores the hang-up the terminal's end sends its group
  // (set before the fork, so it holds from the child's first moment).
  run("trap '' HUP; (sleep 1; echo LATE-OUTPUT; echo x > \"$HOME/late\"; sleep 1) & echo parent-done");
  start();
  const uint32_t id = open_ok();
  ASSERT_TRUE(wait_until([&] { return exited(id); }));
  EXPECT_EQ(info(id)["code"], 0);
  EXPECT_EQ(streamed(id).find("LATE-OUTPUT"), std::string::npos) << "the late line came before the exit";
  const Json w = call("term_write", {{"id", id}, {"data", "x"}});
  EXPECT_EQ(w.value("error", ""), "이미 끝난 터미널이에요") << w.dump();
  EXPECT_TRUE(wait_until([&] { return std::filesystem::exists(h_.home() + "/late"); })) << "the grandchild did not live on";
  EXPECT_TRUE(wait_until([&] { return streamed(id).find("LATE-OUTPUT") != std::string::npos; })) << streamed(id);
  EXPECT_NE(snapshot(id).find("LATE-OUTPUT"), std::string::npos);
}

TEST_F(TerminalApp, RefusedOpensAndTheLiveLimit) {
  start();
  // A missing folder takes no id; a refused kind takes one.
  Json r = call("term_open", {{"cwd", h_.root() + "/nowhere"}, {"kind", "shell"}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(r.value("error", ""), "폴더를 찾을 수 없어요");
  r = call("term_open", {{"cwd", shell_}, {"kind", "shell"}, {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(r.value("error", ""), "폴더를 찾을 수 없어요");
  r = open("bash");
  EXPECT_EQ(r.value("error", ""), "알 수 없는 터미널 종류예요");
  run("echo \"id=$SORVANE_TERM term=$TERM color=$COLORTERM\"; read line");
  const uint32_t first = open_ok();
  EXPECT_EQ(first, 2u);
  EXPECT_TRUE(wait_until([&] { return snapshot(first).find("id=2 term=xterm-256color color=truecolor") != std::string::npos; }))
      << snapshot(first);
  EXPECT_EQ(info(first)["title"], "login-shell · work");

  for (int i = 0; i < 23; ++i) open_ok();
  r = open();
  EXPECT_EQ(r.value("error", ""), "터미널이 이미 24개 돌고 있어요 — 안 쓰는 것을 닫고 다시 열어 주세요") << r.dump();
  write(first, "\r");
  ASSERT_TRUE(wait_until([&] { return exited(first); }));
  const Json again = open();
  EXPECT_TRUE(again.value("ok", false)) << again.dump();
  // The refused open used no id either.
  EXPECT_EQ(again["result"]["id"], 26);
}

TEST_F(TerminalApp, CommandsOnUnknownAndEndedTerminals) {
  start();
  EXPECT_EQ(call("term_list", Json::object())["result"], Json::array());
  EXPECT_TRUE(call("term_snapshot", {{"id", 7}})["result"].is_null());
  for (const char* cmd : {"term_write", "term_resize", "term_kill"}) {
    const Json r = call(cmd, {{"id", 7}, {"data", "x"}, {"cols", 80}, {"rows", 24}});
    EXPECT_EQ(r.value("error", ""), "터미널을 찾지 못했어요") << cmd;
  }
  const std::size_t lists = [&] {
    std::size_t n = 0;
    for (const Json& e : h_.events()) n += e["event"] == "term://list";
    return n;
  }();
  EXPECT_TRUE(call("term_close", {{"id", 7}})["result"].is_null());
  EXPECT_TRUE(wait_until([&] {
    std::size_t n = 0;
    for (const Json& e : h_.events()) n += e["event"] == "term://list";
    return n == lists + 1;
  })) << "term_close of an unknown id emitted no list";

  run("sleep 60");
  const uint32_t id = open_ok();
  EXPECT_EQ(snapshot(id), "");
  const Json live = info(id);
  EXPECT_TRUE(live["exited"].is_null() && live["code"].is_null()) << live.dump();
  // A hang-up ends it; the entry stays until the watcher records the end.
  EXPECT_TRUE(call("term_kill", {{"id", id}}).value("ok", false));
  ASSERT_TRUE(wait_until([&] { return exited(id); }));
  EXPECT_EQ(info(id)["code"], 128 + SIGHUP);
  const int64_t last_input = info(id)["lastInput"];
  EXPECT_TRUE(call("term_kill", {{"id", id}}).value("ok", false));
  EXPECT_TRUE(call("term_resize", {{"id", id}, {"cols", 90}, {"rows", 30}}).value("ok", false));
  EXPECT_EQ(call("term_write", {{"id", id}, {"data", "ls\r"}}).value("error", ""), "이미 끝난 터미널이에요");
  EXPECT_EQ(info(id)["lastInput"], last_input);

  // Closing a live one hangs it up and drops it at once.
  const uint32_t other = open_ok();
  const Json pid = info(other)["pid"];
  ASSERT_TRUE(pid.is_number());
  EXPECT_TRUE(call("term_close", {{"id", other}})["result"].is_null());
  EXPECT_TRUE(info(other).is_null());
  EXPECT_TRUE(wait_until([&] { return ::kill(pid.get<int>(), 0) != 0; })) << "the closed terminal's process lives on";
}

TEST_F(TerminalApp, AWriteToATerminalThatStopsReadingFailsInTimeAndBlocksNoOne) {
  // sleep never reads: once a whole line waits, the terminal's input fills
  // up (without a line feed the line discipline would drop the excess).
  start();
  const uint32_t id = open_ok();
  std::string lines;
  while (lines.size() < (1 << 20)) lines += "echo waiting\n";
  std::thread slow([&] {
    const Json r = call("term_write", {{"id", id}, {"data", lines}});
    EXPECT_EQ(r.value("error", ""), "터미널이 입력을 받지 않아요 — 프로그램이 멈췄는지 확인해 주세요") << r.dump().substr(0, 300);
  });
  // Meanwhile the registry answers: the write waits outside its lock.
  IpcClient other(h_.socket_path());
  std::this_thread::sleep_for(milliseconds(300));
  const auto before = std::chrono::steady_clock::now();
  const Json l = other.call("term_list");
  EXPECT_LT(std::chrono::steady_clock::now() - before, milliseconds(1000));
  EXPECT_EQ(l["result"].size(), 1u) << l.dump();
  slow.join();
}

TEST_F(TerminalApp, AgentKindsStartThePinnedCliWithTheResumeArguments) {
  const std::string claude = peer_binary("claude");
  const std::string codex = peer_binary("codex");
  ASSERT_FALSE(claude.empty() || codex.empty()) << "the pinned agent CLIs are missing: run scripts/peers.sh";
  const std::string bin = claude.substr(0, claude.rfind('/'));
  h_.set_env("PATH", bin + ":/usr/local/bin:/usr/bin:/bin");
  // Traffic stays on this machine, and goes to a listener that never
  // answers, so Claude Code is still waiting (and its argument vector there
  // to read) when the test looks.
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  h_.set_env("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
  h_.set_env("ANTHROPIC_API_KEY", "sk-test-dummy");
  h_.set_env("DISABLE_AUTOUPDATER", "1");
  // Past onboarding, Claude Code waits at its folder-trust question instead
  // of checking its service and leaving.
  write_text(h_.claude_dir() + "/.claude.json", R"({"hasCompletedOnboarding": true, "theme": "dark"})");
  h_.set_env("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  start();
  struct Case {
    std::string kind, resume, program, title;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"claude", "abc-123", claude, "Claude · work", {"--resume", "abc-123"}},
      {"claude", std::string(80, 'a'), claude, "Claude · work", {"--resume", std::string(80, 'a')}},
      {"codex", "abc-123", codex, "Codex · work", {"resume", "abc-123"}},
      {"codex", std::string(200, '7'), codex, "Codex · work", {"resume", std::string(200, '7')}},
  };
  for (const Case& c : cases) {
    const Json r = open(c.kind, {{"resume", c.resume}});
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    const Json t = r["result"];
    EXPECT_EQ(t["title"], c.title);
    EXPECT_EQ(t["sid"], c.resume);
    // The process's own argument vector: the found program (or the
    // interpreter of its script) with the two arguments at the end.
    // Read again while the program is still setting itself up (its runtime
    // may re-execute itself first).
    const std::vector<std::string> argv = process_argv(t["pid"].get<pid_t>(), 3, 3000);
    std::string raw;
    for (const std::string& a : argv) raw += a + ' ';
    ASSERT_GE(argv.size(), 3u) << c.kind << ": " << raw << "\n" << info(t["id"]).dump() << "\n" << snapshot(t["id"]);
    EXPECT_EQ(std::vector<std::string>(argv.end() - 2, argv.end()), c.args) << c.kind;
    EXPECT_NE(std::find(argv.begin(), argv.end(), c.program), argv.end()) << c.kind << ": " << raw;
    (void)call("term_close", {{"id", t["id"]}});
  }
  ::close(silent);
  struct Refusal {
    std::string kind, resume, error;
  };
  for (const Refusal& c : {Refusal{"claude", "abc_123", "세션 id 가 올바르지 않아요"},
                           Refusal{"claude", std::string(81, 'a'), "세션 id 가 올바르지 않아요"},
                           Refusal{"codex", "", "세션 번호가 이상해요"},
                           Refusal{"codex", "a b", "세션 번호가 이상해요"}}) {
    EXPECT_EQ(open(c.kind, {{"resume", c.resume}}).value("error", ""), c.error) << c.kind << " " << c.resume;
  }
}

}  // namespace
}  // namespace velmora
