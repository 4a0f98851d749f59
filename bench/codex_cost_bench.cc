// Prints what the cost worker's Codex scan costs on a large rollout tree: a
// synthetic CODEX_HOME (about 1 GB of rollouts in date folders, a third of
// the files compressed with the zstd command, realistic line kinds) read by
// the built velmora's first pass and by `zstd -dc` plus `cat` of the same
// files, alternated, with the ratio of medians. Target: within 1.5x. Checks
// that velmora's month total is the one the generator priced.
// VELMORA_CODEX_BENCH_MB and VELMORA_CODEX_BENCH_FILES shrink the tree.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cost/codex_scan.h"
#include "util/json.h"

namespace {

using Clock = std::chrono::steady_clock;

// Handed to posix_spawn so that children inherit this process's environment, PATH included, which
// the shell command in main needs to find its tools.
extern "C" char** environ;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes a copy, so the caller's samples keep their order. An even count gives the upper of the two
// middle values: {1, 2, 3, 4} gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// An unset or empty variable gives the fallback. Text that does not start with a number gives 0,
// as strtol does.
long env_number(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::strtol(v, nullptr, 10) : fallback;
}

// Runs argv to its end with its output thrown away; the wall time in ms, or -1.
double run(const std::vector<std::string>& argv) {
  // The spawn call wants mutable char pointers, so they point into this copy. It must not change
  // or go away before the call.
  std::vector<std::string> a = argv;
  std::vector<char*> args;
  for (auto& s : a) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const auto t0 = Clock::now();
  pid_t pid = -1;
  // No PATH search happens here, so the first argument must be a path to the program. Failure
  // comes back as the return value, not in errno.
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A non-zero exit and death by a signal both count as failure. The time includes starting the
  // child and waiting for its end.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms_since(t0) : -1;
}

// What the generator wrote: the expected dollars, and the size before any compression.
struct Tree {
  double usd = 0;
  uint64_t bytes = 0;
  int files = 0;
};

// The seed is fixed, so the same target, file count and date give the same tree. `files` must be
// above zero because the target is divided by it.
Tree generate(const std::string& sessions, uint64_t target, int files) {
  Tree t;
  std::mt19937_64 rng(11);
  // The alphabet has 46 characters and no quote, backslash or control character, so any slice can
  // go into a JSON string unescaped.
  std::string filler;
  for (int i = 0; i < 64 * 1024; ++i) filler += "abcdefghij klmnopqrst uvwxyz0123 456789 ,.;:-_"[rng() % 46];
  // `n` must stay below the filler's 65536 characters, or the subtraction leaves no valid offset.
  // The longest slice asked for is 17999.
  const auto text = [&](std::size_t n) { return filler.substr(rng() % (filler.size() - n), n); };
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  // With the defaults, 1073741824 / 3000 gives about 358 kB a file.
  const uint64_t per_file = target / static_cast<uint64_t>(files);
  const char* models[] = {"gpt-6.2-sol", "gpt-6.1-terra", "GPT-6.2-Astra"};
  for (int f = 0; f < files; ++f) {
    // Spreads the files over the days from the 1st to today, so that all of them count towards the
    // current month. On the 10th, files 0 to 9 get days 1 to 10 and file 10 starts again at day 1.
    const int day = 1 + f % utc.tm_mday;
    char dir[96], date[48];
    std::snprintf(dir, sizeof dir, "/%04d/%02d/%02d", utc.tm_year + 1900, utc.tm_mon + 1, day);
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, day);
    std::filesystem::create_directories(sessions + dir);
    // Adding to a twelve-digit base keeps the last group of the id at twelve digits and makes each
    // id distinct.
    const std::string id = "0190c0de-0000-7000-8000-" + std::to_string(100000000000 + f);
    const std::string ts = std::string(date) + "T00:00:00.000Z";
    const char* model = models[f % 3];
    std::string out = R"({"timestamp":")" + ts + R"(","ordinal":0,"type":"session_meta","payload":{"id":")" + id +
                      R"(","cwd":"/home/dev/proj)" + std::to_string(f % 30) +
                      R"(","originator":"codex_cli_rs","source":"cli","base_instructions":{"text":")" + text(6000) +
                      "\"}}}\n";
    // The model is named here and not in the token counts below, so this line has to come before
    // them.
    out += R"({"timestamp":")" + ts + R"(","type":"turn_context","payload":{"cwd":"/home/dev/proj","model":")" + model +
           R"(","approval_policy":"on-request","sandbox_policy":{"type":"read-only"},"summary":"auto"}})" + "\n";
    uint64_t total = 0;
    // The size is checked only between rounds, so a file ends with a whole round, a little over
    // its share. A share smaller than the two opening lines gives a file without token counts,
    // which adds no dollars.
    while (out.size() < per_file) {
      out += R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
             text(300) + "\"}]}}\n";
      out += R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"function_call","name":"exec_command","arguments":")" +
             text(200) + R"(","call_id":"call_1"}})" + "\n";
      out += R"({"timestamp":")" + ts + R"(","type":"response_item","payload":{"type":"function_call_output","call_id":"call_1","output":")" +
             text(3000 + rng() % 15000) + "\"}}\n";
      // `in` is at least 1000, so the modulo is valid and `cached` is always smaller than `in`.
      const uint64_t in = 1000 + rng() % 300000, cached = rng() % in, o = 10 + rng() % 4000;
      total += in + o;
      out += R"({"timestamp":")" + ts + R"(","type":"event_msg","payload":{"type":"token_count","info":{"total_token_usage":{"input_tokens":0,"cached_input_tokens":0,"output_tokens":0,"total_tokens":)" +
             std::to_string(total) + R"(},"last_token_usage":{"input_tokens":)" + std::to_string(in) +
             R"(,"cached_input_tokens":)" + std::to_string(cached) + R"(,"output_tokens":)" + std::to_string(o) +
             R"(,"reasoning_output_tokens":0,"total_tokens":)" + std::to_string(in + o) +
             R"(},"model_context_window":400000},"rate_limits":{"primary":{"used_percent":12.5,"window_minutes":300,"resets_at":1797390000},"secondary":{"used_percent":3.0,"window_minutes":10080,"resets_at":1797900000}}}})" +
             "\n";
      // Prices the same per-turn numbers that went into last_token_usage, not the running total.
      // Each name in `models` must have a price, since the result is dereferenced directly.
      t.usd += *velmora::codex_price(model, in, cached, o);
    }
    const std::string path = sessions + dir + "/rollout-" + std::string(date) + "T00-00-00-" + id + ".jsonl";
    std::ofstream(path, std::ios::binary) << out;
    t.bytes += out.size();
    // Files 0, 3, 6 and so on, which are also the ones with the first model. --rm drops the plain
    // file, so each rollout exists in one form and is read once.
    if (f % 3 == 0) {
      if (run({"/usr/bin/zstd", "-q", "-3", "--rm", path, "-o", path + ".zst"}) < 0) {
        std::fprintf(stderr, "codex_cost_bench: the zstd command failed (scripts/deps.sh installs it)\n");
        std::exit(1);
      }
    }
    ++t.files;
  }
  return t;
}

// The first pass of one app start: its time from the first summary to the
// finished one, and the month's dollars.
std::pair<double, double> first_pass(const std::string& binary, const std::string& root, int round) {
  // A log of its own for each round keeps the events of earlier starts out of this one.
  const std::string log = root + "/events-" + std::to_string(round) + ".jsonl";
  velmora::BenchAppOptions options;
  options.extra_env = {"CODEX_HOME=" + root + "/codex", "VELMORA_EVENT_LOG=" + log, "TZ=UTC"};
  velmora::BenchApp app(binary, options);
  velmora::EventWatch watch(log);
  std::optional<Clock::time_point> began;
  const auto deadline = Clock::now() + std::chrono::minutes(5);
  while (Clock::now() < deadline) {
    for (const velmora::Json& v : watch.poll()) {
      // Timing starts when the first event is seen, so the app's own start is left out. An event
      // without "scanning" counts as unfinished.
      if (!began) began = Clock::now();
      if (v.value("scanning", true) == false) return {ms_since(*began), v["monthUsd"].get<double>()};
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // Five minutes passed without a finished summary; the caller tests for the negative time.
  return {-1, -1};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string binary = velmora::velmora_path(argc, argv);
  const uint64_t target = static_cast<uint64_t>(env_number("VELMORA_CODEX_BENCH_MB", 1024)) << 20;
  const int files = static_cast<int>(env_number("VELMORA_CODEX_BENCH_FILES", 3000));
  char tmpl[] = "/tmp/velmora-codex-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  const std::string sessions = root + "/codex/sessions";
  ::setenv("TZ", "UTC", 1);
  const auto g0 = Clock::now();
  const Tree tree = generate(sessions, target, files);
  std::printf("codex_cost_bench: %d rollouts, %.0f MB uncompressed, a third as .zst, generated in %.1f s\n", tree.files,
              static_cast<double>(tree.bytes) / (1 << 20), ms_since(g0) / 1000);

  const std::vector<std::string> raw = {
      "/bin/sh", "-c",
      "find '" + sessions + "' -name '*.jsonl.zst' -print0 | xargs -0 zstd -dcq && find '" + sessions +
          "' -name '*.jsonl' -print0 | xargs -0 cat"};
  (void)run(raw);  // warm the page cache
  std::vector<double> raw_ms, pass_ms;
  double month = -1;
  // The variable can only raise the number of rounds: 3 still gives 5, 9 gives 9.
  const int rounds = std::max(5, static_cast<int>(env_number("VELMORA_CODEX_BENCH_ROUNDS", 5)));
  for (int i = 0; i < rounds; ++i) {
    raw_ms.push_back(run(raw));
    // Running both readers in each round lets a slow drift of the machine touch both medians
    // alike.
    const auto [ms, usd] = first_pass(binary, root, i);
    if (ms < 0) {
      std::printf("codex_cost_bench: the app's first pass did not end\n");
      return 1;
    }
    pass_ms.push_back(ms);
    month = usd;
  }
  // Sums of doubles added in another order differ slightly, so the tolerance is a millionth of the
  // total, and never under a millionth of a dollar. For $2000 it is $0.002.
  const bool usd_equal = std::abs(month - tree.usd) < 1e-6 * std::max(1.0, tree.usd);
  std::printf("codex_cost_bench: zstd -dc + cat %.0f ms, velmora first pass %.0f ms\n", median(raw_ms), median(pass_ms));
  velmora::report("codex_cost_bench", "Codex first pass: time of zstd -dc and cat of the same rollouts",
                  median(pass_ms) / median(raw_ms), velmora::Aim::kAtMost, 1.5, "x",
                  "medians of " + std::to_string(rounds) + " rounds, alternated");
  char found[96];
  std::snprintf(found, sizeof found, "velmora $%.4f, generated $%.4f", month, tree.usd);
  velmora::report_check("codex_cost_bench", "Codex month total", usd_equal, found, "equal", "the last round");
  // With an error code, a failed cleanup neither throws nor changes the exit status.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return 0;
}
