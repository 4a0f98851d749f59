// The one time module: wall-clock milliseconds, a monotonic clock and local
// time stamps, behind a clock that tests can replace.
#pragma once

#include <cstdint>
#include <string>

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

// Local midnight at the start of the calendar day y-m-d (m 1-12, d 1-31,
// normalised like mktime) in ms since the epoch. When that local time occurs
// twice the earlier instant; when it does not exist (a change of offset at
// midnight) or cannot be computed, 0.
int64_t local_midnight(int y, int m, int d);

// Local midnight of the day of `now_ms`, of the Monday of its week, and of the
// first day of its month, each by local_midnight.
int64_t start_of_today(int64_t now_ms);
int64_t start_of_week(int64_t now_ms);
int64_t start_of_month(int64_t now_ms);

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
