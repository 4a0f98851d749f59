// The hook server under load, measured on the built app started headless in
// a private home, from outside as the agents reach it: ordinary hook events
// per second from 50 sessions and 8 clients, then the app's extra memory and
// idle CPU with 256 held permission requests. The same event load on a bare
// hook server inside this process is printed beside it, labelled, to show
// what the rest of the app costs.
// Usage: hook_server_bench [path to velmora]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "core/core.h"
#include "hooks/local_http.h"
#include "server/hook_server.h"

namespace {

using namespace velmora;
using std::chrono::steady_clock;

constexpr int kSessions = 50;
constexpr int kClients = 8;
constexpr auto kRun = std::chrono::seconds(3);
constexpr double kTargetEventsPerSec = 5000;
constexpr int kHeld = 256;
constexpr double kTargetHeldMb = 30;

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string& name, const OJson&) override {
    if (name == "rozid://server-ok") ok.store(true);
  }
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
  std::atomic<bool> ok{false};
};

std::string event_body(int session, int n) {
  const char* names[] = {"PreToolUse", "PostToolUse", "UserPromptSubmit", "Notification"};
  return std::string(R"({"hook_event_name":")") + names[n % 4] + R"(","session_id":"bench-)" +
         std::to_string(session) + R"(","cwd":"/home/dev/proj-)" + std::to_string(session % 7) +
         R"(","tool_name":"Bash","tool_input":{"command":"npm test"}})";
}

struct Rate {
  double per_sec = 0;
  double secs = 0;
  long failed = 0;
};

// kClients threads post ordinary events round the sessions for kRun, one
// connection per event as the agents' hook clients do.
Rate post_events(uint16_t port, const std::string& path) {
  std::atomic<long> done{0}, failed{0};
  const auto t0 = steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      for (int n = t; steady_clock::now() - t0 < kRun; n += kClients) {
        auto r = local_post(port, path, {{"content-type", "application/json"}},
                            event_body(n % kSessions, n / kSessions), 5000);
        if (r.ok() && r->status == 200) {
          done.fetch_add(1);
        } else {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  Rate rate;
  rate.secs = std::chrono::duration<double>(steady_clock::now() - t0).count();
  rate.per_sec = static_cast<double>(done.load()) / rate.secs;
  rate.failed = failed.load();
  return rate;
}

// The same load on a bare hook server in this process.
Rate in_process_rate() {
  const std::string dir = (std::filesystem::temp_directory_path() / "velmora-hook-bench").string();
  std::filesystem::create_directories(dir);
  Settings settings;
  settings.token = BenchApp::kToken;
  settings.sign_key = "fedcba9876543210fedcba9876543210";
  Core core(dir, settings, JournalState{});
  QuietApp app;
  const uint16_t port = free_loopback_port();
  core.settings.port = port;
  HookServer server(core, app);
  server.start(port);
  while (!app.ok.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const Rate rate = post_events(port, std::string("/tessark/claude/") + BenchApp::kToken);
  std::filesystem::remove_all(dir);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora_path(argc, argv);
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook_server_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  BenchApp app(velmora);
  if (app.wait_listening() < 0) {
    std::printf("hook_server_bench: the app never listened\n");
    return 1;
  }

  // 1. Ordinary events per second, and the app's own CPU time per event,
  // which a busy machine does not blur the way it blurs the rate.
  const double cpu_before = app.cpu_secs();
  const Rate rate = post_events(app.hook_port(), app.hook_path());
  const double cpu_used = app.cpu_secs() - cpu_before;
  std::printf("real app: %.0f hook events/s over %.1f s, %d sessions from %d clients (%ld failed; target >= %.0f, %s)\n",
              rate.per_sec, rate.secs, kSessions, kClients, rate.failed, kTargetEventsPerSec,
              rate.per_sec >= kTargetEventsPerSec ? "met" : "MISSED");
  std::printf("real app: %.0f us of CPU per event (user and system, %.2f cores busy)\n",
              cpu_used / (rate.per_sec * rate.secs) * 1e6, cpu_used / rate.secs);
  const Rate bare = in_process_rate();
  std::printf("in-process hook server alone (no app around it): %.0f hook events/s (%ld failed)\n", bare.per_sec,
              bare.failed);

  // 2. Memory and idle CPU of the app with 256 held permission requests.
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::printf("hook_server_bench: could not open the UI bridge\n");
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = app.rss_mb();
  std::vector<int> fds;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = send_hook_request(app.hook_port(), app.hook_path(), held_request_body(i));
    if (fd >= 0) fds.push_back(fd);
  }
  // Every request has reached the app once its session shows in the state;
  // the held ones carry a request id there.
  std::size_t sessions = 0, held = 0;
  const auto wait_end = steady_clock::now() + std::chrono::seconds(30);
  while (sessions < fds.size() && steady_clock::now() < wait_end) {
    const std::string state = app.invoke(cookie, "get_state");
    sessions = count_of(state, "\"id\":\"held-");
    held = count_of(state, "\"reqId\":");
    if (sessions < fds.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double after = app.rss_mb();
  const double c0 = app.cpu_secs();
  const auto w0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = (app.cpu_secs() - c0) / std::chrono::duration<double>(steady_clock::now() - w0).count();
  const double extra = after - before;
  std::printf("real app: %zu held requests, RSS %.1f MB -> %.1f MB (+%.1f MB; target < %.0f MB extra, %s)\n", held,
              before, after, extra, kTargetHeldMb, held == static_cast<std::size_t>(kHeld) && extra < kTargetHeldMb ? "met" : "MISSED");
  std::printf("real app: idle CPU with %zu held: %.2f%% of one core\n", held, cpu * 100.0);
  for (int fd : fds) ::close(fd);
  return 0;
}
