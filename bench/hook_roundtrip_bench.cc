// Prints the round trip of a permission request through the real hook server:
// `velmora --hook-sig @config` started, request held, decided, signed answer
// verified and printed — against curl posting the same request to the same
// route (curl does no verification, so the comparison favours it).
// Usage: hook_roundtrip_bench [path to velmora] [runs]
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "config/config_file.h"
#include "config/data_dir.h"
#include "core/core.h"
#include "gate/decisions.h"
#include "server/hook_server.h"

using namespace velmora;

namespace {

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string&, const OJson&) override {}
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
};

double run_ms(const std::vector<std::string>& argv, const std::string& stdin_path, std::string* out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(stdin_path.c_str(), O_RDONLY), 0);
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  out->clear();
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buf, sizeof buf)) > 0) out->append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}


double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = argc > 1 ? argv[1] : "build/release/velmora";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook round trip: %s not found; build it first (make build)\n", velmora.c_str());
    return 0;
  }
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("CLAUDE_CONFIG_DIR", (root + "/home/.claude").c_str(), 1);
  std::filesystem::create_directories(root + "/home/.claude");

  Settings s = default_settings();
  const std::string data_dir = ensure_data_dir();
  s.port = free_loopback_port();
  if (const Status saved = save_config(data_dir, s); !saved.ok()) {
    std::printf("hook_roundtrip_bench: config.json: %s\n", saved.error().c_str());
    return 1;
  }
  Core core(data_dir, s, DecisionJournal{});
  QuietApp app;
  start_server(core, app, s.port);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Decides every held request the moment it appears.
  std::atomic<bool> stop{false};
  std::thread decider([&] {
    while (!stop) {
      const std::vector<uint64_t> ids = core.waiters.ids();
      // A request that ended meanwhile is refused; the next round moves on.
      for (uint64_t id : ids) (void)decide(core, app, id, DecisionKind::kAllow, "app");
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });

  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(core.settings_mu);
    port = core.settings.port;
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/tessark/claude/" + s.token;
  const std::string tokenless_url = "http://127.0.0.1:" + std::to_string(port) + "/tessark/claude/@config";
  const std::string body_path = root + "/body.json";
  std::ofstream(body_path) << R"({"session_id":"bench","cwd":"/tmp","hook_event_name":"PermissionRequest",)"
                           << R"("tool_name":"Bash","tool_input":{"command":"ls"},"permission_mode":"default"})";

  std::vector<double> ours, theirs;
  std::string out;
  bool verified = true;
  for (int i = 0; i < runs; ++i) {
    // The installed form: the client reads the key and the token itself.
    ours.push_back(run_ms({velmora, "--hook-sig", "@config", "--hook-url", tokenless_url}, body_path, &out));
    if (out.find("\"behavior\":\"allow\"") == std::string::npos) verified = false;
    theirs.push_back(run_ms({"curl", "-s", "-X", "POST", "-H", "Content-Type: application/json",
                             "--data-binary", "@" + body_path, url},
                            body_path, &out));
  }
  stop = true;
  decider.join();
  const double a = median(ours), b = median(theirs);
  std::printf("hook round trip (hold, decide, signed answer): velmora --hook-sig median %.2f ms%s\n", a,
              verified ? "" : " (ANSWER NOT VERIFIED)");
  std::printf("curl to the same route:                         median %.2f ms\n", b);
  std::printf("ratio velmora/curl: %.2f (target: no slower than curl, <= 1.00) over %d runs\n", b > 0 ? a / b : 0,
              runs);
  std::filesystem::remove_all(root);
  std::fflush(stdout);
  std::_Exit(0);
}
