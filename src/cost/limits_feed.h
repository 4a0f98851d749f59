// The usage windows the status-line command forwards to the running app: the
// per-account store of the cost state, "rozid://limits", the warnings at 80 and 95
// percent, and the reporting session's context share and model. The hook
// request handler's "statusline" route hands each document here.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "cost/usage_limits.h"
#include "util/json.h"

namespace velmora {

// Records the usage windows of one status-line document for the account
// (none: the default folder, "기본"), warns, and updates the session named
// in it. Takes the limits, settings, alert and sessions locks one at a time;
// notifications go out on a thread of their own. Any thread.
void record_statusline_limits(Core& core, CostState& cost, AppHandle& app,
                              const std::optional<std::string>& account, const OJson& doc);

// Sends "rozid://limits" with the store's JSON form. No lock.
void emit_limits(AppHandle& app, const std::map<std::string, OJson>& store);

// The store's JSON form, copied under the limits lock (`get_limits`).
OJson get_limits(CostState& cost);

// The warning for one window at `level`: title and body.
struct LimitWarning {
  std::string title;
  std::string body;
};
LimitWarning limit_warning(const std::string& account, const std::string& window_label, double used_pct,
                           uint64_t resets_at, uint64_t now);

}  // namespace velmora
