#include "util/clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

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

// Never destroyed: detached threads (hold timers, notification threads) may
// still read the time while the process runs its exit handlers.
const SystemClock& system_clock_instance() {
  static const SystemClock* const c = new SystemClock();
  return *c;
}
std::atomic<const Clock*> g_clock{nullptr};

std::tm to_tm(int64_t ms) {
  std::time_t secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), so date steps never go through a time zone.
int64_t days_from_civil(int y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` digits at `i`.
bool digits(std::string_view t, std::size_t& i, int n, int& out) {
  out = 0;
  for (int k = 0; k < n; ++k, ++i) {
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    out = out * 10 + (t[i] - '0');
  }
  return true;
}

bool one_of(std::string_view t, std::size_t& i, std::string_view chars) {
  if (i >= t.size() || chars.find(t[i]) == std::string_view::npos) return false;
  ++i;
  return true;
}

LocalDate civil_from_days(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

// Seconds of the local wall time `d` 00:00:00 read as if it were UTC.
int64_t naive_midnight_secs(LocalDate d) { return days_from_civil(d.year, d.month, d.day) * 86400; }

// The local wall time of `secs`, read as if it were UTC.
int64_t naive_secs_of(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return days_from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) * 86400 + tm.tm_hour * 3600 +
         tm.tm_min * 60 + tm.tm_sec;
}

}  // namespace

const Clock& clock() {
  const Clock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : system_clock_instance();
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

std::optional<int64_t> parse_rfc3339_ms(std::string_view t) {
  std::size_t i = 0;
  int year, month, day, hour, minute, second;
  if (!digits(t, i, 4, year) || !one_of(t, i, "-") || !digits(t, i, 2, month) || !one_of(t, i, "-") ||
      !digits(t, i, 2, day) || !one_of(t, i, "Tt") || !digits(t, i, 2, hour) || !one_of(t, i, ":") ||
      !digits(t, i, 2, minute) || !one_of(t, i, ":") || !digits(t, i, 2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return std::nullopt;
  }
  int64_t millis = 0;
  if (i < t.size() && t[i] == '.') {
    ++i;
    int count = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
      if (count < 3) millis = millis * 10 + (t[i] - '0');
      ++count;
      ++i;
    }
    if (count == 0) return std::nullopt;
    for (int k = count; k < 3; ++k) millis *= 10;
  }
  int64_t offset_min = 0;
  if (one_of(t, i, "Zz")) {
  } else if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    const int sign = t[i] == '-' ? -1 : 1;
    ++i;
    int oh, om;
    if (!digits(t, i, 2, oh) || !one_of(t, i, ":") || !digits(t, i, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_min = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  if (i != t.size()) return std::nullopt;
  const int64_t secs =
      days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return secs * 1000 + millis;
}

std::string local_rfc3339(int64_t ms) {
  const std::tm tm = to_tm(ms);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out(buf, n);
  const int64_t frac = ((ms % 1000) + 1000) % 1000;
  if (frac != 0) {
    std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(frac));
    out += buf;
  }
  const long off = tm.tm_gmtoff;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600,
                (std::labs(off) % 3600) / 60);
  out += buf;
  return out;
}

}  // namespace velmora

namespace velmora {

LocalDate local_date(int64_t ms) {
  const LocalTime t = local_time(ms);
  return {t.year, t.month, t.day};
}

LocalDate monday_of(LocalDate d) {
  const int64_t days = days_from_civil(d.year, d.month, d.day);
  // 1970-01-01 was a Thursday: (days + 3) mod 7 counts days since Monday.
  const int64_t since_monday = ((days + 3) % 7 + 7) % 7;
  return civil_from_days(days - since_monday);
}

LocalDate first_of_month(LocalDate d) { return {d.year, d.month, 1}; }

LocalDate add_days(LocalDate d, int64_t days) { return civil_from_days(days_from_civil(d.year, d.month, d.day) + days); }

std::optional<int64_t> local_midnight_ms(LocalDate d) {
  // mktime's answer for a skipped or doubled time depends on tm_isdst and the
  // C library; instead try every offset in force within two days of the date
  // and keep the instants whose local time really is that midnight.
  const int64_t naive = naive_midnight_secs(d);
  std::optional<int64_t> best;
  for (int64_t probe = naive - 2 * 86400; probe <= naive + 2 * 86400; probe += 6 * 3600) {
    const int64_t offset = naive_secs_of(probe) - probe;
    const int64_t candidate = naive - offset;
    if (naive_secs_of(candidate) != naive) continue;
    if (!best || candidate < *best) best = candidate;
  }
  if (!best) return std::nullopt;
  return *best * 1000;
}

int64_t local_day_start_ms(LocalDate d) {
  if (const std::optional<int64_t> midnight = local_midnight_ms(d)) return *midnight;
  // The first second whose local time falls on `d`: between a day before and
  // a day after the naive midnight, where local time only moves forward.
  const int64_t naive = naive_midnight_secs(d);
  int64_t lo = naive - 2 * 86400, hi = naive + 2 * 86400;
  while (hi - lo > 1) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (naive_secs_of(mid) >= naive) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi * 1000;
}

LocalDate LocalDateCache::date_of(int64_t ms) {
  for (const Day& d : days_) {
    if (ms >= d.start && ms < d.end) return d.date;
  }
  const LocalDate date = local_date(ms);
  const int64_t start = local_day_start_ms(date);
  const int64_t end = local_day_start_ms(add_days(date, 1));
  if (ms >= start && ms < end) {
    // A pass spans some forty days; past a few dozen the oldest are dropped.
    constexpr std::size_t kMostDays = 64;
    if (days_.size() == kMostDays) days_.erase(days_.begin());
    days_.push_back(Day{start, end, date});
  }
  return date;
}

}  // namespace velmora
