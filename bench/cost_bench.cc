// What the cost worker's first pass over Claude Code transcripts costs, on
// two generated trees (430 MB and 1.7 GB by default, files of about 100 kB
// with a realistic line mix: prompts, streamed answers repeating their id and
// usage, tool results of 4 to 24 kB, attachments, system lines), all written
// this month, so the pass reads every file. Both trees are made first; then
// five rounds go through the trees by turns, each running by turns: `cat` of
// the same files on one thread (the page cache
// warm), the built velmora's first pass (the worker's first summary to its
// last, read from the app's event log) and `ccusage claude monthly --json
// --offline` (20.0.24, pinned in .bench-tools/ by scripts/bench_tools.sh).
// Targets: the pass at least 4x faster than ccusage and within 1.5x of cat,
// the same month total from velmora, ccusage and the generator, the pass's
// time growing no faster than the data from the small tree to the big one,
// an idle pass over the unchanged big tree under 50 ms and the app's resident
// memory during the pass under 100 MB.
// VELMORA_COST_BENCH_MB (sizes in MB, comma-separated) and
// VELMORA_COST_BENCH_ROUNDS change the runs; VELMORA_COST_BENCH_CCUSAGE=0
// leaves ccusage out while working on the app's own figures.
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

// Runs argv with the environment plus `extra`, its output to `out_path` and
// its input from `in_path`; the exit status and the wall time in ms.
std::pair<int, double> run(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                           const std::string& out_path, const std::string& in_path = "/dev/null") {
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
  posix_spawn_file_actions_addopen(&fa, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {-1, 0};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ms_since(t0)};
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
  double first_pass_ms = -1;  // from the first summary (scanning) to the last
  double spawn_to_totals_ms = -1;
  double rss_mb = -1;  // the most resident memory seen during the pass
  double idle_ms = -1;
  double month_usd = -1;
  uint64_t scanned = 0;
};

// One app from its start through its first pass; with `measure_idle`, then
// idle passes woken by hook events once the app is quiet.
AppRun run_app(const std::string& binary, const std::string& root, bool measure_idle) {
  AppRun r;
  const std::string log = root + "/events-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()) + ".jsonl";
  BenchAppOptions options;
  options.extra_env = {"CLAUDE_CONFIG_DIR=" + root + "/claude", "VELMORA_EVENT_LOG=" + log, "TZ=UTC"};
  const auto spawned = Clock::now();
  BenchApp app(binary, options);
  velmora::EventWatch watch(log);
  std::optional<Clock::time_point> began;
  long peak = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < deadline && r.first_pass_ms < 0) {
    for (const velmora::Json& v : watch.poll()) {
      if (!began) began = Clock::now();
      if (v.value("scanning", true) == false) {
        r.first_pass_ms = ms_since(*began);
        r.spawn_to_totals_ms = ms_since(spawned);
        r.month_usd = v["monthUsd"].get<double>();
        r.scanned = v["scannedFiles"].get<uint64_t>();
      }
    }
    if (began && r.first_pass_ms < 0) peak = std::max(peak, status_kb(app.pid(), "VmRSS:"));
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  r.rss_mb = static_cast<double>(peak) / 1024.0;
  if (!measure_idle || r.first_pass_ms < 0) return r;
  // The history timeline reads the same tree once after the first pass: an
  // idle pass is timed once the app has nothing else to do (its CPU time
  // stands still for half a second).
  const auto settle_deadline = Clock::now() + std::chrono::seconds(60);
  for (double before = app.cpu_secs(); Clock::now() < settle_deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double now = app.cpu_secs();
    if (now - before < 0.02) break;
    before = now;
  }
  std::vector<double> idle;
  for (int i = 0; i < 5; ++i) {
    const std::string body = R"({"hook_event_name":"Stop","session_id":"bench-idle","cwd":"/tmp"})";
    const auto t0 = Clock::now();
    const int fd = velmora::send_hook_request(app.hook_port(), app.hook_path(), body);
    if (fd >= 0) ::close(fd);
    bool seen = false;
    while (!seen && ms_since(t0) < 10000) {
      seen = !watch.poll().empty();
      if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The worker waits 400 ms after a wake-up for more of them before its pass.
    idle.push_back(ms_since(t0) - 400.0);
  }
  r.idle_ms = velmora::median_of(idle);
  return r;
}

// ccusage's month total for this month: its cost and tokens.
struct CcusageMonth {
  bool ok = false;
  double usd = 0;
  DayTokens tokens;
};

CcusageMonth ccusage_month(const std::string& json, const std::string& month) {
  CcusageMonth m;
  const velmora::Json j = velmora::Json::parse(json, nullptr, false);
  if (!j.is_object() || !j.contains("monthly")) return m;
  for (const auto& row : j["monthly"]) {
    if (row.value("month", "") != month) continue;
    m.ok = true;
    m.usd = row.value("totalCost", 0.0);
    m.tokens = DayTokens{row.value("inputTokens", uint64_t{0}), row.value("outputTokens", uint64_t{0}),
                         row.value("cacheCreationTokens", uint64_t{0}), row.value("cacheReadTokens", uint64_t{0})};
  }
  return m;
}

bool same_usd(double a, double b) { return std::abs(a - b) < 1e-6 * std::max(1.0, std::abs(b)); }

std::string money(double usd) {
  char text[32];
  std::snprintf(text, sizeof text, "$%.4f", usd);
  return text;
}

struct TreeFigures {
  double mb = 0;
  double cat_ms = 0, pass_ms = 0, ccusage_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = velmora::velmora_path(argc, argv);
  const std::string ccusage = std::filesystem::absolute(".bench-tools/node_modules/.bin/ccusage").string();
  const bool with_ccusage = env_number("VELMORA_COST_BENCH_CCUSAGE", 1) != 0;
  if (with_ccusage && !std::filesystem::exists(ccusage)) {
    std::fprintf(stderr, "cost_bench: %s is missing; run scripts/bench_tools.sh\n", ccusage.c_str());
    return 1;
  }
  std::vector<long> sizes;
  {
    const char* v = std::getenv("VELMORA_COST_BENCH_MB");
    std::string text = v != nullptr && *v != '\0' ? v : "430,1740";
    for (std::size_t start = 0; start <= text.size();) {
      const std::size_t comma = std::min(text.find(',', start), text.size());
      if (comma > start) sizes.push_back(std::strtol(text.substr(start, comma - start).c_str(), nullptr, 10));
      start = comma + 1;
    }
  }
  const int rounds = std::max(5, static_cast<int>(env_number("VELMORA_COST_BENCH_ROUNDS", 5)));
  ::setenv("TZ", "UTC", 1);
  const std::string bench = "cost_bench";
  int status = 0;
  char month[16];
  {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(month, sizeof month, "%Y-%m", &utc);
  }
  // Every tree is made first and the rounds go through them by turns, so a
  // busy moment of the machine weighs on each tree's figures alike (the
  // growth from one tree to the next compares them).
  struct Tree {
    std::string root, list;
    Expected ex;
    double mb = 0;
    std::vector<double> cat_ms, pass_ms, ccu_ms, rss;
    AppRun first;
    CcusageMonth ccu;
  };
  std::vector<Tree> made;
  for (const long mb : sizes) {
    char tmpl[] = "/tmp/velmora-cost-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    Tree t;
    t.root = tmpl;
    const std::string projects = t.root + "/claude/projects";
    const auto g0 = Clock::now();
    // About 100 kB per transcript, as a long-running user's tree has them.
    t.ex = generate(projects, static_cast<uint64_t>(mb) << 20, static_cast<int>(std::max(1L, mb * 10)));
    t.mb = static_cast<double>(t.ex.bytes) / (1 << 20);
    std::printf("cost_bench: tree of %d files, %.0f MB, %zu days, generated in %.1f s\n", t.ex.files, t.mb,
                t.ex.days.size(), ms_since(g0) / 1000);
    // The files of the pass, for cat: every transcript of the tree.
    t.list = t.root + "/files.list";
    std::ofstream out(t.list, std::ios::binary);
    for (const auto& e : std::filesystem::recursive_directory_iterator(projects)) {
      if (e.is_regular_file() && e.path().extension() == ".jsonl") out << e.path().string() << '\0';
    }
    made.push_back(std::move(t));
  }
  const std::vector<std::string> cat = {"xargs", "-0", "cat"};
  for (const Tree& t : made) (void)run(cat, {}, "/dev/null", t.list);  // warm the page cache
  for (int i = 0; i < rounds; ++i) {
    for (std::size_t k = 0; k < made.size(); ++k) {
      Tree& t = made[k];
      t.cat_ms.push_back(run(cat, {}, "/dev/null", t.list).second);
      const AppRun app = run_app(binary, t.root, i == 0 && k + 1 == made.size());
      if (app.first_pass_ms < 0) {
        std::printf("cost_bench: the app's first pass did not end\n");
        return 1;
      }
      if (i == 0) t.first = app;
      t.pass_ms.push_back(app.first_pass_ms);
      t.rss.push_back(app.rss_mb);
      if (with_ccusage) {
        const std::string out = t.root + "/ccusage.json";
        const auto [code, ms] = run({ccusage, "claude", "monthly", "--json", "--offline"},
                                    {"HOME=" + t.root, "CLAUDE_CONFIG_DIR=" + t.root + "/claude", "TZ=UTC"}, out);
        if (code != 0) {
          std::printf("cost_bench: ccusage exited %d\n", code);
          return 1;
        }
        t.ccu_ms.push_back(ms);
        t.ccu = ccusage_month(slurp(out), month);
      }
    }
  }
  std::vector<TreeFigures> trees;
  for (Tree& t : made) {
    TreeFigures f{t.mb, velmora::median_of(t.cat_ms), velmora::median_of(t.pass_ms), velmora::median_of(t.ccu_ms)};
    trees.push_back(f);
    const Expected& ex = t.ex;
    const AppRun& first = t.first;
    const CcusageMonth& ccu = t.ccu;
    char size_text[32];
    std::snprintf(size_text, sizeof size_text, "%.0f MB", t.mb);
    const std::string measured = "medians of " + std::to_string(rounds) + " rounds, alternated";
    std::printf("cost_bench: %s: cat %.0f ms, velmora first pass %.0f ms (spawn to totals %.0f ms), ccusage %.0f ms\n",
                size_text, f.cat_ms, f.pass_ms, first.spawn_to_totals_ms, f.ccusage_ms);
    if (with_ccusage) {
      velmora::report(bench, std::string("first pass, ") + size_text + ": times faster than ccusage 20.0.24",
                      f.ccusage_ms / f.pass_ms, velmora::Aim::kAtLeast, 4, "x", measured);
    }
    velmora::report(bench, std::string("first pass, ") + size_text + ": time of one-thread cat of the same files",
                    f.pass_ms / f.cat_ms, velmora::Aim::kAtMost, 1.5, "x", measured);
    std::string found = "velmora " + money(first.month_usd) + ", generated " + money(ex.usd);
    bool equal = same_usd(first.month_usd, ex.usd);
    if (with_ccusage) {
      DayTokens want;
      for (const auto& [day, tokens] : ex.days) {
        want.input += tokens.input;
        want.output += tokens.output;
        want.cache_create += tokens.cache_create;
        want.cache_read += tokens.cache_read;
      }
      found += ", ccusage " + money(ccu.usd) + (ccu.tokens == want ? " (tokens equal)" : " (TOKENS DIFFER)");
      equal = equal && ccu.ok && same_usd(ccu.usd, ex.usd) && ccu.tokens == want;
    }
    velmora::report_check(bench, std::string("month total, ") + size_text, equal, found, "equal",
                          std::to_string(first.scanned) + " files scanned");
    velmora::report(bench, std::string("resident memory during the first pass, ") + size_text,
                    velmora::median_of(t.rss), velmora::Aim::kAtMost, 100, " MB", velmora::median_of_runs(t.rss.size()));
    if (first.idle_ms >= 0) {
      velmora::report(bench, std::string("idle pass over the unchanged tree, ") + size_text, first.idle_ms,
                      velmora::Aim::kAtMost, 50, " ms", "median of 5 passes");
    }
    std::error_code ec;
    std::filesystem::remove_all(t.root, ec);
  }
  if (trees.size() >= 2) {
    const TreeFigures& small = trees.front();
    const TreeFigures& big = trees.back();
    // Time per byte on the big tree against the small one: at most 1 means
    // the time grew no faster than the data.
    velmora::report(bench, "first pass time growth over data growth, small tree to big",
                    (big.pass_ms / small.pass_ms) / (big.mb / small.mb), velmora::Aim::kAtMost, 1.0, "x",
                    "from the medians above");
  }
  return status;
}
