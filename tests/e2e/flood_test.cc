// The running app under floods a hostile local process can make without the
// token: held connections whose callers went away, and more idle connections
// than the process has descriptors. The gate, the UI bridge and the test
// socket must keep answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "server/server_fixture.h"
#include "support/app_harness.h"
#include "support/begun_flood.h"
#include "support/proc_stat.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using test::RawConn;
using test::eventually;
using Clock = std::chrono::steady_clock;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string app_token(const AppHarness& h) {
  const Json cfg = Json::parse(read_text(h.data_dir() + "/config.json"), nullptr, false);
  return cfg.is_object() ? cfg.value("token", std::string()) : std::string();
}

// Also paces the polling: each look copies the whole session list in the app.
std::size_t pending_requests(AppHarness& h) {
  std::this_thread::sleep_for(milliseconds(40));
  const Json r = h.ipc().call("get_state");
  std::size_t n = 0;
  if (!r.value("ok", false)) return 9999;
  for (const Json& a : r["result"]["adventurers"]) n += a["pending"].size();
  return n;
}

// Server-side sockets of `port` in CLOSE-WAIT (the peer closed, we did not).
int close_wait_sockets(uint16_t port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int n = 0;
  char want[8];
  std::snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string slot, local, remote, state;
    ls >> slot >> local >> remote >> state;
    if (local.size() >= 5 && local.substr(local.size() - 5) == want && state == "08") ++n;
  }
  return n;
}

std::string health_request(uint16_t port) {
  return "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

// The test socket comes up before the listeners: waits until both answer.
bool listeners_up(const AppHarness& h) {
  return eventually(
      [&] {
        RawConn health(h.port());
        health.send(health_request(h.port()));
        RawConn ui(h.ui_port());
        return health.read_status(milliseconds(500)) == 200 && ui.ok();
      },
      milliseconds(10000));
}

// Every ended hold broadcasts the whole session list, which the sanitizer
// build writes out about ten times slower than an optimised one (there the
// 256 holds end in about 1.5 s).
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kGhostDrain(60000);
#else
constexpr milliseconds kGhostDrain(2000);
#endif

// A caller that posts its request with keep-alive, sends one more byte once
// the request is held, and hangs up: its hold must end at once.
TEST(GateFlood, GhostHoldsEndWhenTheirCallersHangUp) {
  AppHarness h;
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  ASSERT_TRUE(listeners_up(h));
  const std::string token = app_token(h);
  ASSERT_FALSE(token.empty());
  constexpr int kGhosts = 256;
  std::vector<std::unique_ptr<RawConn>> ghosts;
  for (int i = 0; i < kGhosts; ++i) {
    ghosts.push_back(std::make_unique<RawConn>(h.port()));
    ASSERT_TRUE(ghosts.back()->ok());
    ghosts.back()->send(test::raw_post(h.port(), "/tessark/claude/" + token,
                                       test::bash_request("ghost-" + std::to_string(i)),
                                       "Connection: keep-alive\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return pending_requests(h) == kGhosts; }, milliseconds(120000)))
      << pending_requests(h) << " held";
  for (auto& g : ghosts) g->send("x");
  std::this_thread::sleep_for(milliseconds(50));
  const auto t0 = Clock::now();
  for (auto& g : ghosts) g->close();

  EXPECT_TRUE(eventually([&] { return pending_requests(h) == 0; }, kGhostDrain))
      << pending_requests(h) << " still pending";
  const auto drained = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
  EXPECT_LT(drained, kGhostDrain);
  std::printf("256 ghost holds ended in %lld ms\n", static_cast<long long>(drained.count()));
  RawConn health(h.port());
  health.send(health_request(h.port()));
  EXPECT_EQ(health.read_status(milliseconds(2000)), 200);
  EXPECT_EQ(close_wait_sockets(h.port()), 0);
}

TEST(GateFlood, StartRaisesTheSoftDescriptorLimitToTheHardOne) {
  AppHarness h;
  ASSERT_TRUE(h.start({"/usr/bin/prlimit", "--nofile=1024:4096", "--"})) << slurp(h.root() + "/app.err");
  const std::string limits = read_text("/proc/" + std::to_string(h.pid()) + "/limits");
  const auto at = limits.find("Max open files");
  ASSERT_NE(at, std::string::npos) << limits;
  std::istringstream row(limits.substr(at + std::string("Max open files").size()));
  std::string soft, hard;
  row >> soft >> hard;
  EXPECT_EQ(soft, "4096");
  EXPECT_EQ(hard, "4096");
}

// How soon each door must answer under the flood. Without room made for them
// the answers wait for the idle connections' 30 s timeouts; a sanitizer build
// on a machine running the whole suite at once needs more than the optimised
// build's 100 ms, and at times more than a second.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kDoorAnswer(3000);
#else
constexpr milliseconds kDoorAnswer(100);
#endif

// More silent connections than the app may open files: every door still
// answers at once.
TEST(GateFlood, IdleConnectionsBeyondTheDescriptorLimitLockNoDoor) {
  ASSERT_TRUE(test::room_for_descriptors(2048)) << "this test needs 2,048 open files for its own connections";
  AppHarness h;
  ASSERT_TRUE(h.start({"/usr/bin/prlimit", "--nofile=1024:1024", "--"})) << slurp(h.root() + "/app.err");
  ASSERT_TRUE(listeners_up(h));
  const std::string token = app_token(h);
  ASSERT_FALSE(token.empty());

  std::vector<std::unique_ptr<RawConn>> idle;
  for (int i = 0; i < 1100; ++i) {
    idle.push_back(std::make_unique<RawConn>(i % 2 == 0 ? h.port() : h.ui_port()));
    ASSERT_TRUE(idle.back()->ok()) << "connection " << i;
  }
  std::this_thread::sleep_for(milliseconds(300));

  struct Probe {
    const char* label;
    uint16_t port;
    std::string request;
    int status;
  } probes[] = {
      {"health", h.port(), health_request(h.port()), 200},
      {"hook route", h.port(),
       test::raw_post(h.port(), "/tessark/claude/" + token,
                      R"({"hook_event_name":"SessionStart","session_id":"s-flood","cwd":"/w"})"),
       200},
      // Without its session cookie the bridge refuses; what counts is that it answers.
      {"bridge", h.ui_port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.ui_port()) + "\r\n\r\n", 403},
  };
  for (const Probe& p : probes) {
    const auto t0 = Clock::now();
    RawConn c(p.port);
    c.send(p.request);
    EXPECT_EQ(c.read_status(kDoorAnswer + milliseconds(2000)), p.status) << p.label;
    EXPECT_LT(Clock::now() - t0, kDoorAnswer) << p.label;
  }
  const auto t0 = Clock::now();
  IpcClient fresh(h.socket_path(), static_cast<int>((kDoorAnswer + milliseconds(2000)).count()));
  ASSERT_TRUE(fresh.connected());
  const Json state = fresh.call("get_state");
  EXPECT_TRUE(state.value("ok", false)) << state.dump();
  EXPECT_LT(Clock::now() - t0, kDoorAnswer) << "test socket";
}

// How long /health may take under the flood, at the 99th percentile. The
// sanitizer build handles each of the flood's reconnections several times
// slower, and the whole suite runs beside it.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kHealthP99(1000);
#else
constexpr milliseconds kHealthP99(50);
#endif

// 1,100 connections that each send one byte and reconnect when cut, under a
// limit of 1,024 descriptors: the connections that began a request give way
// to those that bring one, so /health, the hook route, the UI bridge and the
// test socket keep answering, and a request held before the flood is
// answered during it.
TEST(GateFlood, BegunRequestsBeyondTheDescriptorLimitLockNoDoorAndNoHold) {
  ASSERT_TRUE(test::room_for_descriptors(4096)) << "this test needs 4,096 open files for its own connections";
  AppHarness h;
  ASSERT_TRUE(h.start({"/usr/bin/prlimit", "--nofile=1024:1024", "--"})) << slurp(h.root() + "/app.err");
  ASSERT_TRUE(listeners_up(h));
  const std::string token = app_token(h);
  ASSERT_FALSE(token.empty());

  RawConn held(h.port());
  held.send(test::raw_post(h.port(), "/tessark/claude/" + token, test::bash_request("s-held")));
  ASSERT_TRUE(eventually([&] { return pending_requests(h) == 1; }, milliseconds(10000)));
  uint64_t req_id = 0;
  const Json state = h.ipc().call("get_state");
  for (const Json& a : state["result"]["adventurers"]) {
    if (!a["pending"].empty()) req_id = a["pending"][0]["reqId"].get<uint64_t>();
  }
  ASSERT_NE(req_id, 0u);

  test::BegunFlood flood({h.port(), h.ui_port()}, 1100);
  // Past the limit: the app keeps cutting the oldest begun ones.
  ASSERT_TRUE(eventually([&] { return flood.reconnects() > 2000; }, milliseconds(60000)))
      << flood.reconnects() << " reconnects, " << flood.standing() << " standing";

  std::vector<double> health_ms;
  for (int i = 0; i < 200; ++i) {
    const auto t0 = Clock::now();
    RawConn c(h.port());
    c.send(health_request(h.port()));
    EXPECT_EQ(c.read_status(milliseconds(5000)), 200) << "probe " << i;
    health_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(milliseconds(5));
  }
  std::sort(health_ms.begin(), health_ms.end());
  const double p50 = health_ms[health_ms.size() / 2], p99 = health_ms[health_ms.size() * 99 / 100];

  RawConn hook(h.port());
  hook.send(test::raw_post(h.port(), "/tessark/claude/" + token,
                           R"({"hook_event_name":"SessionStart","session_id":"s-flood","cwd":"/w"})"));
  EXPECT_EQ(hook.read_status(milliseconds(5000)), 200) << "hook route";
  RawConn ui(h.ui_port());
  ui.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.ui_port()) + "\r\n\r\n");
  EXPECT_EQ(ui.read_status(milliseconds(5000)), 403) << "bridge (refused without its cookie, but it answers)";

  IpcClient fresh(h.socket_path(), 5000);
  ASSERT_TRUE(fresh.connected()) << "test socket";
  const Json decided = fresh.call("decide", {{"reqId", req_id}, {"decision", "allow"}});
  EXPECT_TRUE(decided.value("ok", false)) << decided.dump();
  EXPECT_EQ(held.read_status(milliseconds(5000)), 200) << "the held request is answered during the flood";
  const long reconnects = flood.reconnects();
  flood.stop();

  std::printf("under the flood (%ld reconnects): /health p50 %.1f ms, p99 %.1f ms (target p99 < 50 ms)\n", reconnects,
              p50, p99);
  EXPECT_LT(p99, static_cast<double>(kHealthP99.count()));
}

// Reads one whole answer (headers and a Content-Length body) off a
// keep-alive connection; its status, or 0.
int read_answer(RawConn& c) {
  std::string got;
  char buf[4096];
  std::size_t end = std::string::npos;
  while ((end = got.find("\r\n\r\n")) == std::string::npos) {
    pollfd p{c.fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return 0;
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
  std::size_t length = 0;
  const auto at = got.find("Content-Length: ");
  if (at != std::string::npos && at < end) length = std::stoul(got.substr(at + 16));
  while (got.size() < end + 4 + length) {
    const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
    if (n <= 0) return 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.size() >= 12 ? std::stoi(got.substr(9, 3)) : 0;
}

std::size_t questions_shown(AppHarness& h) {
  const Json r = h.ipc().call("get_state");
  std::size_t n = 0;
  for (const Json& a : r["result"]["adventurers"]) n += a["question"].is_object();
  return n;
}

// CPU per event the app may spend after the questions left. The sanitizer
// build spends several times the optimised one's on every event, so there the
// bound is the same app's own cost per event before the questions came.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAbsoluteCpuBound = false;
#else
constexpr bool kAbsoluteCpuBound = true;
#endif

// 300 questions of 1.9 MiB each whose callers left: nothing of them may stay
// to be copied with the session list on every later event.
TEST(GateFlood, LeftBehindQuestionsCostLaterEventsNothing) {
  AppHarness h;
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  ASSERT_TRUE(listeners_up(h));
  const std::string token = app_token(h);
  ASSERT_FALSE(token.empty());
  const std::string route = "/tessark/claude/" + token;

  int event_no = 0;
  // Sends `n` tool events on one keep-alive connection; the app's CPU seconds
  // per event.
  const auto cpu_per_event = [&](int n) {
    RawConn events(h.port());
    const double before = test::process_cpu_seconds(h.pid());
    for (int i = 0; i < n; ++i) {
      const std::string body = R"({"hook_event_name":"PreToolUse","session_id":"s-after","cwd":"/w/after",)"
                               R"("tool_name":"Bash","tool_input":{"command":"ls )" +
                               std::to_string(event_no++) + R"("}})";
      events.send(test::raw_post(h.port(), route, body, "Connection: keep-alive\r\n"));
      if (read_answer(events) != 200) return -1.0;
    }
    // The broadcasts the last events asked for run a moment later.
    std::this_thread::sleep_for(milliseconds(300));
    return (test::process_cpu_seconds(h.pid()) - before) / n;
  };
  constexpr int kEvents = 1000;
  const double baseline = cpu_per_event(kEvents);
  ASSERT_GT(baseline, -1.0);

  // Held a batch at a time (each hold keeps its input), then all its callers
  // leave.
  const std::string pad(1'900'000, 'q');
  constexpr int kQuestions = 300, kBatch = 25;
  for (int first = 0; first < kQuestions; first += kBatch) {
    std::vector<std::unique_ptr<RawConn>> callers;
    for (int i = first; i < first + kBatch; ++i) {
      const std::string body =
          R"({"hook_event_name":"PermissionRequest","session_id":"left-)" + std::to_string(i) +
          R"(","cwd":"/w/left","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"어느 쪽?",)"
          R"("header":"선택","options":[{"label":"A","description":"a"},{"label":"B","description":"b"}]}],"pad":")" +
          pad + "\"}}";
      callers.push_back(std::make_unique<RawConn>(h.port()));
      callers.back()->send(test::raw_post(h.port(), route, body));
    }
    ASSERT_TRUE(eventually([&] { return questions_shown(h) == kBatch; }, milliseconds(60000)))
        << "batch from " << first << ": " << questions_shown(h) << " held";
    callers.clear();
    ASSERT_TRUE(eventually([&] { return questions_shown(h) == 0; }, milliseconds(30000)))
        << questions_shown(h) << " questions stayed after their callers left";
  }

  const double after = cpu_per_event(kEvents);
  ASSERT_GT(after, -1.0);
  std::printf("CPU per event: %.3f ms before, %.3f ms after 300 left-behind questions of 1.9 MiB (target < 1 ms)\n",
              baseline * 1000, after * 1000);
  if (kAbsoluteCpuBound) {
    EXPECT_LT(after, 0.001);
  } else {
    EXPECT_LT(after, baseline * 1.5 + 0.001);
  }
}

}  // namespace
}  // namespace velmora
