#include "util/clock.h"

#include <atomic>
#include <chrono>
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

}  // namespace velmora
