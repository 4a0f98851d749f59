// Prints how long a hook request's token read takes while the settings are
// saved in a loop (each save a real config.json write: fsync and rename), in
// process against a Core in a private data folder. The figure is labelled
// with the way the save runs: the shared-settings path (change and copy under
// the settings lock, write under the save lock), and for comparison the write
// held under the settings lock, as every save once was.
// Usage: settings_lock_bench [seconds per way, default 3]
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "config/config_file.h"
#include "core/core.h"
#include "core/shared_settings.h"

using namespace velmora;

namespace {

struct Figures {
  double p50_us = 0, p99_us = 0, max_us = 0;
  long saves = 0;
  std::size_t reads = 0;
};

// Reads the token every 20 µs for `seconds` while `save` runs in a loop on
// another thread.
template <class Save>
Figures measure(Core& core, double seconds, Save save) {
  std::atomic<bool> stop{false};
  std::atomic<long> saves{0};
  std::thread saver([&] {
    while (!stop) {
      save();
      ++saves;
    }
  });
  // Let the saver get going before the first read.
  while (saves.load() < 2) std::this_thread::sleep_for(std::chrono::microseconds(100));
  std::vector<double> us;
  std::size_t total = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::string token = setting(core, &Settings::token);
    const auto t1 = std::chrono::steady_clock::now();
    total += token.size();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  stop = true;
  saver.join();
  if (total == 0) std::printf("(empty token)\n");
  std::sort(us.begin(), us.end());
  Figures f;
  f.p50_us = us[us.size() / 2];
  f.p99_us = us[us.size() * 99 / 100];
  f.max_us = us.back();
  f.saves = saves.load();
  f.reads = us.size();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 1.0;
  char tmpl[] = "/tmp/velmora-bench-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  if (made == nullptr) return 1;
  const std::string root = made;
  Core core(root + "/data", default_settings(), DecisionJournal{});
  (void)save_config(core.data_dir, core.settings);

  // The two ways by turns, five rounds each; the figures are the medians.
  constexpr int kRounds = 5;
  std::vector<double> shared_p99, locked_p99;
  Figures shared, locked;
  for (int round = 0; round < kRounds; ++round) {
    shared = measure(core, seconds, [&] {
      (void)change_settings(core, [](Settings& s) { s.codex_wanted = !s.codex_wanted; });
    });
    locked = measure(core, seconds, [&] {
      std::lock_guard<std::mutex> lock(core.settings_mu);
      core.settings.codex_wanted = !core.settings.codex_wanted;
      (void)save_config(core.data_dir, core.settings);
    });
    shared_p99.push_back(shared.p99_us);
    locked_p99.push_back(locked.p99_us);
  }

  std::printf("token read while settings are saved in a loop (%.1f s each way, last round):\n", seconds);
  std::printf("  change_settings (write outside the settings lock): p50 %.2f us, p99 %.2f us, max %.1f us, "
              "%zu reads, %ld saves\n",
              shared.p50_us, shared.p99_us, shared.max_us, shared.reads, shared.saves);
  std::printf("  write held under the settings lock (the old way):  p50 %.2f us, p99 %.2f us, max %.1f us, "
              "%zu reads, %ld saves\n",
              locked.p50_us, locked.p99_us, locked.max_us, locked.reads, locked.saves);
  const std::string measured = "in-process, median of the p99 of " + std::to_string(kRounds) + " rounds";
  report("settings_lock_bench", "token read while the settings are saved in a loop, p99", median_of(shared_p99),
         Aim::kAtMost, 10, " us", measured);
  char old_way[32];
  std::snprintf(old_way, sizeof old_way, "%.1f us", median_of(locked_p99));
  report_info("settings_lock_bench", "the same with the write under the settings lock (the old way), p99", old_way,
              measured);
  std::filesystem::remove_all(root);
  return 0;
}
