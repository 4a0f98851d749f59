// Local calendar days: the pure date steps, and midnights in a zone whose
// clock change skips midnight on one day and doubles it on another.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "support/tz_guard.h"
#include "util/clock.h"

namespace velmora {
namespace {

TEST(LocalDay, MondayAndFirstOfMonth) {
  struct Row {
    const char* label;
    LocalDate day, monday;
  };
  const Row rows[] = {
      {"a Monday is its own Monday", {2026, 10, 12}, {2026, 10, 12}},
      {"a Sunday goes six days back", {2026, 10, 18}, {2026, 10, 12}},
      {"across a month end", {2026, 11, 1}, {2026, 10, 26}},
      {"across a year end", {2027, 1, 2}, {2026, 12, 28}},
      {"a leap day", {2028, 2, 29}, {2028, 2, 28}},
      {"before the epoch", {1969, 12, 31}, {1969, 12, 29}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(monday_of(r.day), r.monday);
  }
  EXPECT_EQ(first_of_month({2026, 10, 18}), (LocalDate{2026, 10, 1}));
}

TEST(LocalDay, MidnightsAroundClockChanges) {
  TzGuard tz(kSkippedMidnightZone);
  // An ordinary day: 00:00 UTC-3.
  EXPECT_EQ(local_midnight_ms({2026, 10, 17}), 1792206000000);
  EXPECT_EQ(local_day_start_ms({2026, 10, 17}), 1792206000000);
  // The clocks jump from 00:00 to 01:00: no midnight, the day begins at 01:00
  // (03:00 UTC) and the next day's midnight is in summer time (UTC-2).
  EXPECT_EQ(local_midnight_ms({2026, 10, 18}), std::nullopt);
  EXPECT_EQ(local_day_start_ms({2026, 10, 18}), 1792292400000);
  EXPECT_EQ(local_date(1792292400000), (LocalDate{2026, 10, 18}));
  EXPECT_EQ(local_date(1792292399999), (LocalDate{2026, 10, 17}));
  EXPECT_EQ(local_midnight_ms({2026, 10, 19}), 1792375200000);
  // 00:00 comes twice on 2027-02-21: the earlier one, still in summer time (02:00 UTC).
  EXPECT_EQ(local_midnight_ms({2027, 2, 21}), 1803175200000);
}

TEST(LocalDay, DatesFollowTheZone) {
  const int64_t instant = 1792292400000;  // 2026-10-18 03:00 UTC
  {
    TzGuard tz("UTC0");
    EXPECT_EQ(local_date(instant), (LocalDate{2026, 10, 18}));
    EXPECT_EQ(local_midnight_ms({2026, 10, 18}), 1792281600000);
  }
  {
    TzGuard tz("KST-9");
    EXPECT_EQ(local_date(instant), (LocalDate{2026, 10, 18}));
    EXPECT_EQ(local_midnight_ms({2026, 10, 18}), 1792281600000 - 9 * 3600000);
  }
}

TEST(LocalDay, TheDateCacheAgreesWithLocalDateAcrossClockChanges) {
  // Instants 17 minutes apart over the days around both clock changes of
  // the zone (midnight skipped, midnight doubled), in an order that jumps
  // between days as a transcript tree's files do, and more days than the
  // cache keeps, so it also drops and finds days again.
  TzGuard tz(kSkippedMidnightZone);
  std::vector<int64_t> instants;
  for (const int64_t around : {int64_t{1792292400000}, int64_t{1803175200000}}) {
    for (int64_t t = around - 40 * 86'400'000LL; t < around + 40 * 86'400'000LL; t += 17 * 60'000) instants.push_back(t);
  }
  std::mt19937 rng(5);
  std::shuffle(instants.begin(), instants.end(), rng);
  LocalDateCache cache;
  for (const int64_t t : instants) ASSERT_EQ(cache.date_of(t), local_date(t)) << t;
}

}  // namespace
}  // namespace velmora
