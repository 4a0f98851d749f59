// The usage windows of one account (five-hour, weekly, spend limit) as the
// status-line feed and the Codex rollouts report them, and their JSON form in
// "rozid://limits" and `get_limits`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "util/json.h"

namespace velmora {

struct LimitWindow {
  double used_pct = 0.0;
  uint64_t resets_at = 0;  // ms since the epoch; 0 when not reported
  bool operator==(const LimitWindow&) const = default;
};

struct UsageLimits {
  std::optional<LimitWindow> five_hour;
  std::optional<LimitWindow> seven_day;
  std::optional<double> spend_pct;
  std::optional<double> spend_used_usd;
  std::optional<double> spend_limit_usd;
  uint64_t updated = 0;  // ms since the epoch
  bool operator==(const UsageLimits&) const = default;
};

// {"fiveHour", "sevenDay", "spendPct", "spendUsedUsd", "spendLimitUsd", "updated"}.
OJson usage_limits_json(const UsageLimits& l);

// The whole store: one member per account in the map's order; {} when empty.
OJson limits_store_json(const std::map<std::string, OJson>& by_account);

}  // namespace velmora
