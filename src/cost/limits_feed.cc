/*
 * Turns one status-line document into updates of shared state, in a fixed order: the account's
 * stored limits, then warnings for windows close to used up, then the reporting session's context
 * share and model. Each shared structure is changed inside its own short lock block, and the
 * event, the notifications and the state broadcast go out only after that block has ended.
 * read_statusline does the field reading, and the limits are stored already in JSON form.
 */
#include "cost/limits_feed.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <thread>
#include <vector>

#include "core/shared_settings.h"
#include "cost/statusline.h"
#include "util/clock.h"

namespace velmora {
namespace {

constexpr const char* kDefaultAccount = "기본";
// The window labels are part of the alert keys as well as the titles, so the two must differ from
// each other.
constexpr const char* kFiveHourLabel = "5시간";
constexpr const char* kWeekLabel = "주간";

std::optional<LimitWindow> window_of(const std::optional<UsageWindow>& w) {
  if (!w) return std::nullopt;
  return LimitWindow{w->used_percentage, w->resets_at_ms};
}

// The detached thread owns its copy of the warning but holds app by reference, so app must outlive
// it.
void notify_later(AppHandle& app, LimitWarning w) {
  try {
    // The handler runs on the hook server's loop, where no notification may wait.
    std::thread([&app, w = std::move(w)] { app.show_notification(w.title, w.body); }).detach();
  } catch (const std::exception&) {
    // No thread to be had: the warning is lost, its key stays recorded.
  }
}

}  // namespace

LimitWarning limit_warning(const std::string& account, const std::string& window_label, double used_pct,
                           uint64_t resets_at, uint64_t now) {
  // Large enough for any finite double in "%.0f", which can take 309 digits and a sign.
  char pct[400];
  std::snprintf(pct, sizeof pct, "%.0f", used_pct);
  const std::string suffix = account == kDefaultAccount ? "" : " (" + account + " 계정)";
  // The test keeps the unsigned subtraction from wrapping: a reset that is past or was not
  // reported (0) reads as 0 hours 0 minutes. With 9,000,000 ms left the body says 2 hours 30
  // minutes.
  const uint64_t remaining = resets_at > now ? resets_at - now : 0;
  LimitWarning w;
  w.title = "한도 " + window_label + " " + pct + "%" + suffix + " — 얼마 안 남았어요";
  w.body = std::to_string(remaining / 3'600'000) + "시간 " + std::to_string((remaining / 60'000) % 60) + "분 뒤 회복";
  return w;
}

void emit_limits(AppHandle& app, const std::map<std::string, OJson>& store) {
  app.emit_event("rozid://limits", limits_store_json(store));
}

OJson get_limits(CostState& cost) {
  std::map<std::string, OJson> copy;
  {
    std::lock_guard<std::mutex> lock(cost.limits_mu);
    copy = cost.limits;
  }
  return limits_store_json(copy);
}

void record_statusline_limits(Core& core, CostState& cost, AppHandle& app,
                              const std::optional<std::string>& account_given, const OJson& doc) {
  const std::string account = account_given && !account_given->empty() ? *account_given : kDefaultAccount;
  // Going through text converts the ordered OJson to the Json that read_statusline takes. With
  // exceptions off, a failed parse gives a discarded value, which reads as a record without
  // limits.
  const StatuslineRecord r = read_statusline(Json::parse(dump_compact(doc), nullptr, false));

  // A document without any limits leaves the account's stored entry as it was.
  if (r.five_hour || r.seven_day || r.spend_used_percentage) {
    UsageLimits limits;
    limits.five_hour = window_of(r.five_hour);
    limits.seven_day = window_of(r.seven_day);
    limits.spend_pct = r.spend_used_percentage;
    limits.spend_used_usd = r.spend_used_usd;
    limits.spend_limit_usd = r.spend_limit_usd;
    limits.updated = r.now_ms > 0 ? static_cast<uint64_t>(r.now_ms) : 0;
    const OJson json = usage_limits_json(limits);
    // Filled only when the entry changed, so it also tells whether to emit once the lock is
    // released.
    std::optional<std::map<std::string, OJson>> copy;
    {
      std::lock_guard<std::mutex> lock(cost.limits_mu);
      const auto it = cost.limits.find(account);
      if (it == cost.limits.end() || it->second != json) {
        cost.limits[account] = json;
        copy = cost.limits;
      }
    }
    if (copy) emit_limits(app, *copy);

    if (setting(core, &Settings::notify)) {
      const std::pair<const char*, const std::optional<LimitWindow>*> windows[] = {
          {kFiveHourLabel, &limits.five_hour}, {kWeekLabel, &limits.seven_day}};
      for (const auto& [label, w] : windows) {
        if (!*w) continue;
        const double used = (*w)->used_pct;
        // Only the highest level reached counts: a jump from 70 to 96 gives the 95 warning alone.
        // The unrounded share is compared, so 79.6 does not warn.
        const int level = used >= 95 ? 95 : used >= 80 ? 80 : 0;
        if (level == 0) continue;
        // The reset time in the key lets a new window warn again, while repeated documents for the
        // same window and level stay quiet.
        const std::string key =
            account + ":" + label + ":" + std::to_string((*w)->resets_at) + ":" + std::to_string(level);
        {
          std::lock_guard<std::mutex> lock(cost.limit_alerts_mu);
          if (std::find(cost.limit_alerts.begin(), cost.limit_alerts.end(), key) != cost.limit_alerts.end()) continue;
          cost.limit_alerts.push_back(key);
        }
        notify_later(app, limit_warning(account, label, used, (*w)->resets_at, wall_now()));
      }
    }
  }

  // The reporting session's context share and model, limits or not.
  const std::string sid = r.session_id.value_or("");
  const std::optional<std::string> model = r.model && !r.model->empty() ? r.model : std::nullopt;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& a : core.sessions.list) {
      if (a.id != sid) continue;
      const std::optional<double>& old_ctx = a.context_pct;
      const std::optional<double>& new_ctx = r.context_used_percentage;
      if (old_ctx.has_value() != new_ctx.has_value()) {
        changed = true;
      } else if (old_ctx && std::round(*old_ctx) != std::round(*new_ctx)) {
        // Compared in whole percents to spare broadcasts: 41.2 to 41.4 is no change, 41.4 to 41.6
        // is one. The exact value is stored either way.
        changed = true;
      } else {
        changed = a.model != model;
      }
      a.context_pct = new_ctx;
      // A document without a model keeps the one already known.
      if (model) a.model = model;
      break;
    }
  }
  if (changed) broadcast_state(core, app);
}

}  // namespace velmora
