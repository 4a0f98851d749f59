#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <cerrno>
#include <ctime>
#include <optional>

namespace velmora {
namespace {

class SystemClock : public Clock {
 public:
  int64_t now_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  int64_t mono_ms() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

const SystemClock kSystemClock;
std::atomic<const Clock*> g_clock{nullptr};

std::tm to_tm(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

const Clock& clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : kSystemClock;
}

void set_clock_for_test(const Clock* c) { g_clock.store(c, std::memory_order_release); }

std::string local_time_text(int64_t ms, const char* fmt) {
  std::tm tm = to_tm(ms);
  char buf[128];
  const std::size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

std::string local_stamp_now() { return local_time_text(now_ms(), "%Y%m%d-%H%M%S"); }

LocalTime local_time(int64_t ms) {
  std::tm tm = to_tm(ms);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

int64_t local_midnight(int y, int m, int d) {
  // The date with its fields normalised (day 0 is the last of the month
  // before), computed in UTC where every day has its midnight.
  std::tm date{};
  date.tm_year = y - 1900;
  date.tm_mon = m - 1;
  date.tm_mday = d;
  if (timegm(&date) == static_cast<std::time_t>(-1) && errno == EOVERFLOW) return 0;
  // Ask for both readings of the wall time (summer and standard) and keep
  // those that come back as that very midnight: two when the hour repeats,
  // none when it is skipped.
  std::optional<int64_t> best;
  for (const int dst : {1, 0}) {
    std::tm tm{};
    tm.tm_year = date.tm_year;
    tm.tm_mon = date.tm_mon;
    tm.tm_mday = date.tm_mday;
    tm.tm_isdst = dst;
    errno = 0;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1) && errno != 0) continue;
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_hour != 0 || back.tm_min != 0 || back.tm_sec != 0) continue;
    if (back.tm_year != date.tm_year || back.tm_mon != date.tm_mon || back.tm_mday != date.tm_mday) continue;
    const int64_t ms = static_cast<int64_t>(t) * 1000;
    if (!best || ms < *best) best = ms;
  }
  return best.value_or(0);
}

int64_t start_of_today(int64_t now) {
  const LocalTime t = local_time(now);
  return local_midnight(t.year, t.month, t.day);
}

int64_t start_of_week(int64_t now) {
  const LocalTime t = local_time(now);
  const int since_monday = (t.weekday + 6) % 7;
  return local_midnight(t.year, t.month, t.day - since_monday);
}

int64_t start_of_month(int64_t now) {
  const LocalTime t = local_time(now);
  return local_midnight(t.year, t.month, 1);
}

}  // namespace velmora
