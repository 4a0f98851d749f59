// The hook server under load, measured on the built app started headless in
// a private home, from outside as the agents reach it:
//  1. ordinary hook events per second from 50 clients (one connection per
//     event, as the hook clients make them) while the app knows 4,000
//     sessions and one page of the UI reads its event stream, the median of
//     five rounds; the same with 50 sessions beside it, for reference;
//  2. the app's extra memory with 256 held permission requests (the median
//     of five fresh apps), and its idle CPU while they wait.
// Usage: hook_server_bench [path to velmora]
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_page.h"
#include "bench_support.h"
#include "hooks/local_http.h"

namespace {

using namespace velmora;
using std::chrono::steady_clock;

constexpr const char* kBench = "hook_server_bench";
constexpr int kSessions = 4000;
constexpr int kFewSessions = 50;
constexpr int kClients = 50;
constexpr int kRounds = 5;
constexpr auto kRound = std::chrono::seconds(2);
constexpr double kTargetEventsPerSec = 5000;
constexpr int kHeld = 256;
constexpr double kTargetHeldMb = 30;

std::string session_id(int i) { return "0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + i); }

std::string event_body(const char* name, int session) {
  return std::string(R"({"hook_event_name":")") + name + R"(","session_id":")" + session_id(session) +
         R"(","cwd":"/home/dev/projects/service-)" + std::to_string(session % 97) +
         R"(","tool_name":"Bash","tool_input":{"command":"npm test -- --reporter=dot"}})";
}

// Posts `count` events from kClients threads; the number that failed.
long post_all(uint16_t port, const std::string& path, int count, const std::function<std::string(int)>& body_of) {
  std::atomic<int> next{0};
  std::atomic<long> failed{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = next++; i < count; i = next++) {
        auto r = local_post(port, path, {{"content-type", "application/json"}}, body_of(i), 30'000);
        if (!r.ok() || r->status != 200) failed.fetch_add(1);
      }
    });
  }
  for (auto& c : clients) c.join();
  return failed.load();
}

struct Rate {
  double per_sec = 0;
  long failed = 0;
};

// kClients threads post ordinary events round the sessions for one round.
Rate post_for_a_round(uint16_t port, const std::string& path, int sessions, int round) {
  std::atomic<long> done{0}, failed{0};
  const char* names[] = {"PreToolUse", "PostToolUse", "UserPromptSubmit", "Notification"};
  const auto t0 = steady_clock::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      for (int n = t + round * 7919; steady_clock::now() - t0 < kRound; n += kClients) {
        auto r = local_post(port, path, {{"content-type", "application/json"}},
                            event_body(names[(n / sessions) % 4], n % sessions), 10'000);
        if (r.ok() && r->status == 200) {
          done.fetch_add(1);
        } else {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (auto& c : clients) c.join();
  const double secs = std::chrono::duration<double>(steady_clock::now() - t0).count();
  return Rate{static_cast<double>(done.load()) / secs, failed.load()};
}

// Events per second of each round with `sessions` known sessions and one
// page open; empty when the app or the page did not come up.
std::vector<double> event_rates(const std::string& velmora, int sessions, long* failed, double* cpu_per_event_us) {
  BenchApp app(velmora);
  if (app.wait_listening() < 0) return {};
  if (post_all(app.hook_port(), app.hook_path(), sessions, [](int i) { return event_body("SessionStart", i); }) != 0) {
    return {};
  }
  BenchPage page;
  if (!page.open(app)) return {};
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> rates;
  double events = 0;
  const double cpu0 = app.cpu_secs();
  for (int round = 0; round < kRounds; ++round) {
    const Rate r = post_for_a_round(app.hook_port(), app.hook_path(), sessions, round);
    rates.push_back(r.per_sec);
    *failed += r.failed;
    events += r.per_sec * std::chrono::duration<double>(kRound).count();
  }
  *cpu_per_event_us = events > 0 ? (app.cpu_secs() - cpu0) / events * 1e6 : 0;
  if (page.frames() == 0) return {};  // the page must have been sent the changes
  return rates;
}

struct Held {
  bool ok = false;
  double extra_mb = 0;
  double idle_cpu_pct = 0;
};

// One fresh app: its resident memory before and after kHeld held requests.
Held hold_requests(const std::string& velmora) {
  Held h;
  BenchApp app(velmora);
  if (app.wait_listening() < 0) return h;
  const std::string cookie = app.log_in();
  if (cookie.empty()) return h;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = app.rss_mb();
  std::vector<int> fds;
  for (int i = 0; i < kHeld; ++i) {
    const int fd = send_hook_request(app.hook_port(), app.hook_path(), held_request_body(i));
    if (fd >= 0) fds.push_back(fd);
  }
  // Every request has reached the app once its session shows in the state
  // with a request id.
  std::size_t held = 0;
  const auto wait_end = steady_clock::now() + std::chrono::seconds(30);
  while (held < fds.size() && steady_clock::now() < wait_end) {
    held = count_of(app.invoke(cookie, "get_state"), "\"reqId\":");
    if (held < fds.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  h.extra_mb = app.rss_mb() - before;
  const double c0 = app.cpu_secs();
  const auto w0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  h.idle_cpu_pct = (app.cpu_secs() - c0) / std::chrono::duration<double>(steady_clock::now() - w0).count() * 100;
  for (int fd : fds) ::close(fd);
  h.ok = held == static_cast<std::size_t>(kHeld);
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora_path(argc, argv);
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("hook_server_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  long failed = 0;
  double cpu_us = 0, few_cpu_us = 0;
  const std::vector<double> rates = event_rates(velmora, kSessions, &failed, &cpu_us);
  if (rates.empty()) {
    std::printf("hook_server_bench: the app, its %d sessions or the page did not come up\n", kSessions);
    return 1;
  }
  std::printf("hook_server_bench: %d sessions, one page open, %d clients: rounds", kSessions, kClients);
  for (double r : rates) std::printf(" %.0f", r);
  std::printf(" events/s (%ld failed), %.0f us of app CPU per event\n", failed, cpu_us);
  long few_failed = 0;
  const std::vector<double> few = event_rates(velmora, kFewSessions, &few_failed, &few_cpu_us);
  report(kBench, "hook events/s, 4,000 sessions, one page open, 50 clients", median_of(rates), Aim::kAtLeast,
         kTargetEventsPerSec, "/s", median_of_runs(rates.size()) + " of 2 s");
  if (!few.empty()) {
    report_info(kBench, "hook events/s with 50 sessions, for comparison",
                std::to_string(static_cast<long>(median_of(few))) + "/s", median_of_runs(few.size()) + " of 2 s");
  }
  const bool none_failed = failed == 0;
  report_check(kBench, "hook events answered 200 at 4,000 sessions", none_failed,
               std::to_string(failed) + " failed", "0 failed", std::to_string(kRounds) + " rounds");

  std::vector<double> extra, idle;
  for (int i = 0; i < 5; ++i) {
    const Held h = hold_requests(velmora);
    if (!h.ok) {
      std::printf("hook_server_bench: a fresh app did not hold all %d requests\n", kHeld);
      return 1;
    }
    extra.push_back(h.extra_mb);
    idle.push_back(h.idle_cpu_pct);
  }
  report(kBench, "extra resident memory with 256 held requests", median_of(extra), Aim::kAtMost, kTargetHeldMb,
         " MB", median_of_runs(extra.size()) + " (fresh apps)");
  char idle_text[32];
  std::snprintf(idle_text, sizeof idle_text, "%.2f%% of a core", median_of(idle));
  report_info(kBench, "idle CPU with 256 held requests", idle_text, median_of_runs(idle.size()));
  return 0;
}
