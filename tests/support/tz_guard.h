// Sets the process's time zone for one test and puts the old one back,
// telling the C library each time (tzset), so later tests see their own zone.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

namespace velmora {

// A zone whose clocks skip midnight: UTC-3, and UTC-2 from the third Sunday
// of October 00:00 (to 01:00) until the third Sunday of February 01:00 (back
// to 00:00, so that midnight comes twice). On 2026-10-18 there is no 00:00.
inline constexpr char kSkippedMidnightZone[] = "XST3XDT,M10.3.0/0,M2.3.0/1";

class TzGuard {
 public:
  explicit TzGuard(const std::string& zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone.c_str(), 1);
    ::tzset();
  }
  ~TzGuard() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  TzGuard(const TzGuard&) = delete;
  TzGuard& operator=(const TzGuard&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace velmora
