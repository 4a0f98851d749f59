/*
 * Builds the JSON form of one account's limits and of the whole store, whose entries are already
 * JSON and are copied in unchanged.
 */
#include "cost/usage_limits.h"

namespace velmora {
namespace {

OJson window_json(const std::optional<LimitWindow>& w) {
  // An absent window stays as a null member, as absent numbers do, so readers find the same keys
  // each time.
  if (!w) return nullptr;
  OJson o = OJson::object();
  o["usedPct"] = w->used_pct;
  o["resetsAt"] = w->resets_at;
  return o;
}

OJson opt_number(const std::optional<double>& v) { return v ? OJson(*v) : OJson(nullptr); }

}  // namespace

OJson usage_limits_json(const UsageLimits& l) {
  OJson o = OJson::object();
  o["fiveHour"] = window_json(l.five_hour);
  o["sevenDay"] = window_json(l.seven_day);
  o["spendPct"] = opt_number(l.spend_pct);
  o["spendUsedUsd"] = opt_number(l.spend_used_usd);
  o["spendLimitUsd"] = opt_number(l.spend_limit_usd);
  o["updated"] = l.updated;
  return o;
}

OJson limits_store_json(const std::map<std::string, OJson>& by_account) {
  OJson o = OJson::object();
  for (const auto& [account, limits] : by_account) o[account] = limits;
  return o;
}

}  // namespace velmora
