// Chats under load, measured on the built app from outside through its UI
// bridge. A stand-in `claude` (a small script the app finds in the private
// home's ~/.local/bin) either reads its input slowly or replays a recorded
// stream-JSON output.
//  1. chat_list latency while a 40 MB turn (eight images) is being written
//     to a chat whose child reads about 13 MB/s: the registry must stay free.
//  2. The output reader's rate on a recorded 50 MB stream: from chat_open to
//     the chat showing the error of the stream's last line.
// Usage: chat_bench [path/to/velmora]
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>

#include "bench_support.h"

namespace velmora {
namespace {

constexpr const char kFakeClaude[] = R"(#!/usr/bin/python3
import os, sys, time
mode = open("mode").read().strip() if os.path.exists("mode") else ""
if mode.startswith("replay "):
    with open(mode[7:], "rb") as f:
        while True:
            b = f.read(1 << 20)
            if not b:
                break
            sys.stdout.buffer.write(b)
    sys.stdout.buffer.flush()
    for _ in sys.stdin.buffer:
        pass
else:
    inp = sys.stdin.buffer.raw
    while True:
        d = inp.read(65536)
        if not d:
            break
        time.sleep(0.005)
)";

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * static_cast<double>(v.size())))];
}

std::string json_text(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The "sid" of the chat record in a command's answer.
std::string sid_of(const std::string& body) {
  const auto at = body.find("\"sid\":\"");
  if (at == std::string::npos) return {};
  return body.substr(at + 7, body.find('"', at + 7) - at - 7);
}

// A stream shaped like Claude Code's: init, then turns of assistant text,
// tool calls and large tool results (file contents), a result per turn; the
// last line a failed result the benchmark waits for.
std::size_t write_recording(const std::string& path, std::size_t target) {
  std::ofstream out(path, std::ios::binary);
  std::size_t bytes = 0;
  auto put = [&](const std::string& line) {
    out << line << '\n';
    bytes += line.size() + 1;
  };
  std::string tools;
  for (int i = 0; i < 40; ++i) tools += std::string(i ? "," : "") + "\"tool_" + std::to_string(i) + "\"";
  const std::string prose(1800, 'w');
  std::string file_body;
  for (int i = 0; i < 600; ++i) file_body += "    const auto value_" + std::to_string(i) + " = compute(\\\"x\\\");\\n";
  for (int turn = 0; bytes < target; ++turn) {
    put(R"({"type":"system","subtype":"init","cwd":"/home/dev/proj","session_id":"0b6c3f0e-8f4a-4c55-9d1e-000000000001","tools":[)" + tools + R"(],"model":"claude-opus-4","permissionMode":"default"})");
    for (int step = 0; step < 6 && bytes < target; ++step) {
      put(R"({"type":"assistant","message":{"id":"msg_)" + std::to_string(turn * 10 + step) + R"(","type":"message","role":"assistant","model":"claude-opus-4","content":[{"type":"text","text":")" + prose + R"("},{"type":"tool_use","id":"toolu_)" + std::to_string(step) + R"(","name":"Read","input":{"file_path":"/home/dev/proj/src/main.cc"}}],"usage":{"input_tokens":1200,"output_tokens":300}},"session_id":"s"})");
      put(R"({"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" + std::to_string(step) + R"(","type":"tool_result","content":")" + file_body + R"("}]},"session_id":"s"})");
    }
    put(R"({"type":"result","subtype":"success","is_error":false,"duration_ms":1234,"result":"done","session_id":"s"})");
  }
  put(R"({"type":"result","subtype":"error_bench","is_error":true,"result":"bench-end"})");
  return bytes;
}

}  // namespace
}  // namespace velmora

int main(int argc, char** argv) {
  using namespace velmora;
  BenchApp app(velmora_path(argc, argv));
  if (app.wait_listening() < 0) {
    std::fprintf(stderr, "the app did not start\n");
    return 1;
  }
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::fprintf(stderr, "could not log in to the bridge\n");
    return 1;
  }
  // The app's private home is the parent of its data folder's parent.
  const std::string root = std::filesystem::path("/proc/" + std::to_string(app.pid()) + "/cwd").string();
  const std::string home = std::filesystem::read_symlink(root).string();
  std::filesystem::create_directories(home + "/.local/bin");
  const std::string fake = home + "/.local/bin/claude";
  std::ofstream(fake) << kFakeClaude;
  ::chmod(fake.c_str(), 0755);

  // 1. chat_list while a 40 MB turn is written to a slow reader.
  const std::string slow_dir = home + "/slow";
  std::filesystem::create_directories(slow_dir);
  std::ofstream(slow_dir + "/mode") << "slow";
  const std::string opened = app.invoke(cookie, "chat_open",
                                        R"({"cwd":)" + json_text(slow_dir) + R"(,"account":null,"resume":null,"fork":null,"agent":null})");
  const std::string sid = sid_of(opened);
  if (sid.empty()) {
    std::fprintf(stderr, "chat_open failed: %s\n", opened.c_str());
    return 1;
  }
  std::string images = "[";
  for (int i = 0; i < 8; ++i) images += std::string(i ? "," : "") + R"({"data":")" + std::string(5'000'000, 'A') + R"(","mediaType":"image/png","path":null})";
  images += "]";
  const std::string send_args = R"({"sessionId":)" + json_text(sid) + R"(,"text":"look","images":)" + images + R"(,"files":[]})";
  constexpr int kRuns = 5;
  std::vector<double> turn_p99;
  for (int run = 0; run < kRuns; ++run) {
    std::atomic<bool> sent{false};
    const auto send_began = std::chrono::steady_clock::now();
    auto sender = std::async(std::launch::async, [&] {
      std::string r = app.invoke(cookie, "chat_send", send_args);
      sent = true;
      return r;
    });
    // The bridge reads and parses the 40 MB request first; sampling starts once
    // the write to the child is surely under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    std::vector<double> lat;
    while (!sent) {
      const auto t0 = std::chrono::steady_clock::now();
      const std::string list = app.invoke(cookie, "chat_list");
      lat.push_back(ms_since(t0));
      if (list.empty()) {
        std::fprintf(stderr, "chat_list failed during the write\n");
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string send_answer = sender.get();
    std::printf("chat_list during a 40 MB turn to a slow reader: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms; "
                "the turn took %.0f ms, answer %s\n",
                lat.size(), percentile(lat, 50), percentile(lat, 99), percentile(lat, 100), ms_since(send_began),
                send_answer.substr(0, 60).c_str());
    if (lat.empty()) {
      std::fprintf(stderr, "the turn was written before chat_list could be timed\n");
      return 1;
    }
    turn_p99.push_back(percentile(lat, 99));
  }
  report("chat_bench", "chat_list during a 40 MB turn to a slow reader, p99", median_of(turn_p99), Aim::kAtMost, 10, " ms",
         "median of the p99 of " + std::to_string(kRuns) + " turns");

  // 2. The reader's rate on a recorded 50 MB stream. A chat replaying only
  // the last line measures what the child's start and the polling cost; the
  // reader's rate is the big stream's bytes over the time it takes beyond that.
  const auto replay_ms = [&](const std::string& name, std::size_t target, std::size_t* bytes) -> double {
    const std::string dir = home + "/" + name;
    std::filesystem::create_directories(dir);
    const std::string recording = home + "/" + name + ".jsonl";
    *bytes = write_recording(recording, target);
    std::ofstream(dir + "/mode") << "replay " << recording;
    const auto began = std::chrono::steady_clock::now();
    const std::string opened = app.invoke(cookie, "chat_open",
                                          R"({"cwd":)" + json_text(dir) + R"(,"account":null,"resume":null,"fork":null,"agent":null})");
    if (sid_of(opened).empty()) {
      std::fprintf(stderr, "chat_open failed: %s\n", opened.c_str());
      return -1;
    }
    const std::string want = "\"sid\":\"" + sid_of(opened) + "\"";
    while (ms_since(began) < 60000) {
      const std::string list = app.invoke(cookie, "chat_list");
      const auto at = list.find(want);
      const auto end = list.find('}', at);
      if (at != std::string::npos && list.substr(at, end - at).find("\"error\":\"bench-end\"") != std::string::npos) {
        return ms_since(began);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::fprintf(stderr, "the stream's last line never showed\n");
    return -1;
  };
  std::vector<double> rates;
  for (int run = 0; run < kRuns; ++run) {
    std::size_t small_bytes = 0, bytes = 0;
    const double base = replay_ms("replay-empty-" + std::to_string(run), 0, &small_bytes);
    const double elapsed = replay_ms("replay-" + std::to_string(run), 50u * 1000 * 1000, &bytes);
    if (base < 0 || elapsed < 0) return 1;
    const double rate = static_cast<double>(bytes) / 1e6 / (std::max(1.0, elapsed - base) / 1000.0);
    std::printf("stream reader: %.1f MB of stream-JSON in %.0f ms (%.0f ms of it the start, as for a one-line stream) = "
                "%.0f MB/s reading; %.0f MB/s with the start\n",
                static_cast<double>(bytes) / 1e6, elapsed, base, rate, static_cast<double>(bytes) / 1e6 / (elapsed / 1000.0));
    rates.push_back(rate);
  }
  report("chat_bench", "stream-JSON reader on a recorded 50 MB stream", median_of(rates), Aim::kAtLeast, 200, " MB/s",
         median_of_runs(rates.size()));
  std::printf("app: rss %.1f MB, cpu %.2f s\n", app.rss_mb(), app.cpu_secs());
  return 0;
}
