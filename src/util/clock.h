// The one time module: wall-clock milliseconds, a monotonic clock and local
// time stamps, behind a clock that tests can replace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since the Unix epoch.
  virtual int64_t now_ms() const = 0;
  // Milliseconds on a clock that never goes back.
  virtual int64_t mono_ms() const = 0;
};

// The process-wide clock; the system clock unless a test installed another.
const Clock& clock();

// Installs a clock for tests (nullptr restores the system clock). The caller
// keeps ownership and must outlive every use.
void set_clock_for_test(const Clock* c);

inline int64_t now_ms() { return clock().now_ms(); }
inline int64_t mono_ms() { return clock().mono_ms(); }

// Wall-clock milliseconds as the app's records hold them: unsigned, with a
// clock set before the epoch read as 0.
inline uint64_t wall_now() {
  const int64_t t = now_ms();
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

// The local time of `ms` formatted with strftime's `fmt` (localtime_r).
std::string local_time_text(int64_t ms, const char* fmt);

// The local stamp "%Y%m%d-%H%M%S" of the current time, used in backup names.
std::string local_stamp_now();

// Local calendar fields of `ms`.
struct LocalTime {
  int year, month, day, hour, minute, second, weekday;  // weekday: 0 = Sunday
};
LocalTime local_time(int64_t ms);

// Local calendar days, the one place their arithmetic lives: the ledger's
// ranges, cost totals and history days all start a day the same way. Local
// means the process's time zone (TZ) at the moment of the call.
struct LocalDate {
  int year, month, day;  // month 1-12, day 1-31
  bool operator==(const LocalDate&) const = default;
};

// The local date of `ms`.
LocalDate local_date(int64_t ms);
// Today's local date by the process-wide clock.
inline LocalDate local_today() { return local_date(now_ms()); }

// Pure calendar steps, no time zone involved: the Monday on or before `d`
// (`d` itself on a Monday, six days back on a Sunday), and the first of its month.
LocalDate monday_of(LocalDate d);
LocalDate first_of_month(LocalDate d);
// The date `days` calendar days after `d` (before it when negative).
LocalDate add_days(LocalDate d, int64_t days);

// The instant of 00:00:00 local time on `d`: the earlier one when a clock
// change makes that time happen twice, none when a change skips it.
std::optional<int64_t> local_midnight_ms(LocalDate d);

// The first instant of `d`: its midnight, or, where a clock change skips
// midnight, the moment the day begins after the jump (01:00 on such a day).
int64_t local_day_start_ms(LocalDate d);

// local_date for many instants that fall on a few days (the records of one
// scan): one time-zone conversion per local day seen, then a range check.
// It keeps the zone of its first use, so it is made for one pass, never kept
// for the life of the process. Not thread-safe: one per thread.
class LocalDateCache {
 public:
  LocalDate date_of(int64_t ms);

 private:
  struct Day {
    int64_t start = 0, end = 0;  // the day's first instant, and the next day's
    LocalDate date{};
  };
  std::vector<Day> days_;
};

// An RFC 3339 date-time as ms since the epoch (sub-millisecond digits
// dropped, signed: times before 1970 are negative); none when the text is not one.
std::optional<int64_t> parse_rfc3339_ms(std::string_view text);

// `ms` in local time as RFC 3339 with a numeric offset ("+09:00", never "Z");
// the fraction only when it is not zero.
std::string local_rfc3339(int64_t ms);

// A settable clock for tests.
class FakeClock : public Clock {
 public:
  explicit FakeClock(int64_t start_ms = 1'700'000'000'000) : now_(start_ms), mono_(1'000'000) {}
  int64_t now_ms() const override { return now_; }
  int64_t mono_ms() const override { return mono_; }
  void advance(int64_t ms) { now_ += ms; mono_ += ms; }
  void set(int64_t ms) { now_ = ms; }

 private:
  int64_t now_;
  int64_t mono_;
};

}  // namespace velmora
