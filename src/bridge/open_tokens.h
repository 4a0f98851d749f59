// The one-time links that hand the browser its session cookie: each token is
// good once and only for a short while. The UI bridge issues them for the app
// (a window to open, or a link printed on a machine without a display) and
// redeems them on GET "/__open".
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/thread_annotations.h"

namespace velmora {

// How long a one-time link stays good.
inline constexpr int64_t kOpenTokenTtlMs = 60'000;

class OpenTokens {
 public:
  explicit OpenTokens(int64_t ttl_ms = kOpenTokenTtlMs) : ttl_ms_(ttl_ms) {}

  // A new token of 64 lower-case hexadecimal characters (256 random bits).
  // Takes the tokens lock; any thread.
  std::string issue();

  // True when `token` was issued, is unused and younger than the TTL; any
  // attempt uses it up. Takes the tokens lock; any thread.
  bool redeem(std::string_view token);

 private:
  struct Live {
    std::string token;
    int64_t expires_mono_ms;
  };
  void drop_expired(int64_t now) REQUIRES(mu_);

  const int64_t ttl_ms_;
  std::mutex mu_;
  std::vector<Live> live_ GUARDED_BY(mu_);
};

}  // namespace velmora
