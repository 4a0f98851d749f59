// Prints what a user meets while a hostile local process floods the gate,
// against the built velmora run headless in a private home:
// 1. Begun requests: with the app's open-file limit at 1,024, 1,100
//    connections to the hook server and the UI bridge each send one byte and
//    connect again when cut. Measured meanwhile: /health and a hook event
//    (50th and 99th percentile of 500 each), and how soon a request held
//    before the flood is answered once it is decided through the bridge.
// 2. Left-behind questions: the app's CPU time per hook event (1,000 events
//    on one keep-alive connection, user plus system time of every thread from
//    /proc) before and after 300 AskUserQuestion requests of 1.9 MiB whose
//    callers went away.
// Usage: flood_bench [path to velmora]
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/support/begun_flood.h"
#include "../tests/support/proc_stat.h"
#include "bench_support.h"
#include "hooks/local_http.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::BenchApp;
using velmora::BenchAppOptions;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Percentiles {
  double p50 = 0, p99 = 0;
  int failed = 0;
};

Percentiles percentiles(std::vector<double> ms, int failed) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {0, 0, failed};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)], failed};
}

// The session list as the page reads it; null when the bridge did not answer.
velmora::Json state_of(const BenchApp& app, const std::string& cookie) {
  const velmora::Json r = velmora::parse_json_or_discarded(app.invoke(cookie, "get_state"));
  return r.is_object() && r.value("ok", false) ? r["result"] : velmora::Json();
}

void begun_flood(const std::string& binary) {
  BenchAppOptions options;
  options.open_files = 1024;
  BenchApp app(binary, options);
  if (app.wait_listening() < 0) {
    std::printf("begun-request flood: the app did not start\n");
    return;
  }
  const std::string cookie = app.log_in();
  const int held = velmora::send_hook_request(app.hook_port(), app.hook_path(),
                                                     velmora::held_request_body(0));
  uint64_t req_id = 0;
  for (int i = 0; i < 500 && req_id == 0; ++i) {
    const velmora::Json st = state_of(app, cookie);
    if (st.is_object()) {
      for (const auto& a : st["adventurers"]) {
        if (!a["pending"].empty()) req_id = a["pending"][0]["reqId"].get<uint64_t>();
      }
    }
    if (req_id == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  velmora::test::BegunFlood flood({app.hook_port(), app.ui_port()}, 1100);
  const auto t0 = Clock::now();
  while (flood.reconnects() < 2000 && ms_since(t0) < 60'000) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  std::vector<double> health, hook, health_p99;
  int health_failed = 0, hook_failed = 0;
  for (int i = 0; i < 500; ++i) {
    auto t = Clock::now();
    auto r = velmora::local_get(app.hook_port(), "/health", 5000);
    if (r.ok() && r->status == 200) health.push_back(ms_since(t)); else ++health_failed;
    // Five rounds of a hundred calls, each its own p99.
    if (i % 100 == 99) health_p99.push_back(percentiles({health.end() - std::min<std::size_t>(health.size(), 100), health.end()}, 0).p99);
    t = Clock::now();
    auto e = velmora::local_post(app.hook_port(), app.hook_path(), {{"content-type", "application/json"}},
                                 R"({"hook_event_name":"PreToolUse","session_id":"s-flood","cwd":"/w",)"
                                 R"("tool_name":"Bash","tool_input":{"command":"ls"}})",
                                 5000);
    if (e.ok() && e->status == 200) hook.push_back(ms_since(t)); else ++hook_failed;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  double answered_ms = -1;
  if (req_id != 0 && held >= 0) {
    const auto t = Clock::now();
    (void)app.invoke(cookie, "decide", R"({"reqId":)" + std::to_string(req_id) + R"(,"decision":"allow"})");
    pollfd p{held, POLLIN, 0};
    if (::poll(&p, 1, 10'000) == 1) answered_ms = ms_since(t);
  }
  const long reconnects = flood.reconnects();
  flood.stop();
  if (held >= 0) ::close(held);

  const Percentiles h = percentiles(health, health_failed), k = percentiles(hook, hook_failed);
  std::printf("begun-request flood, 1,100 connections at a 1,024 open-file limit (%ld reconnects):\n", reconnects);
  std::printf("  /health      p50 %7.2f ms  p99 %7.2f ms  failed %d   (target p99 < 50 ms)\n", h.p50, h.p99, h.failed);
  std::printf("  hook event   p50 %7.2f ms  p99 %7.2f ms  failed %d\n", k.p50, k.p99, k.failed);
  std::printf("  held request answered %.2f ms after its decision (-1: not answered)\n", answered_ms);
  velmora::report("flood_bench", "/health during a flood of begun requests at the open-file limit, p99",
                  velmora::median_of(health_p99), velmora::Aim::kAtMost, 50, " ms",
                  "median of the p99 of " + std::to_string(health_p99.size()) + " rounds of 100 calls");
  velmora::report_check("flood_bench", "the held request answered after its decision during the flood", answered_ms >= 0,
                        answered_ms >= 0 ? "answered" : "not answered", "answered", "one request");
}

// Sends `n` tool events on one keep-alive connection and reads each answer;
// the app's CPU seconds per event, once it went quiet.
double cpu_per_event(const BenchApp& app, int n, int& seq) {
  const double before = app.cpu_secs();
  for (int i = 0; i < n; ++i) {
    auto r = velmora::local_post(app.hook_port(), app.hook_path(), {{"content-type", "application/json"}},
                                 R"({"hook_event_name":"PreToolUse","session_id":"s-after","cwd":"/w/after",)"
                                 R"("tool_name":"Bash","tool_input":{"command":"ls )" +
                                     std::to_string(seq++) + R"("}})",
                                 10'000);
    if (!r.ok()) return -1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return (app.cpu_secs() - before) / n;
}

void left_behind_questions(const std::string& binary) {
  BenchApp app(binary);
  if (app.wait_listening() < 0) {
    std::printf("left-behind questions: the app did not start\n");
    return;
  }
  const std::string cookie = app.log_in();
  int seq = 0;
  const double before = cpu_per_event(app, 1000, seq);
  const std::string pad(1'900'000, 'q');
  const auto shown = [&] {
    int n = 0;
    const velmora::Json st = state_of(app, cookie);
    if (st.is_object()) {
      for (const auto& a : st["adventurers"]) n += a["question"].is_object();
    }
    return n;
  };
  for (int first = 0; first < 300; first += 25) {
    std::vector<int> callers;
    for (int i = first; i < first + 25; ++i) {
      callers.push_back(velmora::send_hook_request(
          app.hook_port(), app.hook_path(),
          R"({"hook_event_name":"PermissionRequest","session_id":"left-)" + std::to_string(i) +
              R"(","cwd":"/w/left","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"어느 쪽?",)"
              R"("options":[{"label":"A"},{"label":"B"}]}],"pad":")" +
              pad + "\"}}"));
    }
    for (int i = 0; i < 3000 && shown() < 25; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int fd : callers) {
      if (fd >= 0) ::close(fd);
    }
    for (int i = 0; i < 3000 && shown() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<double> afters;
  for (int round = 0; round < 5; ++round) afters.push_back(cpu_per_event(app, 200, seq));
  const double after = velmora::median_of(afters);
  std::printf("left-behind questions, 300 of 1.9 MiB whose callers went away:\n");
  std::printf("  CPU per hook event %.3f ms before, %.3f ms after   (target < 1 ms after); questions still shown %d\n",
              before * 1000, after * 1000, shown());
  velmora::report("flood_bench", "CPU per hook event after 300 left-behind questions of 1.9 MiB", after * 1000,
                  velmora::Aim::kAtMost, 1, " ms", velmora::median_of_runs(afters.size()) + " of 200 events");
  velmora::report_check("flood_bench", "left-behind questions no longer shown", shown() == 0,
                        std::to_string(shown()) + " shown", "0 shown", "after the callers went away");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = velmora::velmora_path(argc, argv);
  if (!velmora::test::room_for_descriptors(4096)) {
    std::printf("flood_bench needs 4,096 open files for its own connections\n");
    return 1;
  }
  begun_flood(binary);
  left_behind_questions(binary);
  return 0;
}
