// Prints the app's CPU time per hook event with 1, 1,000 and 4,000 tracked
// sessions: the built velmora runs headless in a private home, the sessions
// are made by SessionStart events, then a flood of 2,000 ordinary events
// (PreToolUse and PostToolUse, spread over the sessions) goes to the hook
// route from 8 clients at once. The CPU is the app process's user plus system
// time from /proc/<pid>/stat (every thread, finished ones included), taken
// once the app has gone quiet again; the idle rate measured just before is
// subtracted. Each count is measured twice: with no page of the UI open, and
// with one open page reading "/api/events" the way the web view does (what a
// user meets: every event's state snapshot is then written out for it).
// Usage: hook_event_cpu_bench [path to velmora] [events] [sessions]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bridge/bridge_client.h"
#include "../tests/support/proc_stat.h"
#include "bench_support.h"
#include "hooks/local_http.h"

extern char** environ;

namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr char kSignKey[] = "fedcba9876543210fedcba9876543210";
constexpr int kClients = 8;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// utime + stime of the process in seconds; -1 when it cannot be read.
double process_cpu_secs(pid_t pid) { return velmora::test::process_cpu_seconds(pid); }

// Waits until the process's CPU time has not moved for `quiet_ms`; its value.
double settled_cpu(pid_t pid, int quiet_ms = 300, double limit_secs = 60) {
  const auto t0 = Clock::now();
  double last = process_cpu_secs(pid);
  auto still_since = Clock::now();
  while (seconds_since(t0) < limit_secs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double now = process_cpu_secs(pid);
    if (now != last) {
      last = now;
      still_since = Clock::now();
    } else if (std::chrono::duration<double, std::milli>(Clock::now() - still_since).count() >= quiet_ms) {
      break;
    }
  }
  return last;
}

// One line over the app's test socket; the answer line, or "".
std::string ipc_call(const std::string& path, const std::string& line) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return {};
  }
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
    ::close(fd);
    return {};
  }
  std::string got;
  char buf[65536];
  while (got.find('\n') == std::string::npos) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

std::string session_id(int i) { return "0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + i); }

std::string event_body(const char* name, int i) {
  return std::string(R"({"hook_event_name":")") + name + R"(","session_id":")" + session_id(i) +
         R"(","cwd":"/home/dev/projects/service-)" + std::to_string(i) +
         R"(","tool_name":"Bash","tool_input":{"command":"npm test -- --reporter=dot"}})";
}

// Posts `count` events, spread over `clients` threads; false when any failed.
bool post_all(uint16_t port, int count, int clients, const std::function<std::string(int)>& body_of) {
  std::atomic<int> next{0};
  std::atomic<bool> ok{true};
  std::vector<std::thread> threads;
  const std::string path = std::string("/tessark/claude/") + kToken;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        auto r = velmora::local_post(port, path, {{"content-type", "application/json"}}, body_of(i), 30'000);
        if (!r.ok() || r->status != 200) ok = false;
      }
    });
  }
  for (auto& t : threads) t.join();
  return ok;
}

struct Flood {
  bool ok = false;
  double per_event_ms = 0;
  double raw_per_event_ms = 0;
  double idle_pct = 0;
  double events_per_sec = 0;
};

struct Figure {
  std::vector<Flood> bare;     // no page open
  std::vector<Flood> with_ui;  // one page reading the event socket
};

constexpr int kFloods = 5;

// The page the headless app offers: opens its one-time link for the cookie,
// then reads "/api/events" on a thread of its own until the app goes.
class UiPage {
 public:
  bool open(const std::string& app_stdout_path, uint16_t ui_port) {
    const auto t0 = Clock::now();
    std::string link;
    while (link.empty() && seconds_since(t0) < 10) {
      std::ifstream in(app_stdout_path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const auto at = text.find("/__open?t=");
      if (at != std::string::npos) link = text.substr(at, text.find_first_of(" \r\n", at) - at);
      if (link.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (link.empty()) return false;
    const std::string host = "127.0.0.1:" + std::to_string(ui_port), origin = "http://" + host;
    velmora::test::HttpClient http(ui_port);
    const velmora::test::HttpReply opened = http.call("GET", link, {{"Host", host}});
    const std::string cookie = opened.header("set-cookie").substr(0, opened.header("set-cookie").find(';'));
    if (cookie.empty()) return false;
    if (events_.connect(ui_port, {{"Host", host}, {"Origin", origin}, {"Cookie", cookie}}) != 101) return false;
    reader_ = std::thread([this] {
      while (auto frame = events_.next()) frames_ += 1;
    });
    return true;
  }
  ~UiPage() {
    if (reader_.joinable()) reader_.join();  // ends when the app is killed
  }
  long frames() const { return frames_.load(); }

 private:
  velmora::test::EventSocket events_;
  std::thread reader_;
  std::atomic<long> frames_{0};
};

// One flood of `events` ordinary events over the app's `sessions` sessions.
Flood flood(pid_t pid, uint16_t port, int sessions, int events) {
  Flood f;
  // Idle rate first: the watcher's rounds over this many sessions cost
  // something whatever the hooks do.
  const double idle0 = settled_cpu(pid);
  const auto idle_t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle_rate = (process_cpu_secs(pid) - idle0) / seconds_since(idle_t0);

  const double cpu0 = process_cpu_secs(pid);
  const auto t0 = Clock::now();
  const bool flooded = post_all(port, events, kClients, [sessions](int i) {
    return event_body(i % 2 ? "PostToolUse" : "PreToolUse", (i / 2) % sessions);
  });
  const double flood_secs = seconds_since(t0);
  const double cpu1 = settled_cpu(pid);
  const double window = seconds_since(t0);
  if (!flooded) return f;
  f.ok = true;
  f.raw_per_event_ms = (cpu1 - cpu0) * 1000 / events;
  f.per_event_ms = std::max(0.0, (cpu1 - cpu0 - idle_rate * window) * 1000 / events);
  f.idle_pct = idle_rate * 100;
  f.events_per_sec = events / flood_secs;
  return f;
}

Figure measure(const std::string& velmora, int sessions, int events) {
  Figure fig;
  char tmpl[] = "/tmp/velmora-hookcpu-XXXXXX";
  const std::string root = ::mkdtemp(tmpl);
  const std::string data = root + "/data/com.orlenta.tessark";
  std::filesystem::create_directories(data);
  std::filesystem::create_directories(root + "/home/.claude");
  const uint16_t port = velmora::free_loopback_port(), ui_port = velmora::free_loopback_port();
  std::ofstream(data + "/config.json") << "{\"port\": " << port << ", \"token\": \"" << kToken
                                       << "\", \"signKey\": \"" << kSignKey << "\"}";
  const std::string ipc = root + "/ipc.sock";
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + root + "/home",
                                  "XDG_DATA_HOME=" + root + "/data", "CLAUDE_CONFIG_DIR=" + root + "/home/.claude",
                                  "CODEX_HOME=" + root + "/home/.codex", "SHELL=/bin/false",
                                  "VELMORA_HEADLESS=1", "VELMORA_UI_PORT=" + std::to_string(ui_port),
                                  "VELMORA_IPC=" + ipc};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* args[] = {const_cast<char*>(velmora.c_str()), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, (root + "/app.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, velmora.c_str(), &fa, nullptr, args, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return fig;

  const auto up_t0 = Clock::now();
  bool up = false;
  while (seconds_since(up_t0) < 15 && !up) {
    auto health = velmora::local_get(port, "/health", 500);
    up = health.ok() && health->body == "velmora ok" &&
         ipc_call(ipc, R"({"cmd":"get_state","args":{}})").find("\"ok\":true") != std::string::npos;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (up && post_all(port, sessions, kClients, [](int i) { return event_body("SessionStart", i); })) {
    const std::string state = ipc_call(ipc, R"({"cmd":"get_state","args":{}})");
    std::size_t found = 0;
    for (std::size_t at = state.find("\"hostId\""); at != std::string::npos; at = state.find("\"hostId\"", at + 1)) ++found;
    if (found == static_cast<std::size_t>(sessions)) {
      for (int i = 0; i < kFloods; ++i) fig.bare.push_back(flood(pid, port, sessions, events));
      UiPage page;
      if (page.open(root + "/app.out", ui_port)) {
        for (int i = 0; i < kFloods; ++i) fig.with_ui.push_back(flood(pid, port, sessions, events));
        if (page.frames() == 0) fig.with_ui.clear();
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    } else {
      std::printf("  (%zu of %d sessions made)\n", found, sessions);
    }
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  std::filesystem::remove_all(root);
  return fig;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora::velmora_path(argc, argv);
  const int events = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook event CPU: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<int> counts = {1, 1000, 4000};
  if (argc > 3) counts = {std::atoi(argv[3])};
  int status = 0;
  for (const int sessions : counts) {
    const Figure f = measure(velmora, sessions, events);
    for (const auto& [label, floods] : {std::pair<const char*, const std::vector<Flood>&>{"no page open", f.bare},
                                        std::pair<const char*, const std::vector<Flood>&>{"one page open", f.with_ui}}) {
      std::vector<double> per_event, rate;
      for (const Flood& fl : floods) {
        if (!fl.ok) continue;
        per_event.push_back(fl.per_event_ms);
        rate.push_back(fl.events_per_sec);
      }
      if (per_event.size() < floods.size() || floods.empty()) {
        std::printf("hook event CPU with %4d sessions, %s: the run failed\n", sessions, label);
        status = 1;
        continue;
      }
      const std::string figure = "app CPU per hook event, " + std::to_string(sessions) + " sessions, " + label;
      const std::string measured = velmora::median_of_runs(per_event.size()) + " of " + std::to_string(events) +
                                   " events from " + std::to_string(kClients) + " clients";
      std::printf("hook event CPU with %4d sessions, %-13s: %7.3f ms per event, %.0f events/s\n", sessions, label,
                  velmora::median_of(per_event), velmora::median_of(rate));
      if (sessions == 4000) {
        velmora::report("hook_event_cpu_bench", figure, velmora::median_of(per_event), velmora::Aim::kAtMost, 5, " ms",
                        measured);
      } else {
        char value[32];
        std::snprintf(value, sizeof value, "%.3f ms", velmora::median_of(per_event));
        velmora::report_info("hook_event_cpu_bench", figure, value, measured);
      }
    }
  }
  return status;
}
