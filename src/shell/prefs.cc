/*
 * Turns a partial change from the UI into stored settings and then into visible effects. Values
 * are limited and written inside one settings change; the follow-up work runs after it: waking the
 * cost worker, releasing held requests, updating the window and announcing the change. The locks
 * are thus taken one after another and never nested. The record returned to the UI is read back
 * from the settings, so it shows the limited values and not the ones that were sent.
 */
#include "shell/prefs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "core/shared_settings.h"
#include "util/clock.h"

namespace velmora {
namespace {

constexpr uint16_t kLastMinuteOfDay = 1439;

bool allowed_word(const std::string& word, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return word == w; });
}

// The ids of the holds quiet time must not end: requests and questions of the
// app's own chats (the user is looking at them) and of the connection test.
// Takes the sessions lock.
std::set<uint64_t> holds_to_keep(Core& core) {
  std::set<uint64_t> keep;
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (const Adventurer& a : core.sessions.list) {
    // Sessions that are neither in-app chats nor the connection test contribute nothing, so their
    // holds can be released.
    if (!a.chat && a.id != kTestSessionId) continue;
    for (const PendingRequest& r : a.pending) keep.insert(r.req_id);
    if (a.question && a.question->req_id) keep.insert(*a.question->req_id);
  }
  return keep;
}

}  // namespace

uint64_t clamp_wait_secs(uint64_t w) {
  // Zero passes through unchanged instead of being raised to the minimum; 3 becomes 5 and 100000
  // becomes 86340.
  if (w == 0) return 0;
  return std::clamp(w, kMinWaitSecs, kMaxWaitSecs);
}

double clamp_ui_scale(double scale) {
  // std::clamp would hand NaN straight back, since every comparison with it is false.
  if (std::isnan(scale)) return 1.0;
  return std::clamp(scale, kMinUiScale, kMaxUiScale);
}

std::vector<uint16_t> clamp_quiet_hours(const std::vector<uint16_t>& hours) {
  // Needs two different minutes of the day. The first may be the larger, so {1380, 420}, 23:00 to
  // 07:00, is kept; anything else becomes an empty list.
  if (hours.size() != 2 || hours[0] > kLastMinuteOfDay || hours[1] > kLastMinuteOfDay || hours[0] == hours[1]) {
    return {};
  }
  return hours;
}

std::string clean_theme_id(const std::string& id) {
  std::string out;
  for (const char c : id) {
    // The limit counts kept characters, not input: "my theme/1" becomes "mytheme1", and dropped
    // bytes use up no room.
    if (out.size() == kMaxThemeIdChars) break;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (ok) out.push_back(c);
  }
  return out;
}

Prefs prefs_from_settings(const Settings& s) {
  Prefs p;
  p.mini = s.mini;
  p.always_on_top = s.always_on_top;
  p.notify = s.notify;
  p.notify_done = s.notify_done;
  p.wait_secs = s.wait_secs;
  p.budget_krw = s.budget_krw;
  p.poster_auto = s.poster_auto;
  p.theme_id = s.theme_id;
  p.theme_chosen = s.theme_chosen;
  p.sleep_idle_min = s.sleep_idle_min;
  p.guide_seen = s.guide_seen;
  p.quiet_until = s.quiet_until;
  p.quiet_hours = s.quiet_hours;
  // Falls back instead of clamping: a stored 3.0 reads as 1.0, not 1.6. NaN fails both comparisons
  // and also gives 1.0.
  p.ui_scale = s.ui_scale >= kMinUiScale && s.ui_scale <= kMaxUiScale ? s.ui_scale : 1.0;
  p.motion = s.motion;
  p.look = s.look;
  return p;
}

OJson serialize_prefs(const Prefs& p) {
  OJson j = OJson::object();
  j["mini"] = p.mini;
  j["alwaysOnTop"] = p.always_on_top;
  j["notify"] = p.notify;
  j["notifyDone"] = p.notify_done;
  j["waitSecs"] = p.wait_secs;
  // A hand-edited file may hold a value JSON cannot carry; the UI gets 0.
  j["budgetKrw"] = std::isfinite(p.budget_krw) ? p.budget_krw : 0.0;
  j["posterAuto"] = p.poster_auto;
  j["themeId"] = p.theme_id;
  j["themeChosen"] = p.theme_chosen;
  j["sleepIdleMin"] = p.sleep_idle_min;
  j["guideSeen"] = p.guide_seen;
  j["quietUntil"] = p.quiet_until;
  j["quietHours"] = p.quiet_hours;
  j["uiScale"] = p.ui_scale;
  j["motion"] = p.motion;
  j["look"] = p.look;
  return j;
}

bool store_prefs(Settings& s, const PrefsChange& c, uint64_t now) {
  bool quiet_started = false;
  if (c.ui_scale) s.ui_scale = clamp_ui_scale(*c.ui_scale);
  // An unknown word is ignored and the stored one stays.
  if (c.motion && allowed_word(*c.motion, {"auto", "full", "calm"})) s.motion = *c.motion;
  if (c.look && allowed_word(*c.look, {"game", "soft"})) s.look = *c.look;
  if (c.guide_seen) s.guide_seen = *c.guide_seen;
  if (c.theme_chosen) s.theme_chosen = *c.theme_chosen;
  if (c.poster_auto) s.poster_auto = *c.poster_auto;
  if (c.notify_done) s.notify_done = *c.notify_done;
  if (c.mini) s.mini = *c.mini;
  if (c.always_on_top) s.always_on_top = *c.always_on_top;
  if (c.notify) s.notify = *c.notify;
  if (c.quiet_minutes) {
    if (*c.quiet_minutes == 0) {
      s.quiet_until = 0;
    } else {
      // Capped before the multiplication, so the product cannot overflow; 30 minutes give
      // 1,800,000 ms.
      const uint64_t span = std::min(*c.quiet_minutes, kMaxQuietMinutes) * 60'000;
      const uint64_t max = std::numeric_limits<uint64_t>::max();
      // Compares by subtraction because now + span could wrap round; a sum past the range stays at
      // the maximum.
      s.quiet_until = now > max - span ? max : now + span;
      quiet_started = true;
    }
  }
  if (c.sleep_idle_min) s.sleep_idle_min = std::min(*c.sleep_idle_min, kMaxSleepIdleMin);
  if (c.quiet_hours) s.quiet_hours = clamp_quiet_hours(*c.quiet_hours);
  if (c.theme_id) s.theme_id = clean_theme_id(*c.theme_id);
  if (c.budget_krw) {
    s.budget_krw = *c.budget_krw > 0 ? *c.budget_krw : 0.0;  // NaN is not above 0
    // Cleared whenever a budget is given, even an unchanged one, so alerts already recorded do not
    // carry over.
    s.budget_alerted.clear();
  }
  if (c.wait_secs) s.wait_secs = clamp_wait_secs(*c.wait_secs);
  return quiet_started;
}

Prefs apply_prefs(Core& core, CostState& cost, AppHandle& app, const PrefsChange& change,
                  const PrefsWindow& window) {
  bool quiet_started = false;
  // Copied out under the settings change so that the window calls below need no settings access.
  bool mini = false, top = false;
  double scale = 1.0;
  // Saved on every call, also when nothing was given; a failed write keeps
  // the values for this run and the next saved change carries them.
  (void)change_settings(core, [&](Settings& s) {
    quiet_started = store_prefs(s, change, wall_now());
    mini = s.mini;
    top = s.always_on_top;
    scale = s.ui_scale;
  });
  if (change.budget_krw) wake_vault(cost);

  if (quiet_started) {
    // Ending a hold without a decision lets the agent ask in its own terminal.
    const std::set<uint64_t> keep = holds_to_keep(core);
    std::vector<uint64_t> release;
    // Works from the waiters' own list, so a hold that no kept session claims is released too.
    for (const uint64_t id : core.waiters.ids()) {
      if (!keep.count(id)) release.push_back(id);
    }
    core.waiters.remove_all(release);
  }

  if (change.ui_scale && window.apply_ui_scale) window.apply_ui_scale(clamp_ui_scale(scale));
  // Both flags are passed even if only one changed; the other carries its stored value.
  if ((change.mini || change.always_on_top) && window.apply_window_flags) window.apply_window_flags(mini, top);
  app.emit_event("rozid://prefs", OJson(nullptr));
  return prefs_from_settings(settings_copy(core));
}

}  // namespace velmora
