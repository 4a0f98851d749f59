// The round trip of a permission request through the real app, from outside:
// the built app runs headless in a private home with one page of the UI open;
// `velmora --hook-sig @config` (the installed form of Claude Code's
// PermissionRequest hook) posts the request, the app holds it and shows it to
// the page, the page decides it through the bridge (the state event read from
// "/api/events", then `decide` over "/api/invoke", as the UI does), and the
// client verifies the signed answer and prints it. curl posting the same
// request to the same route, decided the same way, runs by turns with it
// (curl verifies nothing, so the comparison favours it).
// Usage: hook_roundtrip_bench [path to velmora] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "bench_page.h"
#include "bench_support.h"
#include "util/json.h"

extern char** environ;

namespace {

using namespace velmora;

constexpr const char* kBench = "hook_roundtrip_bench";

// Runs argv with stdin from `input`, stdout into `out`; the wall time in ms,
// or a negative value when it could not start.
double run_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
              std::string* out) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return -1;
  }
  out->clear();
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora_path(argc, argv);
  const int runs = argc > 2 ? std::max(5, std::atoi(argv[2])) : 30;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook_roundtrip_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  BenchApp app(velmora);
  if (app.wait_listening() < 0) {
    std::printf("hook_roundtrip_bench: the app never listened\n");
    return 1;
  }
  // The page decides every request it is shown, once, as a user clicking
  // "allow" at once would.
  std::mutex mu;
  std::set<uint64_t> decided;
  std::atomic<long> refused{0};
  BenchPage page;
  std::string cookie;
  const bool opened = page.open(app, [&](const std::string& frame) {
    if (frame.find("\"rozid://state\"") == std::string::npos || frame.find("\"reqId\"") == std::string::npos) return;
    const Json j = Json::parse(frame, nullptr, false);
    if (j.is_discarded()) return;
    for (const Json& a : j["payload"]["adventurers"]) {
      for (const Json& p : a["pending"]) {
        const uint64_t id = p["reqId"].get<uint64_t>();
        {
          std::lock_guard<std::mutex> lock(mu);
          if (!decided.insert(id).second) continue;
        }
        const std::string args = "{\"reqId\":" + std::to_string(id) + ",\"decision\":\"allow\"}";
        if (app.invoke(page.cookie(), "decide", args).empty()) refused.fetch_add(1);
      }
    }
  });
  if (!opened) {
    std::printf("hook_roundtrip_bench: the bridge refused the page\n");
    return 1;
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "XDG_DATA_HOME=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back("XDG_DATA_HOME=" + app.root() + "/data");
  const std::string route = "http://127.0.0.1:" + std::to_string(app.hook_port()) + "/tessark/claude/";
  std::vector<double> ours, theirs;
  std::string out;
  int verified = 0, curl_allowed = 0;
  for (int i = 0; i < runs; ++i) {
    const std::string body = app.root() + "/body-" + std::to_string(i) + ".json";
    std::ofstream(body) << R"({"session_id":"bench","cwd":"/tmp","hook_event_name":"PermissionRequest",)"
                        << R"("tool_name":"Bash","tool_input":{"command":"ls )" << i << R"("},"permission_mode":"default"})";
    ours.push_back(run_ms({velmora, "--hook-sig", "@config", "--hook-url", route + "@config"}, env, body, &out));
    if (out.find("\"behavior\":\"allow\"") != std::string::npos) ++verified;
    theirs.push_back(run_ms({"/usr/bin/curl", "-s", "-X", "POST", "-H", "Content-Type: application/json",
                             "--data-binary", "@-", route + BenchApp::kToken},
                            env, body, &out));
    if (out.find("\"behavior\":\"allow\"") != std::string::npos) ++curl_allowed;
  }
  std::printf("hook_roundtrip_bench: velmora --hook-sig median %.2f ms, curl median %.2f ms, %d of %d answers verified, "
              "%ld decisions refused\n",
              median_of(ours), median_of(theirs), verified, runs, refused.load());
  const std::string measured = "ratio of medians of " + std::to_string(runs) + " round trips each, alternated";
  report(kBench, "permission request held, decided in the page, signed answer verified", median_of(ours) / median_of(theirs),
         Aim::kAtMost, 1.0, "x curl", measured);
  report_check(kBench, "every answer verified and printed by the hook client", verified == runs && curl_allowed == runs,
               std::to_string(verified) + " of " + std::to_string(runs), "all", std::to_string(runs) + " round trips");
  return 0;
}
