/*
 * Issues and redeems single-use tokens kept in one list under mu_. Both calls also sweep out
 * expired entries, so the list needs no timer.
 */
#include "bridge/open_tokens.h"

#include <algorithm>

#include "bridge/ui_guard.h"
#include "util/clock.h"
#include "util/random.h"

namespace velmora {

void OpenTokens::drop_expired(int64_t now) {
  live_.erase(std::remove_if(live_.begin(), live_.end(),
                             [&](const Live& l) { return l.expires_mono_ms <= now; }),
              live_.end());
}

std::string OpenTokens::issue() {
  std::string token = random_hex(32);
  const int64_t now = mono_ms();
  std::lock_guard<std::mutex> lock(mu_);
  drop_expired(now);
  live_.push_back({token, now + ttl_ms_});
  return token;
}

bool OpenTokens::redeem(std::string_view token) {
  const int64_t now = mono_ms();
  std::lock_guard<std::mutex> lock(mu_);
  // Every live token is compared, so the time taken tells nothing about
  // which one a guess came close to.
  std::size_t hit = live_.size();
  for (std::size_t i = 0; i < live_.size(); ++i) {
    if (same_secret(live_[i].token, token)) hit = i;
  }
  if (hit == live_.size()) {
    drop_expired(now);
    return false;
  }
  // Read before the erase removes the entry. An expired token may still be in the list, since the
  // sweep comes later; it is removed and answered with false.
  const bool fresh = live_[hit].expires_mono_ms > now;
  live_.erase(live_.begin() + static_cast<std::ptrdiff_t>(hit));
  drop_expired(now);
  return fresh;
}

}  // namespace velmora
