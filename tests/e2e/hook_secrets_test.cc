// Any local user can read every process's command line, so the hook token and
// the signing key must never stand on one. These tests run the installed
// PermissionRequest hook the way Claude Code does (through a shell) and the
// app's connection test, and read every /proc/*/cmdline while the request is
// held.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/app_harness.h"

namespace velmora {
namespace {

struct CmdlineScan {
  std::vector<std::string> leaking;  // command lines holding a secret
  int hook_clients = 0;              // command lines of our hook client
};

CmdlineScan scan_cmdlines(const std::vector<std::string>& secrets) {
  CmdlineScan scan;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return scan;
  while (const dirent* e = ::readdir(proc)) {
    const std::string name = e->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = slurp("/proc/" + name + "/cmdline");  // gone processes read as ""
    for (char& c : line) {
      if (c == '\0') c = ' ';
    }
    if (line.find("--hook-sig") != std::string::npos && line.find(velmora_binary()) != std::string::npos) {
      ++scan.hook_clients;
    }
    for (const std::string& s : secrets) {
      if (line.find(s) != std::string::npos) scan.leaking.push_back(name + ": " + line);
    }
  }
  ::closedir(proc);
  return scan;
}

std::optional<uint64_t> wait_for_held(AppHarness& h, const std::string& sid, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const Json r = h.ipc().call("get_state");
    for (const Json& a : r["result"]["adventurers"]) {
      if (a["id"] == sid && !a["pending"].empty()) return a["pending"][0]["reqId"].get<uint64_t>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

constexpr char kAllow[] =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";

TEST(HookSecrets, NoHookClientCommandLineHoldsTheTokenOrTheKey) {
  AppHarness h;
  const RunOutcome install = h.cli({"--install-hooks"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const Json config = Json::parse(slurp(h.data_dir() + "/config.json"));
  const std::vector<std::string> secrets = {config["token"].get<std::string>(),
                                            config["signKey"].get<std::string>()};
  ASSERT_EQ(secrets[0].size(), 32u);
  ASSERT_EQ(secrets[1].size(), 32u);

  const Json settings = Json::parse(slurp(h.claude_dir() + "/settings.json"));
  const std::string command = settings["hooks"]["PermissionRequest"].back()["hooks"][0]["command"];
  for (const std::string& s : secrets) EXPECT_EQ(command.find(s), std::string::npos) << command;

  // The installed hook, run as the agent runs it.
  int stdin_fd = -1;
  const Spawned hook = spawn_process({"/bin/sh", "-c", command}, h.env(), h.work_dir(), h.root() + "/hook.out",
                                     h.root() + "/hook.err", "pipe", &stdin_fd);
  ASSERT_GT(hook.pid, 0);
  const std::string event = R"({"hook_event_name":"PermissionRequest","session_id":"s-secrets","cwd":")" +
                            h.work_dir() + R"(","tool_name":"Bash","tool_input":{"command":"ls"}})";
  ASSERT_EQ(::write(stdin_fd, event.data(), event.size()), static_cast<ssize_t>(event.size()));
  ::close(stdin_fd);
  const auto req = wait_for_held(h, "s-secrets", 20000);
  if (!req) kill_process(hook.pid);
  ASSERT_TRUE(req.has_value()) << slurp(h.root() + "/hook.err") << slurp(h.root() + "/app.err");

  const CmdlineScan during = scan_cmdlines(secrets);
  EXPECT_GE(during.hook_clients, 1) << "the scan must see the waiting hook client";
  EXPECT_TRUE(during.leaking.empty()) << during.leaking.front();

  ASSERT_TRUE(h.ipc().call("decide", {{"reqId", *req}, {"decision", "allow"}}).value("ok", false));
  const auto code = wait_process(hook.pid, 20000);
  if (!code) kill_process(hook.pid);
  ASSERT_EQ(code, std::optional<int>(0));
  EXPECT_EQ(slurp(hook.out_path), kAllow);

  // The connection test runs its own hook client from the installed command.
  IpcClient second(h.socket_path());
  ASSERT_TRUE(second.connected());
  auto test = std::async(std::launch::async, [&] { return second.call("test_request"); });
  const auto test_req = wait_for_held(h, "sorvane-connection-test", 20000);
  ASSERT_TRUE(test_req.has_value()) << slurp(h.root() + "/app.err");
  const CmdlineScan testing = scan_cmdlines(secrets);
  EXPECT_GE(testing.hook_clients, 1);
  EXPECT_TRUE(testing.leaking.empty()) << testing.leaking.front();
  ASSERT_TRUE(h.ipc().call("decide", {{"reqId", *test_req}, {"decision", "allow"}}).value("ok", false));
  const Json result = test.get();
  EXPECT_EQ(result.value("result", Json()), "allow") << result.dump();
}

}  // namespace
}  // namespace velmora
