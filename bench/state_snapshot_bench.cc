// Times write_state_snapshot, the serialising step of every broadcast_state,
// for session lists of realistic shape. Prints one line per list size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/adventurer.h"

namespace {

using velmora::Adventurer;


// Builds a session list once, then times write_state_snapshot on that same list again and again,
// so the spread between samples comes from the call and the machine, not from the data. main calls
// this for three list sizes. runs must be at least 1, since the median is read from the samples by
// index.
void run(int sessions, int runs) {
  std::vector<Adventurer> list = velmora::make_bench_sessions(sessions);
  std::vector<double> micros;
  std::size_t bytes = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string snap = velmora::write_state_snapshot(list);
    // Taken while snap is still alive, so freeing the string is not timed.
    auto end = std::chrono::steady_clock::now();
    bytes = snap.size();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  // Ranks need sorted samples: 20 runs give index 10 for the median and 18 for the p90.
  std::sort(micros.begin(), micros.end());
  std::printf("write_state_snapshot sessions=%d bytes=%zu runs=%d median_us=%.1f p90_us=%.1f\n", sessions,
              bytes, runs, micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
  char value[48];
  std::snprintf(value, sizeof value, "%.0f us for %zu bytes", micros[micros.size() / 2], bytes);
  velmora::report_info("state_snapshot_bench", "the state snapshot of " + std::to_string(sessions) + " busy sessions",
                       value, "in-process, " + velmora::median_of_runs(static_cast<std::size_t>(runs)));
}

}  // namespace

int main() {
  run(50, 400);
  run(200, 200);
  run(4000, 20);
  return 0;
}
