// Inline-command latency over the UI bridge: `get_state` with 200 sessions,
// called the way the web view calls it (POST over one keep-alive connection
// with the session cookie). First on the built app started headless in a
// private home, its 200 sessions each holding a permission request that the
// benchmark raised through the hook server, as agents would. Then, labelled
// in-process, a bridge and a Core inside this process: the same command
// called directly, over the bridge, the bridge's own share, the older Json
// road for comparison, and how long a bridge takes to listen. Target: p99
// under 5 ms over the real app's bridge.
// Usage: bridge_bench [path to velmora]
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "bridge/ui_bridge.h"
#include "config/settings.h"
#include "core/adventurer.h"
#include "core/core.h"
#include "lib/commands.h"
#include "lib/headless_app.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;


double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const std::size_t at = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
  return v[at];
}

double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// One keep-alive connection to the bridge, speaking as its own page.
class PageClient {
 public:
  explicit PageClient(uint16_t port) : stream_(ioc_), host_("127.0.0.1:" + std::to_string(port)) {
    stream_.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    buf_.reserve(64 * 1024);
  }

  http::response<http::string_body> send(http::verb verb, const std::string& target, const std::string& body) {
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, host_);
    req.set(http::field::origin, "http://" + host_);
    if (!cookie_.empty()) req.set(http::field::cookie, cookie_);
    req.body() = body;
    req.prepare_payload();
    http::write(stream_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(stream_, buf_, parser);
    return parser.release();
  }

  void set_cookie(std::string cookie) { cookie_ = std::move(cookie); }

  void log_in(const std::string& url) {
    auto res = send(http::verb::get, url.substr(url.find("/__open")), "");
    const std::string set(res[http::field::set_cookie]);
    cookie_ = set.substr(0, set.find(';'));
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buf_;
  std::string host_;
  std::string cookie_;
};

// Times kRuns calls of `call` after kWarmup unrecorded ones; false when one
// fails (the failure already printed).
template <typename F>
bool time_calls(int warmup, int runs, std::vector<double>& out, F call) {
  for (int i = 0; i < warmup + runs; ++i) {
    const auto start = Clock::now();
    const bool ok = call();
    const double us = micros_since(start);
    if (!ok) return false;
    if (i >= warmup) out.push_back(us);
  }
  return true;
}

// Calls get_state over one page connection; false (printed) unless it answered ok.
bool page_get_state(PageClient& page, std::size_t* bytes) {
  auto res = page.send(http::verb::post, "/api/invoke/get_state", "{}");
  if (res.result_int() != 200 || res.body().rfind("{\"ok\":true", 0) != 0) {
    std::printf("call failed: %d %s\n", res.result_int(), res.body().substr(0, 200).c_str());
    return false;
  }
  if (bytes) *bytes = res.body().size();
  return true;
}

constexpr int kSessions = 200;
constexpr int kWarmup = 200;
constexpr int kRuns = 2000;
constexpr int kRounds = 5;
constexpr double kTargetP99Ms = 5.0;

// The real app: false (printed) when it could not be measured.
bool real_app(const std::string& velmora) {
  velmora::BenchApp app(velmora);
  if (app.wait_listening() < 0) {
    std::printf("real app: never listened\n");
    return false;
  }
  std::vector<int> held;
  for (int i = 0; i < kSessions; ++i) {
    const int fd = velmora::send_hook_request(app.hook_port(), app.hook_path(), velmora::held_request_body(i));
    if (fd >= 0) held.push_back(fd);
  }
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::printf("real app: the printed link did not open the bridge\n");
    return false;
  }
  std::size_t sessions = 0, pending = 0;
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (sessions < held.size() && Clock::now() < until) {
    const std::string state = app.invoke(cookie, "get_state");
    sessions = velmora::count_of(state, "\"id\":\"held-");
    pending = velmora::count_of(state, "\"reqId\":");
    if (sessions < held.size()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  PageClient page(app.ui_port());
  page.set_cookie(cookie);
  std::vector<double> times, round_p99;
  std::size_t bytes = 0;
  bool ok = true;
  // Five rounds, each its own p99; the figure is their median.
  for (int round = 0; ok && round < kRounds; ++round) {
    std::vector<double> round_times;
    ok = time_calls(round == 0 ? kWarmup : 0, kRuns / kRounds, round_times, [&] { return page_get_state(page, &bytes); });
    round_p99.push_back(percentile(round_times, 0.99) / 1000.0);
    times.insert(times.end(), round_times.begin(), round_times.end());
  }
  for (int fd : held) ::close(fd);
  if (!ok) return false;
  const double p99 = velmora::median_of(round_p99);
  velmora::report("bridge_bench", "get_state over the real app's bridge, 200 sessions held, p99", p99, velmora::Aim::kAtMost,
                  kTargetP99Ms, " ms", "median of the p99 of " + std::to_string(kRounds) + " rounds of " +
                                           std::to_string(kRuns / kRounds) + " calls");
  velmora::report_check("bridge_bench", "every session and request in the state", sessions == static_cast<std::size_t>(kSessions),
                        std::to_string(sessions) + " sessions, " + std::to_string(pending) + " held", "200 sessions",
                        "before the rounds");
  std::printf(
      "real app: get_state via bridge sessions=%zu pending=%zu bytes=%zu runs=%d p50_ms=%.3f p99_ms=%.3f "
      "max_ms=%.3f target_p99_ms=%.0f %s\n",
      sessions, pending, bytes, kRuns, percentile(times, 0.50) / 1000.0, p99, percentile(times, 1.0) / 1000.0, kTargetP99Ms,
      p99 < kTargetP99Ms && sessions == static_cast<std::size_t>(kSessions) ? "met" : "MISSED");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora = velmora::velmora_path(argc, argv);
  if (::access(velmora.c_str(), X_OK) != 0) {
    std::printf("bridge_bench: %s not found; build it first (make bench)\n", velmora.c_str());
    return 1;
  }
  const bool real_ok = real_app(velmora);

  velmora::Core core("/tmp/velmora-bridge-bench", velmora::Settings{}, velmora::JournalState{});
  core.sessions.list = velmora::make_bench_sessions(kSessions);
  velmora::HeadlessApp app("", "");
  velmora::Terms terms;
  velmora::Chats chats;
  velmora::CostState cost;
  velmora::TimelineState timeline;
  velmora::TeamState team;
  velmora::PhoneState phone;
  velmora::BoardState board;
  velmora::CommandContext ctx{core, app, terms, chats, cost, timeline, team, phone, board, {}, {}, {}};
  // Inline commands run one at a time, as the dispatcher runs them.
  std::mutex inline_mu;
  auto run_text = [&](const std::string& name, const velmora::OJson& args) {
    std::lock_guard<std::mutex> lock(inline_mu);
    return velmora::run_command_text(ctx, name, args);
  };
  auto run_json = [&](const std::string& name, const velmora::OJson& args) {
    std::lock_guard<std::mutex> lock(inline_mu);
    return velmora::run_command_by_name(ctx, name, args);
  };

  std::vector<double> direct;
  if (!time_calls(kWarmup, kRuns, direct, [&] {
        auto r = run_text("get_state", velmora::OJson::object());
        if (!r.ok()) std::printf("get_state failed: %s\n", r.error().c_str());
        return r.ok();
      })) {
    return 1;
  }

  velmora::UiBridgeOptions options;
  options.port = 0;

  // The app's road: the command's text straight onto the wire.
  const auto start_at = Clock::now();
  velmora::UiBridge bridge(velmora::RawCommandRunner(run_text), "", options);
  velmora::Status started = bridge.start();
  const double start_us = micros_since(start_at);
  if (!started.ok()) {
    std::printf("bridge did not start: %s\n", started.error().c_str());
    return 1;
  }
  PageClient page(bridge.port());
  page.log_in(bridge.new_open_token());
  std::vector<double> over_bridge;
  std::size_t bytes = 0;
  if (!time_calls(kWarmup, kRuns, over_bridge, [&] { return page_get_state(page, &bytes); })) return 1;

  // The bridge's own share: the answer text made once, so each call costs
  // only the HTTP exchange and the worker hop.
  const std::string fixed = *run_text("get_state", velmora::OJson::object());
  velmora::UiBridge fixed_bridge(
      velmora::RawCommandRunner([&](const std::string&, const velmora::OJson&) {
        return velmora::Result<std::string>::Ok(fixed);
      }),
      "", options);
  if (!fixed_bridge.start().ok()) return 1;
  PageClient fixed_page(fixed_bridge.port());
  fixed_page.log_in(fixed_bridge.new_open_token());
  std::vector<double> transport;
  if (!time_calls(kWarmup, kRuns, transport, [&] { return page_get_state(fixed_page, nullptr); })) return 1;

  // The older road for comparison: the snapshot parsed into a JSON value by
  // the command and written again by the bridge.
  velmora::UiBridge json_bridge(velmora::CommandRunner(run_json), "", options);
  if (!json_bridge.start().ok()) return 1;
  PageClient json_page(json_bridge.port());
  json_page.log_in(json_bridge.new_open_token());
  std::vector<double> json_road;
  if (!time_calls(kWarmup, kRuns, json_road, [&] { return page_get_state(json_page, nullptr); })) return 1;

  std::printf("in-process: bridge start to listening: %.1f ms\n", start_us / 1000.0);
  std::printf("in-process: get_state direct     sessions=%d runs=%d p50_ms=%.3f p99_ms=%.3f (run_command_text)\n", kSessions,
              kRuns, percentile(direct, 0.50) / 1000.0, percentile(direct, 0.99) / 1000.0);
  const double p99 = percentile(over_bridge, 0.99) / 1000.0;
  std::printf(
      "in-process: get_state via bridge sessions=%d bytes=%zu runs=%d p50_ms=%.3f p99_ms=%.3f max_ms=%.3f "
      "(RawCommandRunner -> run_command_text)\n",
      kSessions, bytes, kRuns, percentile(over_bridge, 0.50) / 1000.0, p99, percentile(over_bridge, 1.0) / 1000.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.3f ms", p99);
  velmora::report_info("bridge_bench", "get_state over an in-process bridge, p99", text, "p99 of " + std::to_string(kRuns) + " calls");
  std::printf("in-process: bridge share only    sessions=%d runs=%d p50_ms=%.3f p99_ms=%.3f (answer text made once)\n", kSessions,
              kRuns, percentile(transport, 0.50) / 1000.0, percentile(transport, 0.99) / 1000.0);
  std::printf("in-process: json road via bridge sessions=%d runs=%d p50_ms=%.3f p99_ms=%.3f (CommandRunner -> run_command_by_name)\n",
              kSessions, kRuns, percentile(json_road, 0.50) / 1000.0, percentile(json_road, 0.99) / 1000.0);
  return real_ok ? 0 : 1;
}
