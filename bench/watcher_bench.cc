// Times the session watcher's round and its longest sessions-lock hold with 3
// Claude folders of 20 live status files each and 200 fresh Codex rollouts,
// by kind of round: plain, memory (n mod 5 = 1) and rollout (n mod 5 = 3).
// Targets: a round under 5 ms, no hold over 2 ms.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chat/registry.h"
#include "core/core.h"
#include "pty/registry.h"
#include "core/claude_dir_cache.h"
#include "util/clock.h"
#include "watcher/codex_rollouts.h"
#include "watcher/sess_file.h"
#include "watcher/watcher.h"

namespace {

using namespace velmora;
namespace fs = std::filesystem;

// Stands in for the desktop side and drops what the watcher sends, so showing events, the tray or
// notifications adds nothing to a round. Building the arguments still counts, as the caller does
// that.
class NullApp : public AppHandle {
 public:
  void emit_event(const std::string&, const OJson&) override {}
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
};

// The parent folders are made first because an ofstream does not create them; without that the
// open would fail silently and the benchmark would run on missing files.
void write_text(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// One entry is added to both vectors per round, so equal indexes belong to the same round until
// main sorts `round_ms`.
struct Stats {
  std::vector<double> round_ms;
  std::vector<double> hold_ms;  // each round's longest sessions-lock hold
  double longest_hold_ms = 0;
};

}  // namespace

int main() {
  char tmpl[] = "/tmp/velmora-watcher-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string root = tmpl;
  const std::string home = root + "/home";
  // The first folder reaches the program through CLAUDE_CONFIG_DIR and the other two through
  // `extra_claude_dirs`, so these paths must stay the ones the status files are written under.
  const std::vector<std::string> dirs = {root + "/claude", home + "/.claude-work", home + "/.claude-side"};
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("CLAUDE_CONFIG_DIR", dirs[0].c_str(), 1);
  ::unsetenv("TESSARK_CLAUDE_DIR");
  ::setenv("CODEX_HOME", (root + "/codex").c_str(), 1);

  // 20 live sessions per folder, shaped like Claude Code's own files.
  const std::string pid = std::to_string(::getpid());
  // One reading of the clock serves both the status times and the day folder of the rollouts, so
  // the two cannot fall on different days.
  const int64_t now = now_ms();
  for (std::size_t d = 0; d < dirs.size(); ++d) {
    fs::create_directories(dirs[d] + "/projects");
    for (int i = 0; i < 20; ++i) {
      // The number is unique over all folders because `i` stays below 100: folder 2, file 7 gives
      // 100207 here and 40207 in the file name.
      const std::string sid = "0b6c3f0e-8f4a-4c55-9d1e-" + std::to_string(100000 + d * 100 + i);
      // The pid in the body is the benchmark's own, a process that exists for the whole run, while
      // the number in the file name only keeps names apart. The session started an hour before
      // `now` and was last updated one second before it.
      write_text(dirs[d] + "/sessions/" + std::to_string(40000 + d * 100 + i) + ".json",
                 R"({"pid":)" + pid + R"(,"sessionId":")" + sid + R"(","cwd":"/home/dev/projects/service-)" +
                     std::to_string(i) + R"(","startedAt":)" + std::to_string(now - 3'600'000) +
                     R"(,"procStart":"239800","version":"2.1.353","peerProtocol":1,"peerFeatures":["notify_idle"],)"
                     R"("kind":"interactive","entrypoint":"cli","name":"service-)" + std::to_string(i) +
                     R"(","nameSource":"derived","status":"busy","updatedAt":)" + std::to_string(now - 1000) +
                     R"(,"statusUpdatedAt":)" + std::to_string(now - 1000) + "}");
      // A neighbour without the .json ending, so each sessions folder has 40 entries of which 20
      // are status files.
      write_text(dirs[d] + "/sessions/" + std::to_string(40000 + d * 100 + i) + ".abc.key", "secret");
    }
  }
  // 200 rollouts in today's folder, each with a long first line as Codex writes.
  const LocalTime t = local_time(now);
  char day[32];
  // Month and day are padded with zeros, as in /2025/06/02, and the leading slash lets the text be
  // appended straight to the sessions path. The date is the local one, whereas the date in the
  // rollout names below is fixed.
  std::snprintf(day, sizeof day, "/%04d/%02d/%02d", t.year, t.month, t.day);
  const std::string instructions(6000, 'x');
  // The number ties a file's name to the id in its first line. That line is over 6000 bytes
  // because of the instructions, so a reader has to get through all of it to reach the first
  // newline.
  for (int i = 0; i < 200; ++i) {
    write_text(root + "/codex/sessions" + day + "/rollout-2026-01-01T00-00-00-thread-" + std::to_string(i) + ".jsonl",
               R"({"timestamp":"2026-01-01T00:00:00Z","type":"session_meta","payload":{"id":"thread-)" +
                   std::to_string(i) + R"(","cwd":"/home/dev/w)" + std::to_string(i) +
                   R"(","originator":"codex_cli_rs","instructions":")" + instructions + "\"}}\n" +
                   R"({"type":"turn_context","payload":{}})" "\n");
  }

  Settings settings;
  settings.machine_name = "bench";
  settings.extra_claude_dirs = {dirs[1], dirs[2]};
  Core core(root + "/data", settings, JournalState{});
  NullApp app;
  Terms terms;
  Chats chats;
  // Declared after everything it is built from, so it is destroyed before them.
  SessionWatcher watcher(core, app, terms, chats);

  std::map<std::string, Stats> by_kind;
  const int rounds = 300;
  // Rounds run back to back on this thread with no pause, so the figures show the work of a round
  // and not its schedule.
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const RoundReport r = watcher.tick();
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The first round and the first rollout round meet every file for the
    // first time (60 and 200 new records); they are start-up, not steady work.
    const std::string kind = r.n == 1   ? "first (discover, 60 new)"
                             : r.n == 3 ? "first rollouts (200 new)"
                             : r.n % 5 == 3 ? "rollouts"
                             : r.n % 5 == 1 ? "memory"
                                            : "plain";
    // The order of the tests above matters: 1 % 5 is 1 and 3 % 5 is 3, so the two start-up rounds
    // must be picked out before the remainder tests or they would land in "memory" and "rollouts".
    // With `n` running from 1 to 300, that leaves 59 memory, 59 rollout and 180 plain rounds.
    Stats& s = by_kind[kind];
    s.round_ms.push_back(ms);
    s.hold_ms.push_back(std::chrono::duration<double, std::milli>(r.longest_sessions_hold).count());
    s.longest_hold_ms = std::max(s.longest_hold_ms, std::chrono::duration<double, std::milli>(r.longest_sessions_hold).count());
  }
  // The two file scans on their own, for comparison with the rounds.
  const auto time_ms = [](auto&& fn) {
    // Takes 50 samples and returns the one at index 25 after sorting, so a few slow runs do not
    // move the result.
    std::vector<double> v;
    for (int i = 0; i < 50; ++i) {
      const auto start = std::chrono::steady_clock::now();
      fn();
      v.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  // The folder list is worked out once, outside the timed call, so that finding the folders is not
  // charged to the scan.
  const std::vector<ClaudeDir> folder_list = claude_dirs(core);
  const double status_ms = time_ms([&] { (void)read_session_files(folder_list); });
  const double rollout_ms = time_ms([&] { (void)scan_codex_rollouts(root + "/codex/sessions", now_ms()); });
  std::size_t sessions = 0;
  {
    // The list is read under the mutex that guards it, and the inner block releases it before any
    // printing.
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    sessions = core.sessions.list.size();
  }
  std::printf("watcher round: 3 folders x 20 status files, 200 rollouts, %zu sessions listed, %d rounds\n", sessions,
              rounds);
  std::printf("  read_session_files alone:  median=%7.3f ms; scan_codex_rollouts alone: median=%7.3f ms\n", status_ms,
              rollout_ms);
  std::vector<double> steady_rounds, steady_holds;
  for (auto& [kind, s] : by_kind) {
    std::sort(s.round_ms.begin(), s.round_ms.end());
    const double median = s.round_ms[s.round_ms.size() / 2];
    const double max = s.round_ms.back();
    // The kind labels double as data here: a start-up label must begin with "first", or its rounds
    // would enter the steady figures. Start-up rounds are still printed, just not held to the
    // targets.
    if (!kind.starts_with("first")) {
      steady_rounds.insert(steady_rounds.end(), s.round_ms.begin(), s.round_ms.end());
      steady_holds.insert(steady_holds.end(), s.hold_ms.begin(), s.hold_ms.end());
    }
    std::printf("  %-26s rounds=%3zu  median=%7.3f ms  max=%7.3f ms  longest sessions-lock hold=%7.3f ms\n",
                kind.c_str(), s.round_ms.size(), median, max, s.longest_hold_ms);
  }
  // A p99 rather than the very longest: on a busy machine the scheduler now
  // and then stops a thread mid-round, which says nothing of the round's work.
  const std::string measured = "in-process, p99 of " + std::to_string(steady_rounds.size()) + " steady rounds";
  velmora::report("watcher_bench", "session watcher round, 3 folders of 20 status files and 200 rollouts",
                  velmora::quantile_of(steady_rounds, 0.99), velmora::Aim::kAtMost, 5, " ms", measured);
  // The same `measured` text fits both reports because each steady round gives one round time and
  // one hold.
  velmora::report("watcher_bench", "longest sessions-lock hold of a round", velmora::quantile_of(steady_holds, 0.99),
                  velmora::Aim::kAtMost, 2, " ms", measured);
  fs::remove_all(root);
  return 0;
}
