// Prints what the cost worker's Claude scan costs on a large transcript tree:
// a synthetic tree (about 2 GB in 20,000 files, a realistic line mix with
// streamed duplicates and big tool results) is read by the built velmora's
// first pass, by a raw `cat` and by `ccusage daily --json --offline` (pinned
// in .bench-tools/ by scripts/bench_tools.sh), alternated, with the ratio of
// medians. Targets: first pass within 1.5x of the raw read, at least 4x faster
// than ccusage, an idle pass over the unchanged tree under 50 ms, resident
// memory under 100 MB. Checks the same per-day token totals from ccusage and
// the same dollar total from velmora as the generator wrote.
// VELMORA_COST_BENCH_MB and VELMORA_COST_BENCH_FILES shrink the tree;
// VELMORA_COST_BENCH_CCUSAGE=0 leaves out ccusage (its runs take minutes), for
// iterating on the app's own figures only.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cost/claude_prices.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using velmora::BenchApp;
using velmora::BenchAppOptions;

extern "C" char** environ;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

struct DayTokens {
  uint64_t input = 0, output = 0, cache_create = 0, cache_read = 0;
  bool operator==(const DayTokens&) const = default;
};

struct Expected {
  std::map<std::string, DayTokens> days;  // UTC date -> tokens
  double usd = 0;
  uint64_t bytes = 0;
  int files = 0;
};

// Writes the tree under `projects`: sessions of turns made of a prompt, one
// to three streamed lines of the answer (same id, growing output), a tool
// result of 4 to 24 KB, and now and then an attachment or system line.
Expected generate(const std::string& projects, uint64_t target_bytes, int files) {
  Expected ex;
  std::mt19937_64 rng(7);
  std::string filler;
  for (int i = 0; i < 64 * 1024; ++i) filler += "abcdefghij klmnopqrst uvwxyz0123 456789 ,.;:-_"[rng() % 46];
  const auto text = [&](std::size_t n) { return filler.substr(rng() % (filler.size() - n), n); };

  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const int today = utc.tm_mday;
  const uint64_t per_file = target_bytes / static_cast<uint64_t>(files);
  const char* models[] = {"claude-sonnet-4-5-20250929", "claude-opus-4-5-20251101", "claude-haiku-4-5-20251001"};
  long msg = 0;
  for (int f = 0; f < files; ++f) {
    const std::string dir = projects + "/-home-dev-proj" + std::to_string(f % 40);
    std::filesystem::create_directories(dir);
    const std::string sid = "sess-" + std::to_string(f);
    std::string out;
    out.reserve(per_file + 64 * 1024);
    while (out.size() < per_file) {
      const int day = 1 + static_cast<int>(rng() % static_cast<unsigned>(today));
      char date[48], clock[48];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, day);
      const int hour = day == today ? static_cast<int>(rng() % static_cast<unsigned>(std::max(1, utc.tm_hour))) : static_cast<int>(rng() % 24);
      std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d.%03dZ", hour, static_cast<int>(rng() % 60),
                    static_cast<int>(rng() % 60), static_cast<int>(rng() % 1000));
      const std::string ts = std::string(date) + clock;
      const std::string cwd = "/home/dev/proj" + std::to_string(f % 40);
      out += R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":")" + cwd + R"(","sessionId":")" + sid +
             R"(","version":"2.1.353","gitBranch":"main","type":"user","message":{"role":"user","content":")" +
             text(200) + R"("},"uuid":"u)" + std::to_string(msg) + R"(","timestamp":")" + ts + "\"}\n";
      const std::string id = "msg_" + std::to_string(++msg);
      const std::string req = "req_" + std::to_string(msg);
      const char* model = models[rng() % 3];
      const uint64_t in = 3 + rng() % 50, cc = rng() % 20000, cr = rng() % 200000, o = 50 + rng() % 3000;
      const int parts = 1 + static_cast<int>(rng() % 3);
      for (int p = 0; p < parts; ++p) {
        // Streamed parts repeat the id and the message's usage, one line per content block.
        const uint64_t shown_o = o;
        out += R"({"parentUuid":"p","isSidechain":false,"userType":"external","cwd":")" + cwd + R"(","sessionId":")" +
               sid + R"(","version":"2.1.353","gitBranch":"main","message":{"id":")" + id +
               R"(","type":"message","role":"assistant","model":")" + model +
               R"(","content":[{"type":"text","text":")" + text(300 + rng() % 1500) +
               R"("}],"stop_reason":"tool_use","stop_sequence":null,"usage":{"input_tokens":)" + std::to_string(in) +
               R"(,"cache_creation_input_tokens":)" + std::to_string(cc) + R"(,"cache_read_input_tokens":)" +
               std::to_string(cr) + R"(,"cache_creation":{"ephemeral_5m_input_tokens":)" + std::to_string(cc) +
               R"(,"ephemeral_1h_input_tokens":0},"output_tokens":)" + std::to_string(shown_o) +
               R"(,"service_tier":"standard"}},"requestId":")" + req + R"(","type":"assistant","uuid":"a)" +
               std::to_string(msg) + "-" + std::to_string(p) + R"(","timestamp":")" + ts + "\"}\n";
      }
      DayTokens& d = ex.days[date];
      d.input += in;
      d.output += o;
      d.cache_create += cc;
      d.cache_read += cr;
      ex.usd += *velmora::claude_price(model, velmora::TokenUsage{in, cc, 0, cr, o});
      out += R"({"parentUuid":"p","isSidechain":false,"type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_)" +
             std::to_string(msg) + R"(","type":"tool_result","content":")" + text(4000 + rng() % 20000) +
             R"(","is_error":false}]},"uuid":"t)" + std::to_string(msg) + R"(","timestamp":")" + ts + "\"}\n";
      if (rng() % 8 == 0) {
        out += R"({"type":"attachment","attachment":{"type":"file","content":")" + text(1500) + R"("},"timestamp":")" +
               ts + "\"}\n";
      }
      if (rng() % 16 == 0) {
        out += R"({"type":"system","subtype":"turn_duration","durationMs":1234,"timestamp":")" + std::string(ts) + "\"}\n";
      }
    }
    std::ofstream(dir + "/" + sid + ".jsonl", std::ios::binary) << out;
    ex.bytes += out.size();
    ++ex.files;
  }
  return ex;
}

// Runs argv with the environment plus `extra`, its output to `out_path`; the
// exit status and the wall time in ms.
std::pair<int, double> run(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                           const std::string& out_path) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.begin(), extra.begin(), extra.end());
  std::vector<char*> envp, args;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> a = argv;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) return {-1, 0};
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ms_since(t0)};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The vault payloads in the app's event log so far.
std::vector<velmora::Json> vaults(const std::string& log) {
  std::vector<velmora::Json> out;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("\"rozid://vault\"") == std::string::npos) continue;
    velmora::Json j = velmora::Json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(j["payload"]);
  }
  return out;
}

// A field of /proc/<pid>/status in kB ("VmRSS:", "VmHWM:").
long status_kb(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  }
  return -1;
}

struct AppRun {
  double first_pass_ms = -1;
  double idle_ms = -1;
  double rss_mb = -1;      // the most resident memory seen during the first pass
  double app_peak_mb = -1;  // the app's own high-water mark when the pass ended
  double anon_mb = -1, file_mb = -1;  // the peak's heap and stack pages, and its mapped files
  double quiet_mb = -1;  // resident once the history's first read is done too
  double month_usd = -1;
  uint64_t scanned = 0;
  double settle_ms = 0;  // from the end of the first pass until the app was quiet
};

// One app from start through its first pass, then idle passes woken by hook events.
AppRun run_app(const std::string& binary, const std::string& root, bool measure_idle) {
  AppRun r;
  const std::string log = root + "/events-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".jsonl";
  BenchAppOptions options;
  options.extra_env = {"CLAUDE_CONFIG_DIR=" + root + "/claude", "VELMORA_EVENT_LOG=" + log, "TZ=UTC"};
  BenchApp app(binary, options);
  if (app.wait_listening() < 0) return r;
  // From the worker's first summary (scanning) to the end of its first pass.
  std::optional<Clock::time_point> began;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  long pass_peak = 0;
  while (Clock::now() < deadline) {
    if (const long now = status_kb(app.pid(), "VmRSS:"); now > pass_peak) {
      pass_peak = now;
      r.anon_mb = static_cast<double>(status_kb(app.pid(), "RssAnon:")) / 1024.0;
      r.file_mb = static_cast<double>(status_kb(app.pid(), "RssFile:")) / 1024.0;
    }
    const std::vector<velmora::Json> v = vaults(log);
    if (!began && !v.empty()) began = Clock::now();
    if (!v.empty() && v.back().value("scanning", true) == false) {
      r.first_pass_ms = began ? ms_since(*began) : -1;
      r.month_usd = v.back()["monthUsd"].get<double>();
      r.scanned = v.back()["scannedFiles"].get<uint64_t>();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const auto settle_from = Clock::now();
  r.rss_mb = static_cast<double>(pass_peak) / 1024.0;
  r.app_peak_mb = static_cast<double>(status_kb(app.pid(), "VmHWM:")) / 1024.0;
  if (!measure_idle || r.first_pass_ms < 0) return r;
  // The history timeline reads the same tree once after the start, on its
  // own thread, and takes longer than the cost pass: an idle pass is timed
  // once the app has nothing else to do (its CPU time stands still for half a
  // second), not while it shares the machine with that first read.
  const auto settle_deadline = Clock::now() + std::chrono::seconds(60);
  for (double before = app.cpu_secs(); Clock::now() < settle_deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = app.cpu_secs();
    if (now - before < 0.02) break;
    before = now;
  }
  r.settle_ms = ms_since(settle_from);
  r.quiet_mb = static_cast<double>(status_kb(app.pid(), "VmRSS:")) / 1024.0;
  std::vector<double> idle;
  const auto vault_lines = [&] { return velmora::count_of(slurp(log), "\"rozid://vault\""); };
  for (int i = 0; i < 5; ++i) {
    const std::size_t before = vault_lines();
    const std::string body = R"({"hook_event_name":"Stop","session_id":"bench-idle","cwd":"/tmp"})";
    const auto t0 = Clock::now();
    const int fd = velmora::send_hook_request(app.hook_port(), app.hook_path(), body);
    if (fd >= 0) ::close(fd);
    // Only the log's size is watched until it grows, so the watching costs little.
    const auto size0 = std::filesystem::file_size(log);
    while (ms_since(t0) < 10000) {
      std::error_code ec;
      if (std::filesystem::file_size(log, ec) != size0 && vault_lines() > before) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The worker waits 400 ms after a wake-up for more of them before its pass.
    idle.push_back(ms_since(t0) - 400.0);
  }
  r.idle_ms = median(idle);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = velmora::velmora_path(argc, argv);
  const std::string ccusage = std::filesystem::absolute(".bench-tools/node_modules/.bin/ccusage").string();
  const bool with_ccusage = env_number("VELMORA_COST_BENCH_CCUSAGE", 1) != 0;
  if (with_ccusage && !std::filesystem::exists(ccusage)) {
    std::fprintf(stderr, "cost_bench: %s is missing; run scripts/bench_tools.sh\n", ccusage.c_str());
    return 1;
  }
  const uint64_t target = static_cast<uint64_t>(env_number("VELMORA_COST_BENCH_MB", 2048)) << 20;
  const int files = static_cast<int>(env_number("VELMORA_COST_BENCH_FILES", 20000));
  char tmpl[] = "/tmp/velmora-cost-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  const std::string projects = root + "/claude/projects";
  ::setenv("TZ", "UTC", 1);

  const auto g0 = Clock::now();
  const Expected ex = generate(projects, target, files);
  std::printf("cost_bench: tree of %d files, %.0f MB, %zu days, generated in %.1f s\n", ex.files,
              static_cast<double>(ex.bytes) / (1 << 20), ex.days.size(), ms_since(g0) / 1000);

  const std::vector<std::string> cat = {"/bin/sh", "-c", "find '" + projects + "' -type f -name '*.jsonl' -print0 | xargs -0 cat"};
  (void)run(cat, {}, "/dev/null");  // warm the page cache
  const int rounds = static_cast<int>(env_number("VELMORA_COST_BENCH_ROUNDS", 3));
  std::vector<double> cat_ms, pass_ms, ccu_ms;
  AppRun last, worst;  // worst: the round with the most resident memory
  double idle_ms = -1, settle_ms = 0, quiet_mb = -1;
  std::string ccu_out;
  for (int i = 0; i < rounds; ++i) {
    cat_ms.push_back(run(cat, {}, "/dev/null").second);
    last = run_app(binary, root, i == 0);
    if (i == 0) {
      idle_ms = last.idle_ms;
      settle_ms = last.settle_ms / 1000.0;
      quiet_mb = last.quiet_mb;
    }
    if (i == 0 || last.rss_mb > worst.rss_mb) worst = last;
    pass_ms.push_back(last.first_pass_ms);
    if (with_ccusage && i < 2) {
      const std::string out = root + "/ccusage.json";
      const auto [code, t] = run({ccusage, "daily", "--json", "--offline"},
                                 {"CLAUDE_CONFIG_DIR=" + root + "/claude", "TZ=UTC"}, out);
      if (code != 0) std::fprintf(stderr, "cost_bench: ccusage exited %d\n", code);
      ccu_ms.push_back(t);
      ccu_out = slurp(out);
    }
  }

  // The same tree read by both: per-day tokens from ccusage, dollars from velmora.
  bool tokens_equal = true;
  const velmora::Json ccu = velmora::Json::parse(ccu_out, nullptr, false);
  std::map<std::string, DayTokens> got;
  if (ccu.is_object() && ccu.contains("daily")) {
    for (const auto& d : ccu["daily"]) {
      got[d["date"].get<std::string>()] = DayTokens{d["inputTokens"].get<uint64_t>(), d["outputTokens"].get<uint64_t>(),
                                                    d["cacheCreationTokens"].get<uint64_t>(),
                                                    d["cacheReadTokens"].get<uint64_t>()};
    }
  }
  tokens_equal = !with_ccusage || got == ex.days;
  const bool usd_equal = std::abs(last.month_usd - ex.usd) < 1e-6 * std::max(1.0, ex.usd);

  const double cat_med = median(cat_ms), pass_med = median(pass_ms), ccu_med = median(ccu_ms);
  std::printf("cost_bench: raw cat %.0f ms, velmora first pass %.0f ms (%.2fx of cat, target <= 1.5x)\n", cat_med,
              pass_med, pass_med / cat_med);
  if (with_ccusage) {
    std::printf("cost_bench: ccusage daily --json --offline %.0f ms (velmora %.1fx faster, target >= 4x)\n", ccu_med,
                ccu_med / pass_med);
  } else {
    std::printf("cost_bench: ccusage left out (VELMORA_COST_BENCH_CCUSAGE=0)\n");
  }
  std::printf("cost_bench: idle pass over %llu unchanged files %.1f ms (target < 50 ms), timed once the app was "
              "quiet, %.1f s after the first pass, with %.1f MB resident\n",
              static_cast<unsigned long long>(last.scanned), idle_ms, settle_ms, quiet_mb);
  std::printf("cost_bench: resident memory during the first pass at most %.1f MB over %d rounds (target < 100 MB: "
              "%.1f MB anonymous, %.1f MB mapped files); the app's high-water mark %.1f MB\n",
              worst.rss_mb, rounds, worst.anon_mb, worst.file_mb, worst.app_peak_mb);
  std::printf("cost_bench: per-day tokens ccusage vs generated: %s; velmora month $%.4f vs generated $%.4f: %s\n",
              !with_ccusage ? "not compared" : tokens_equal ? "equal" : "DIFFERENT", last.month_usd, ex.usd, usd_equal ? "equal" : "DIFFERENT");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return tokens_equal && usd_equal ? 0 : 1;
}
