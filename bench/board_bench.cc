// The repository board through the built app, started headless in a private
// home, called as the page calls it (get_board over the UI bridge). One
// session's transcript names a clone with 20 branches, two linked worktrees
// and upstreams; `gh` is the stand-in of the tests (tests/support), first on
// the app's PATH, answering 20 pull requests and 60 runs.
//
// Figures: git alone (a forced get_board while gh answers at once), gh alone
// (the board's three gh calls side by side with the stand-in taking 300 ms,
// run by this program), a cold get_board (forced, gh taking 300 ms) against
// the larger of the two, and a cached get_board. Targets: the cold call
// within 15 % of max(git, gh), since git and gh run side by side; the cached
// call under 25 ms.
// Usage: board_bench [path to velmora] [runs]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "board/github.h"
#include "proc/run.h"
#include "util/clock.h"
#include "util/json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p95(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * 95 / 100)];
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// One figure beside its target, as a line make bench gathers.
bool report(const char* figure, double value, double target, const std::string& how) {
  const bool met = value >= 0 && value <= target;
  std::printf("result: board_bench | %s | %.1f ms | <= %.1f ms | %s | %s\n", figure, value, target, met ? "met" : "MISSED",
              how.c_str());
  return met;
}

bool git(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "-c", "init.defaultBranch=main",
                             "-c", "protocol.file.allow=always"});
  const velmora::Result<std::string> r = velmora::run_command("/usr/bin/git", args, dir, 60);
  if (!r.ok()) std::printf("board_bench: git %s: %s\n", args[8].c_str(), r.error().c_str());
  return r.ok();
}

void write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A clone of a bare origin: main with 40 commits, 20 branches of two commits
// each (every other one pushed and tracked), two of them checked out in
// linked worktrees with a change each.
bool make_repository(const std::string& root) {
  const std::string origin = root + "/origin.git", seed = root + "/seed", shop = root + "/shop";
  fs::create_directories(seed);
  if (!git(root, {"init", "-q", "--bare", origin}) || !git(seed, {"init", "-q"})) return false;
  for (int i = 0; i < 40; ++i) {
    write(seed + "/src/file" + std::to_string(i % 8) + ".txt", "line " + std::to_string(i) + "\n");
    if (!git(seed, {"add", "-A"}) || !git(seed, {"commit", "-q", "-m", "main " + std::to_string(i)})) return false;
  }
  if (!git(seed, {"remote", "add", "origin", origin}) || !git(seed, {"push", "-q", "origin", "main"})) return false;
  if (!git(root, {"clone", "-q", origin, shop})) return false;
  for (int b = 0; b < 20; ++b) {
    const std::string name = "feature/work-" + std::to_string(b);
    if (!git(shop, {"checkout", "-q", "-b", name, "main"})) return false;
    for (int c = 0; c < 2; ++c) {
      write(shop + "/src/" + std::to_string(b) + ".txt", std::to_string(c) + "\n");
      if (!git(shop, {"add", "-A"}) || !git(shop, {"commit", "-q", "-m", name + " step " + std::to_string(c)})) return false;
    }
    if (b % 2 == 0 && !git(shop, {"push", "-q", "-u", "origin", name})) return false;
  }
  if (!git(shop, {"checkout", "-q", "main"})) return false;
  for (const int b : {3, 4}) {
    const std::string wt = root + "/shop-wt" + std::to_string(b);
    if (!git(shop, {"worktree", "add", "-q", wt, "feature/work-" + std::to_string(b)})) return false;
    write(wt + "/src/changed.txt", "changed\n");
  }
  return true;
}

void write_answers(const std::string& answers) {
  write(answers + "/repo-view.json",
        R"({"nameWithOwner":"bench/shop","url":"https://github.com/bench/shop","defaultBranchRef":{"name":"main"}})");
  velmora::Json prs = velmora::Json::array();
  for (int i = 0; i < 20; ++i) {
    prs.push_back({{"number", 100 + i},
                   {"title", "작업 " + std::to_string(i)},
                   {"state", i % 3 ? "OPEN" : "MERGED"},
                   {"isDraft", false},
                   {"url", "https://github.com/bench/shop/pull/" + std::to_string(100 + i)},
                   {"headRefName", "feature/work-" + std::to_string(i)},
                   {"author", {{"login", "bench"}}},
                   {"updatedAt", "2026-12-20T10:00:00Z"},
                   {"mergedAt", nullptr},
                   {"reviewDecision", "REVIEW_REQUIRED"},
                   {"isCrossRepository", false},
                   {"statusCheckRollup",
                    {{{"__typename", "CheckRun"}, {"name", "test"}, {"status", "COMPLETED"}, {"conclusion", "SUCCESS"}},
                     {{"__typename", "StatusContext"}, {"context", "ci/lint"}, {"state", "PENDING"}}}}});
  }
  write(answers + "/pr-list.json", prs.dump());
  velmora::Json runs = velmora::Json::array();
  for (int i = 0; i < 60; ++i) {
    runs.push_back({{"headBranch", "feature/work-" + std::to_string(i % 20)},
                    {"status", "completed"},
                    {"conclusion", i % 7 ? "success" : "failure"},
                    {"workflowName", i % 2 ? "ci" : "lint"},
                    {"createdAt", "2026-12-2" + std::to_string(i % 10) + "T10:00:00Z"},
                    {"url", "https://github.com/bench/shop/actions/runs/" + std::to_string(i)}});
  }
  write(answers + "/run-list.json", runs.dump());
}

// The board's three gh calls side by side, as a scan starts them.
double gh_alone(const std::string& folder) {
  const auto began = Clock::now();
  std::vector<std::thread> calls;
  for (const velmora::GhCall c : {velmora::GhCall::kRepoView, velmora::GhCall::kPrList, velmora::GhCall::kRunList}) {
    calls.emplace_back([c, &folder] { (void)velmora::run_gh(c, folder); });
  }
  for (std::thread& t : calls) t.join();
  return ms_since(began);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string velmora_bin = velmora::velmora_path(argc, argv);
  const int runs = argc > 2 ? std::max(3, std::atoi(argv[2])) : 9;
  if (::access(velmora_bin.c_str(), X_OK) != 0) {
    std::printf("board_bench: %s not found; build it first (make bench)\n", velmora_bin.c_str());
    return 1;
  }
  char tmpl[] = "/tmp/velmora-board-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  struct Cleanup {
    std::string root;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(root, ec);
    }
  } cleanup{root};

  ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  if (!make_repository(root)) return 1;
  const std::string shop = root + "/shop", bin = root + "/gh/bin", answers = root + "/gh/answers";
  fs::create_directories(bin);
  fs::create_directories(answers);
  fs::copy_file(std::string(VELMORA_SOURCE_DIR) + "/tests/support/gh_standin.sh", bin + "/gh");
  ::chmod((bin + "/gh").c_str(), 0755);
  write_answers(answers);
  const std::string path = bin + ":/usr/local/bin:/usr/bin:/bin";
  ::setenv("PATH", path.c_str(), 1);
  ::setenv("GH_STANDIN_DIR", answers.c_str(), 1);

  velmora::BenchAppOptions options;
  options.extra_env = {"PATH=" + path, "GH_STANDIN_DIR=" + answers, "GIT_CONFIG_NOSYSTEM=1"};
  velmora::BenchApp app(velmora_bin, options);
  if (app.wait_listening() < 0) {
    std::printf("board_bench: the app never listened\n");
    return 1;
  }
  const std::string cookie = app.log_in();
  if (cookie.empty()) {
    std::printf("board_bench: the printed link did not open the bridge\n");
    return 1;
  }
  write(app.root() + "/claude/projects/-shop/board-bench.jsonl",
        velmora::Json{{"type", "user"},
                      {"message", {{"role", "user"}, {"content", "작업해 줘"}}},
                      {"sessionId", "board-bench"},
                      {"cwd", shop + "/src"},
                      {"gitBranch", "main"},
                      {"timestamp", velmora::local_rfc3339(velmora::now_ms() - 60'000)}}
                .dump() +
            "\n");

  // One call; its time in ms, or -1 when the answer holds no board.
  const auto call = [&](bool force) {
    const auto began = Clock::now();
    const std::string body = app.invoke(cookie, "get_board", force ? R"({"root":null,"force":true})" : R"({"root":null,"force":false})");
    const double ms = ms_since(began);
    const velmora::Json j = velmora::Json::parse(body, nullptr, false);
    const velmora::Json* result = j.is_object() && j.contains("result") ? &j["result"] : nullptr;
    if (result == nullptr || !result->is_object() || !result->contains("board") || !(*result)["board"].is_object()) {
      std::printf("board_bench: get_board answered %s\n", body.substr(0, 300).c_str());
      return -1.0;
    }
    return ms;
  };
  const auto series = [&](bool force, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
      const double ms = call(force);
      if (ms < 0) return std::vector<double>{};
      v.push_back(ms);
    }
    return v;
  };

  // The first call also reads the timeline index; it counts in no figure.
  if (call(true) < 0) return 1;
  {
    const velmora::Json first = velmora::Json::parse(app.invoke(cookie, "get_board", R"({"root":null,"force":false})"), nullptr, false);
    const velmora::Json& board = first["result"]["board"];
    std::printf("board_bench: the board shows %zu branch rows, %zu pull requests, note %s\n", board["branches"].size(),
                board["prs"].size(), board["ghNote"].dump().c_str());
  }
  const std::vector<double> git_runs = series(true, runs);
  write(answers + "/delay", "0.3");
  std::vector<double> gh_runs;
  for (int i = 0; i < runs; ++i) gh_runs.push_back(gh_alone(shop));
  const std::vector<double> cold_runs = series(true, runs);
  const std::vector<double> cached_runs = series(false, runs * 10);
  if (git_runs.empty() || cold_runs.empty() || cached_runs.empty()) return 1;

  const double git_ms = median(git_runs), gh_ms = median(gh_runs), cold_ms = median(cold_runs);
  const double alone = std::max(git_ms, gh_ms);
  std::printf("board_bench: git alone (gh answering at once) median %.1f ms; gh alone (three calls side by side, "
              "300 ms stand-in) median %.1f ms; over %d runs each\n",
              git_ms, gh_ms, runs);
  std::printf("board_bench: cold get_board median %.1f ms (%.0f %% of max(git, gh) = %.1f ms); cached median %.2f ms, "
              "p95 %.2f ms over %zu calls\n",
              cold_ms, 100.0 * cold_ms / alone, alone, median(cached_runs), p95(cached_runs), cached_runs.size());
  report("cold get_board against max(git, gh) alone", cold_ms, alone * 1.15,
                   "median of " + std::to_string(runs) + " forced calls, target 115 % of " + std::to_string(alone).substr(0, 5) +
                       " ms");
  report("cached get_board, p95", p95(cached_runs), 25, std::to_string(cached_runs.size()) + " calls");
  return 0;
}
