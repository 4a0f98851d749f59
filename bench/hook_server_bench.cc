// The local hook server under load: ordinary hook events per second from 50
// sessions over loopback, then the memory and idle CPU of 256 held requests.
// Prints one line per figure with its target.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string& name, const OJson&) override {
    if (name == "rozid://server-ok") ok.store(true);
  }
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
  std::atomic<bool> ok{false};
};

double rss_mb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double cpu_secs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string event_body(int session, int n) {
  const char* names[] = {"PreToolUse", "PostToolUse", "UserPromptSubmit", "Notification"};
  return std::string(R"({"hook_event_name":")") + names[n % 4] + R"(","session_id":"bench-)" +
         std::to_string(session) + R"(","cwd":"/home/dev/proj-)" + std::to_string(session % 7) +
         R"(","tool_name":"Bash","tool_input":{"command":"npm test"}})";
}

}  // namespace

int main() {
  const std::string dir = (std::filesystem::temp_directory_path() / "velmora-hook-bench").string();
  std::filesystem::create_directories(dir);
  Settings settings;
  settings.token = kToken;
  settings.sign_key = "fedcba9876543210fedcba9876543210";
  DecisionJournal journal;  // memory only
  Core core(dir, settings, journal);
  QuietApp app;
  const uint16_t port = free_loopback_port();
  core.settings.port = port;
  HookServer server(core, app);
  server.start(port);
  while (!app.ok.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string path = std::string("/tessark/claude/") + kToken;

  // 1. Non-permission events per second, 50 sessions, 8 posting threads.
  constexpr int kSessions = 50;
  constexpr int kThreads = 8;
  constexpr auto kRun = std::chrono::seconds(3);
  std::atomic<long> done{0}, failed{0};
  const auto t0 = steady_clock::now();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int n = t; steady_clock::now() - t0 < kRun; n += kThreads) {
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
  for (auto& p : posters) p.join();
  const double secs = std::chrono::duration<double>(steady_clock::now() - t0).count();
  std::printf("hook events: %.0f events/s over %.1f s with %d sessions (%ld failed; target >= 2000)\n",
              static_cast<double>(done.load()) / secs, secs, kSessions, failed.load());

  // 2. Memory and idle CPU with 256 held permission requests.
  const double before = rss_mb();
  std::vector<int> fds;
  for (int i = 0; i < 256; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      continue;
    }
    const std::string body = R"({"hook_event_name":"PermissionRequest","session_id":"held-)" +
                             std::to_string(i) +
                             R"(","cwd":"/home/dev/proj","tool_name":"Bash","tool_input":{"command":"rm -rf build/)" +
                             std::to_string(i) + R"("}})";
    const std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body;
    (void)::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    fds.push_back(fd);
  }
  const auto wait_end = steady_clock::now() + std::chrono::seconds(30);
  while (server.permits_in_use() < fds.size() && steady_clock::now() < wait_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const double after = rss_mb();
  const double c0 = cpu_secs();
  const auto w0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double cpu = (cpu_secs() - c0) / std::chrono::duration<double>(steady_clock::now() - w0).count();
  std::printf("held requests: %zu held, RSS %.1f MB -> %.1f MB (+%.1f MB; target < 30 MB extra)\n",
              server.permits_in_use(), before, after, after - before);
  std::printf("idle CPU with %zu held: %.2f%% of one core\n", server.permits_in_use(), cpu * 100.0);
  for (int fd : fds) ::close(fd);
  const auto drain_end = steady_clock::now() + std::chrono::seconds(10);
  while (server.permits_in_use() > 0 && steady_clock::now() < drain_end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
