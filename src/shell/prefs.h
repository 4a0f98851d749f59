// The preferences: the part of the settings the user changes from the UI,
// read as one record, changed in any subset with every value clamped to its
// range, saved at once, put into effect on the main window and announced with
// "rozid://prefs". Called by the get_prefs and set_prefs commands on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"
#include "util/json.h"

namespace velmora {

inline constexpr double kMinUiScale = 0.8;
inline constexpr double kMaxUiScale = 1.6;
inline constexpr uint64_t kMaxWaitSecs = 86340;
inline constexpr uint64_t kMinWaitSecs = 5;
inline constexpr uint32_t kMaxSleepIdleMin = 1440;
inline constexpr uint64_t kMaxQuietMinutes = 10'000'000;
inline constexpr std::size_t kMaxThemeIdChars = 40;

// What the UI sees, in the order of its keys.
struct Prefs {
  bool mini = false;
  bool always_on_top = false;
  bool notify = true;
  bool notify_done = false;
  uint64_t wait_secs = 0;
  double budget_krw = 0.0;
  bool poster_auto = true;
  std::string theme_id;
  bool theme_chosen = false;
  uint32_t sleep_idle_min = 0;
  bool guide_seen = false;
  uint64_t quiet_until = 0;
  std::vector<uint16_t> quiet_hours;
  double ui_scale = 1.0;
  std::string motion;
  std::string look;
};

// One set_prefs call: each value given, or none to leave it. `quiet_minutes`
// stands for the quiet time to start from now (0 ends it).
struct PrefsChange {
  std::optional<bool> mini, always_on_top, notify, notify_done, poster_auto, theme_chosen, guide_seen;
  std::optional<uint64_t> wait_secs, quiet_minutes;
  std::optional<double> budget_krw, ui_scale;
  std::optional<std::string> theme_id, motion, look;
  std::optional<uint32_t> sleep_idle_min;
  std::optional<std::vector<uint16_t>> quiet_hours;
};

// How the preferences reach the main window; either may be empty (headless).
// Both are called on the main loop, never on the window's own thread.
struct PrefsWindow {
  std::function<void(double scale)> apply_ui_scale;
  // Puts compact mode and always-on-top into effect and ticks the tray items.
  std::function<void(bool mini, bool top)> apply_window_flags;
};

// The record of `s`; a uiScale outside its range (a hand-edited file) reads 1.0.
Prefs prefs_from_settings(const Settings& s);
OJson serialize_prefs(const Prefs& p);

// The clamps, pure: what each value becomes when stored.
uint64_t clamp_wait_secs(uint64_t w);
double clamp_ui_scale(double scale);
std::vector<uint16_t> clamp_quiet_hours(const std::vector<uint16_t>& hours);
std::string clean_theme_id(const std::string& id);

// Stores the given values into `s`, clamped; `now` is wall-clock ms. Returns
// true when quiet time was started (quietMinutes above 0). Pure.
bool store_prefs(Settings& s, const PrefsChange& change, uint64_t now);

// The whole of set_prefs: store and save, release held requests when quiet
// time started (all but those of in-app chats and the connection test), put
// the window flags into effect, emit "rozid://prefs" and answer the record.
// Takes the settings lock, then the sessions lock, then the waiters' lock,
// one at a time. Main loop.
Prefs apply_prefs(Core& core, CostState& cost, AppHandle& app, const PrefsChange& change,
                  const PrefsWindow& window);

}  // namespace velmora
