// Prints the cost of reading and writing a full settings record, the work
// every hook call and every settings change pays.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench_support.h"
#include "config/settings.h"

using namespace velmora;

// Builds one settings record with the team and phone parts filled in, turns it into JSON once,
// then times parsing that text and writing it out again, 2000 times over. The samples are sorted
// to give a median and a 99th percentile, and the median also goes to report_info. A rewrite of a
// different length ends the run with status 1 before any figure is printed.
int main() {
  Settings s = default_settings();
  s.extra_claude_dirs = {"/home/u/.claude-work", "/data/claude"};
  s.hidden_claude_dirs = {"/home/u/.claude-old"};
  s.quiet_hours = {1380, 420};
  s.win = std::array<int32_t, 4>{10, 20, 1280, 800};
  TeamCfg t;
  t.relay = "https://relay.example";
  t.code = "SV1." + std::string(64, 'a');
  t.display_name = "작업실";
  t.member_id = random_member_id();
  t.sign_seed = std::string(44, 'b');
  for (int i = 0; i < 8; ++i) t.pins["member" + std::to_string(i)] = std::string(44, 'c');
  t.approvers = {std::string(44, 'd')};
  s.team = t;
  PhoneCfg p;
  p.code = "VP1." + std::string(64, 'e');
  p.relay = t.relay;
  p.vapid = std::string(43, 'f');
  p.push = "away";
  p.member = random_member_id();
  s.phone = p;
  const std::string text = settings_to_json(s);

  constexpr int kRuns = 2000;
  std::vector<double> us;
  us.reserve(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto parsed = parse_settings(text);
    const std::string again = settings_to_json(*parsed);
    const auto t1 = std::chrono::steady_clock::now();
    // Checked after t1, so the comparison stays out of the sample; it compares lengths, not
    // contents.
    if (again.size() != text.size()) return 1;
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  // The percentiles are read by rank, so the samples must be in order first: of 2000, index 1000
  // is the median and index 1980 the p99.
  std::sort(us.begin(), us.end());
  std::printf("settings parse+write (%zu bytes): median %.1f us, p99 %.1f us over %d runs\n", text.size(),
              us[kRuns / 2], us[kRuns * 99 / 100], kRuns);
  char value[32];
  std::snprintf(value, sizeof value, "%.1f us", us[kRuns / 2]);
  report_info("settings_bench", "settings record parsed and written again", value,
              "in-process, " + median_of_runs(kRuns));
  return 0;
}
