// The ledger summary: what counts where, the wait figures, the recent list,
// and where each range starts by the local calendar, a skipped midnight included.
#include "journal/ledger.h"

#include <gtest/gtest.h>

#include "support/tz_guard.h"
#include "util/clock.h"

// Rows name only the fields they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace velmora {
namespace {

// The sid is built from the timestamp, while name and cwd stay empty. An omitted wait is unset,
// which differs from a wait of zero.
Entry decision(uint64_t ts, std::optional<std::string> result, std::optional<std::string> via,
               std::optional<uint64_t> wait = std::nullopt) {
  Entry e;
  e.ts = ts;
  e.sid = "s" + std::to_string(ts);
  e.kind = kEntryKindDecision;
  e.result = std::move(result);
  e.via = std::move(via);
  e.wait_ms = wait;
  return e;
}

Entry turn(uint64_t ts) {
  Entry e;
  e.ts = ts;
  e.kind = kEntryKindTurn;
  return e;
}

TEST(Ledger, CountsByResultAndChannelFromTheRangeStart) {
  const uint64_t since = 1000;
  const std::vector<Entry> entries = {
      decision(999, "allow", "app", 5000),   // a millisecond early: out
      decision(1000, "allow", "app", 10),    // exactly at the start: in
      decision(1001, "always", "team", 30),  // another PC counts as in the app
      decision(1002, "deny", "phone", 20),   // the phone counts as unknown
      decision(1003, "timeout", "terminal"),
      decision(1004, "answer", std::nullopt),
      decision(1005, "Allow", "app"),  // results match exactly
      turn(999),
      turn(1006),
      Entry{.ts = 1007, .kind = "other"},
  };
  // Six decisions fall in range. Three of them, "timeout", "answer" and the capitalised "Allow",
  // raise the total but none of the three result counts. The channels do add up to the total: 3 in
  // the app, 1 in the terminal, 2 unknown. The waits are 10, 30 and 20, and the 5000 from before
  // the start is left out. An entry of another kind counts nowhere.
  const LedgerStats s = ledger_stats(entries, since);
  EXPECT_EQ(s.since, since);
  EXPECT_EQ(s.decisions, 6u);
  EXPECT_EQ(s.allowed, 1u);
  EXPECT_EQ(s.always, 1u);
  EXPECT_EQ(s.denied, 1u);
  EXPECT_EQ(s.in_app, 3u);
  EXPECT_EQ(s.in_terminal, 1u);
  EXPECT_EQ(s.unknown, 2u);
  EXPECT_EQ(s.turns, 1u);
  EXPECT_EQ(s.wait_total_ms, 60u);
  EXPECT_EQ(s.wait_median_ms, 20u);
  EXPECT_EQ(s.wait_max_ms, 30u);
  // The recent list ignores the range: newest first, every decision.
  ASSERT_EQ(s.recent.size(), 7u);
  EXPECT_EQ(s.recent.front().ts, 1005u);
  EXPECT_EQ(s.recent.back().ts, 999u);
}

TEST(Ledger, WaitFigures) {
  struct Row {
    const char* label;
    std::vector<uint64_t> waits;
    uint64_t total, median, max;
  };
  // For the even row the sorted waits are 10, 20, 30, 40, and position 4 / 2 = 2, counted from
  // zero, holds 30. The two middle values are not averaged.
  const Row rows[] = {
      {"none", {}, 0, 0, 0},
      {"odd count: the middle one", {10, 30, 20}, 60, 20, 30},
      {"even count: the upper middle one", {40, 10, 30, 20}, 100, 30, 40},
      {"one", {7}, 7, 7, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<Entry> entries;
    for (uint64_t w : r.waits) entries.push_back(decision(5, "allow", "app", w));
    // If a missing wait were taken as zero, the even row would sort to 0, 10, 20, 30, 40 and its
    // median would fall from 30 to 20.
    entries.push_back(decision(6, "allow", "app"));  // no wait: not a value
    const LedgerStats s = ledger_stats(entries, 0);
    EXPECT_EQ(s.wait_total_ms, r.total);
    EXPECT_EQ(s.wait_median_ms, r.median);
    EXPECT_EQ(s.wait_max_ms, r.max);
  }
}

TEST(Ledger, RecentHoldsTheLatestThirtyDecisionsAndTheJournalsOwnLines) {
  std::vector<Entry> entries;
  for (uint64_t i = 1; i <= 40; ++i) {
    entries.push_back(decision(i, "allow", "app"));
    entries.push_back(turn(i));
  }
  entries[0].tool = "Bash";
  // The range starts after every entry, so all counts are zero, but the recent list still fills.
  // It skips the turns and keeps timestamps 40 down to 11, which is 30 decisions.
  const LedgerStats s = ledger_stats(entries, 1'000'000);
  EXPECT_EQ(s.decisions, 0u);
  ASSERT_EQ(s.recent.size(), 30u);
  EXPECT_EQ(s.recent.front().ts, 40u);
  EXPECT_EQ(s.recent.back().ts, 11u);

  // The comparison is on the dumped text, so key order is fixed too. In the recent list, unset
  // optional fields such as tool are omitted, while the empty name and cwd are still written.
  const OJson j = ledger_json(ledger_stats({decision(3, "deny", "app", 9)}, 0));
  EXPECT_EQ(j.dump(),
            R"({"since":0,"decisions":1,"allowed":0,"always":0,"denied":1,"inApp":1,"inTerminal":0,)"
            R"("unknown":0,"waitTotalMs":9,"waitMedianMs":9,"waitMaxMs":9,"turns":0,)"
            R"("recent":[{"ts":3,"sid":"s3","name":"","cwd":"","kind":"decision","result":"deny",)"
            R"("via":"app","waitMs":9}]})");
}

TEST(Ledger, RangeStartsByTheLocalCalendar) {
  // The expected starts below hold for this zone alone, so the guard must be in place before any
  // range is computed.
  TzGuard tz(kSkippedMidnightZone);
  FakeClock clock;
  set_clock_for_test(&clock);
  struct Row {
    const char* label;
    int64_t now;
    const char* range;
    uint64_t since;
  };
  const int64_t hour = 3'600'000;
  const int64_t sat_oct_17 = 1792206000000;  // 00:00 UTC-3
  // Plain 24-hour steps are correct here because no clock change falls between October 1 and 17.
  const int64_t mon_oct_12 = sat_oct_17 - 5 * 24 * hour;
  const int64_t oct_1 = sat_oct_17 - 16 * 24 * hour;
  // Only 47 hours after Saturday's midnight, because Sunday loses an hour. Stepping back seven
  // 24-hour days from here would land an hour before the midnight of October 12, so week starts
  // have to follow the calendar.
  const int64_t mon_oct_19 = 1792375200000;  // 00:00 UTC-2
  // Sunday the 18th jumps from the end of Saturday to 01:00. The last row asks for "today" at
  // 22:00 that day, finds no midnight to start from and gets 0, which takes in the whole journal.
  // The week row an hour later still works, as its Monday has a midnight.
  const Row rows[] = {
      {"today", sat_oct_17 + 15 * hour, "today", sat_oct_17},
      {"an unknown word means today", sat_oct_17 + 15 * hour, "all", sat_oct_17},
      {"the empty word means today", sat_oct_17 + 15 * hour, "", sat_oct_17},
      {"week on a Saturday: back to Monday", sat_oct_17 + 15 * hour, "week", mon_oct_12},
      {"week on a Monday: today", mon_oct_19 + hour, "week", mon_oct_19},
      {"week across the clock change: Monday's midnight", mon_oct_19 - hour, "week", mon_oct_12},
      {"month", sat_oct_17 + hour, "month", oct_1},
      {"month on its first day", oct_1 + 1, "month", oct_1},
      {"today without a midnight: the whole journal", mon_oct_19 - 2 * hour, "today", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    clock.set(r.now);
    EXPECT_EQ(ledger_range_start(r.range), r.since);
  }
  // The fake clock is a local variable, so the global pointer must be cleared before the test
  // returns.
  set_clock_for_test(nullptr);
}

}  // namespace
}  // namespace velmora
