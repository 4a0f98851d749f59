// Terminal throughput and registry latency on the built app: a shell
// terminal whose login shell is `yes` streams through the output pump and the
// bridge to one WebSocket client, which counts the raw bytes of the
// "term://data" frames it receives; meanwhile a page connection calls
// `term_list` over the bridge and times each call (first once with no
// terminal, as the quiet baseline). Targets: at least 100 MB/s of raw
// terminal output and `term_list` p99 under 5 ms.
// "Raw" is the terminal in raw mode (`stty raw -echo`): with output
// processing on, the kernel itself gives only a few MB/s, shown for reference.
// Labelled in-process: the same programs on a bare pseudo-terminal read in a
// loop by this process, the most the machine's kernel gives any reader; the
// raw rounds alternate app and bare terminal. bench/pty_ceiling measures the
// kernel alone over read and write sizes.
// Usage: term_bench [path to velmora] [seconds per round]
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../tests/bridge/bridge_client.h"
#include "bench_support.h"
#include "pty/pty_process.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

// The raw size of the Base64 text in a "term://data" frame.
std::size_t raw_bytes(const std::string& frame) {
  const auto at = frame.find("\"data\":\"");
  if (at == std::string::npos) return 0;
  const auto start = at + 8;
  const auto end = frame.find('"', start);
  if (end == std::string::npos) return 0;
  std::size_t n = (end - start) / 4 * 3;
  if (end > start && frame[end - 1] == '=') --n;
  if (end > start + 1 && frame[end - 2] == '=') --n;
  return n;
}

// One keep-alive connection to the bridge, speaking as its own page. Like a
// browser it opens a fresh connection once the bridge has closed an idle one
// (the bridge lets an idle keep-alive connection go after a few seconds).
class PageClient {
 public:
  PageClient(uint16_t port, std::string cookie)
      : port_(port), host_("127.0.0.1:" + std::to_string(port)), cookie_(std::move(cookie)) {}

  // The answer's body; "" when the call failed.
  std::string invoke(const std::string& name, const std::string& body = "{}") {
    // An idle connection may be on its way out: a fresh one is cheaper than a lost call.
    if (!stream_ || Clock::now() - last_used_ > std::chrono::seconds(2)) connect();
    std::string answer;
    if (!exchange(name, body, &answer)) {
      // Closed under us before any answer came: the call never ran; once more.
      connect();
      if (!exchange(name, body, &answer)) return {};
    }
    last_used_ = Clock::now();
    return answer;
  }

 private:
  void connect() {
    buf_.clear();
    stream_ = std::make_unique<beast::tcp_stream>(ioc_);
    boost::system::error_code ec;
    stream_->socket().connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port_), ec);
  }

  // False when the connection failed before an answer arrived.
  bool exchange(const std::string& name, const std::string& body, std::string* answer) {
    http::request<http::string_body> req{http::verb::post, "/api/invoke/" + name, 11};
    req.set(http::field::host, host_);
    req.set(http::field::origin, "http://" + host_);
    req.set(http::field::cookie, cookie_);
    req.set(http::field::content_type, "application/json");
    req.body() = body;
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(*stream_, req, ec);
    if (ec) return false;
    http::response<http::string_body> res;
    http::read(*stream_, buf_, res, ec);
    if (ec) return false;
    if (res.result_int() == 200 && res.body().rfind("{\"ok\":true", 0) == 0) *answer = res.body();
    return true;
  }

  asio::io_context ioc_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buf_;
  uint16_t port_;
  std::string host_;
  std::string cookie_;
  Clock::time_point last_used_{};
};

// Milliseconds of each `term_list` call for `seconds`, one every 5 ms.
std::vector<double> time_term_list(PageClient& page, double seconds) {
  std::vector<double> ms;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const auto t0 = Clock::now();
    if (page.invoke("term_list").empty()) {
      std::fprintf(stderr, "term_bench: term_list failed\n");
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ms;
}

// MB/s a bare pseudo-terminal delivers to a reader that takes what is there,
// as the output pump does, running `command` under /bin/sh.
double bare_pty_mbps(const std::string& command, double seconds) {
  velmora::PtyCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", command};
  c.cwd = "/tmp";
  c.env = {"PATH=/usr/bin:/bin", "TERM=xterm-256color"};
  c.size = {40, 120};
  velmora::PtyStart s = velmora::start_in_pty(c);
  if (!s.ok()) return 0;
  auto reader = s.master->duplicate();
  if (!reader.ok()) return 0;
  std::string buf(32768, '\0');
  uint64_t total = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
    const ssize_t n = ::read(reader->get(), buf.data(), buf.size());
    if (n > 0) {
      total += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{reader->get(), POLLIN, 0};
      (void)::poll(&p, 1, 100);
    } else if (!(n < 0 && errno == EINTR)) {
      break;
    }
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  (void)s.process->signal(SIGHUP);
  (void)s.process->wait();
  return static_cast<double>(total) / secs / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
  // The login shell the terminal runs: `yes` for a terminal, a quick failure
  // for PATH repair's probe, which leaves it out of the figures.
  char dir[] = "/tmp/velmora-term-bench-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  const std::string shell = std::string(dir) + "/yes-shell";
  const std::string command_file = std::string(dir) + "/command";
  std::ofstream(shell) << "#!/bin/sh\nif [ \"$#\" = 1 ] && [ \"$1\" = -l ]; then exec /bin/sh -c \"$(cat '" << command_file
                       << "')\"; fi\nexit 1\n";
  ::chmod(shell.c_str(), 0755);

  BenchAppOptions options;
  options.shell = shell;
  BenchApp app(velmora_path(argc, argv), options);
  if (app.wait_listening() < 0) {
    std::fprintf(stderr, "term_bench: the app did not start\n");
    return 1;
  }
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::fprintf(stderr, "term_bench: the bridge refused the link\n");
    return 1;
  }
  const std::string origin = "http://127.0.0.1:" + std::to_string(app.ui_port());
  test::EventSocket events;
  if (events.connect(app.ui_port(), {{"Cookie", cookie}, {"Origin", origin}}) != 101) {
    std::fprintf(stderr, "term_bench: the event socket was refused\n");
    return 1;
  }
  PageClient page(app.ui_port(), cookie);
  const std::vector<double> quiet_ms = time_term_list(page, 2.0);

  std::atomic<bool> counting{false};
  std::atomic<uint64_t> bytes{0}, frames{0};
  std::thread reader([&] {
    for (;;) {
      auto frame = events.next();
      if (!frame) break;
      if (!counting.load() || !frame->starts_with("{\"event\":\"term://data\"")) continue;
      bytes += raw_bytes(*frame);
      ++frames;
    }
  });

  // One terminal running `command`, streamed for `seconds` while term_list is
  // timed: MB/s, and the call times appended to `calls`; none (printed) when
  // it could not be opened.
  auto stream = [&](const std::string& command, const char* label,
                    std::vector<double>& calls) -> std::optional<double> {
    std::ofstream(command_file, std::ios::trunc) << command;
    const std::string opened = page.invoke(
        "term_open", R"({"cwd":"/tmp","kind":"shell","resume":null,"cols":120,"rows":40,"account":null})");
    const auto id_at = opened.find("\"id\":");
    if (id_at == std::string::npos) {
      std::fprintf(stderr, "term_bench: term_open failed: %s\n", opened.c_str());
      return std::nullopt;
    }
    const std::string id = opened.substr(id_at + 5, opened.find_first_of(",}", id_at) - id_at - 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // past the start
    bytes = 0;
    frames = 0;
    const double cpu0 = app.cpu_secs();
    counting = true;
    const auto start = Clock::now();
    const std::vector<double> busy_ms = time_term_list(page, seconds);
    counting = false;
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = app.cpu_secs() - cpu0;
    (void)page.invoke("term_close", "{\"id\":" + id + "}");
    const uint64_t total = bytes.load(), nframes = frames.load();
    const double mbps = static_cast<double>(total) / secs / 1e6;
    std::printf("term_bench: %s -> pump -> bridge -> 1 WebSocket client: %.1f s, %llu term://data frames, %.1f MB raw, "
                "throughput %.1f MB/s, %.1f KiB per frame, app cpu %.1f s; term_list p99 %.2f ms\n",
                label, secs, static_cast<unsigned long long>(nframes), static_cast<double>(total) / 1e6, mbps,
                nframes ? static_cast<double>(total) / static_cast<double>(nframes) / 1024.0 : 0.0, cpu,
                percentile(busy_ms, 0.99));
    std::fflush(stdout);
    calls.insert(calls.end(), busy_ms.begin(), busy_ms.end());
    return mbps;
  };
  std::printf("term_bench: load average %s on %u cores\n", load_average().c_str(), std::thread::hardware_concurrency());
  std::printf("term_bench: term_list over the bridge, quiet: %zu calls, p50 %.2f ms, p99 %.2f ms\n", quiet_ms.size(),
              percentile(quiet_ms, 0.5), percentile(quiet_ms, 0.99));
  // As a terminal is opened: output processing on, so the kernel turns each
  // line feed into two bytes, one at a time; the app can only follow.
  std::vector<double> cooked_calls;
  const std::optional<double> cooked = stream("exec yes", "yes", cooked_calls);
  const double bare_cooked = bare_pty_mbps("exec yes", 2.0);
  // Raw, the judged figure: the app and the bare terminal in turns, so load
  // that drifts during the run weighs on both alike.
  constexpr int kRounds = 5;
  std::vector<double> app_raw, bare_raw, raw_calls, round_p99;
  bool streamed = cooked.has_value();
  for (int round = 0; streamed && round < kRounds; ++round) {
    const std::size_t before = raw_calls.size();
    const std::optional<double> mbps = stream("stty raw -echo; exec yes", "yes (stty raw -echo)", raw_calls);
    const std::size_t last_round_calls = raw_calls.size() - before;
    if (!mbps) {
      streamed = false;
      break;
    }
    app_raw.push_back(*mbps);
    round_p99.push_back(percentile(std::vector<double>(raw_calls.end() - std::min(raw_calls.size(), last_round_calls),
                                                       raw_calls.end()),
                                   0.99));
    bare_raw.push_back(bare_pty_mbps("stty raw -echo; exec yes", seconds));
    std::printf("term_bench: in-process bare pseudo-terminal, yes (stty raw -echo): %.1f MB/s\n", bare_raw.back());
  }
  const double rss = app.rss_mb();
  // The reader ends with the app's socket.
  ::kill(app.pid(), SIGKILL);
  reader.join();
  if (!streamed) return 1;
  const double app_mbps = percentile(app_raw, 0.5), bare_mbps = percentile(bare_raw, 0.5);
  const double p99 = percentile(raw_calls, 0.99);
  std::printf("term_bench: app rss %.1f MB; load average %s\n", rss, load_average().c_str());
  std::printf("term_bench: yes as opened (output processing on): app %.1f MB/s, bare pseudo-terminal %.1f MB/s\n",
              *cooked, bare_cooked);
  std::printf("term_bench: in-process bare pseudo-terminal, cat /dev/zero (raw): %.1f MB/s\n",
              bare_pty_mbps("stty raw -echo; exec cat /dev/zero", 2.0));
  std::printf("term_bench: raw throughput, median of %d: app %.1f MB/s (target >= 100), bare pseudo-terminal %.1f MB/s, "
              "app/bare %.2f\n",
              kRounds, app_mbps, bare_mbps, bare_mbps > 0 ? app_mbps / bare_mbps : 0.0);
  std::printf("term_bench: term_list over the bridge while streaming raw: %zu calls, p50 %.2f ms, p99 %.2f ms, "
              "max %.2f ms (target p99 < 5)\n",
              raw_calls.size(), percentile(raw_calls, 0.5), p99, percentile(raw_calls, 1.0));
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  const std::string rounds = velmora::median_of_runs(app_raw.size()) + " of " + std::to_string(seconds).substr(0, 3) + " s";
  velmora::report("term_bench", "raw terminal output through pump and bridge to a page", app_mbps, velmora::Aim::kAtLeast,
                  100, " MB/s", rounds);
  velmora::report("term_bench", "term_list over the bridge while streaming, p99", velmora::median_of(round_p99),
                  velmora::Aim::kAtMost, 5, " ms", "median of the p99 of " + std::to_string(round_p99.size()) + " rounds");
  char share[48];
  std::snprintf(share, sizeof share, "%.2f of %.1f MB/s", bare_mbps > 0 ? app_mbps / bare_mbps : 0.0, bare_mbps);
  velmora::report_info("term_bench", "the app's share of a bare pseudo-terminal (in-process)", share, rounds);
  return 0;
}
