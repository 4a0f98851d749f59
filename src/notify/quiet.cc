/*
 * Answers each quiet question afresh from the current settings, the clock or the window port,
 * keeping no state.
 */
#include "notify/quiet.h"

#include "core/shared_settings.h"
#include "notify/notify_state.h"
#include "platform/window_port.h"
#include "util/clock.h"

namespace velmora {

bool is_muted(Core& core) {
  return wall_now() < setting(core, &Settings::quiet_until);
}

bool quiet_at(const std::vector<uint16_t>& hours, int minute_of_day) {
  if (hours.size() != 2) return false;
  const int start = hours[0], end = hours[1];
  // Equal ends mean no quiet time, not a whole day.
  if (start == end) return false;
  if (start < end) return start <= minute_of_day && minute_of_day < end;
  // With 1320 to 420 (22:00 to 07:00), minute 1380 passes the first test and 419 the second; 420
  // is already outside.
  return minute_of_day >= start || minute_of_day < end;
}

bool in_quiet_hours(Core& core) {
  const std::vector<uint16_t> hours = setting(core, &Settings::quiet_hours);
  if (hours.size() != 2) return false;
  const LocalTime t = local_time(static_cast<int64_t>(wall_now()));
  return quiet_at(hours, t.hour * 60 + t.minute);
}

bool main_window_focused() { return window_port()->main_window_focused(); }

bool is_court_style(std::string_view theme_id) { return theme_id.substr(0, 6) == "joseon"; }

}  // namespace velmora
