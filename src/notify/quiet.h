// The tests every notification passes first to learn whether the user wants
// quiet: a mute until a given time, daily quiet hours, the main window having
// the focus; and the court wording of the "joseon" themes. Used by the
// waiting-work notifications, the away watcher and the phone relay loop.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace velmora {

// Whether now lies before the settings' `quietUntil` (0 never mutes). Takes
// the settings lock for the copy only.
bool is_muted(Core& core);

// Whether the local time of day lies inside the settings' `quietHours`. Takes
// the settings lock for the copy only.
bool in_quiet_hours(Core& core);

// Whether `minute_of_day` (0..1439) lies inside `hours`: exactly two values,
// start and end in minutes after midnight, wrapping past midnight when start > end.
bool quiet_at(const std::vector<uint16_t>& hours, int minute_of_day);

// Whether the main window exists and has the keyboard focus (the installed
// window port). Never from the event loop; no lock needed.
bool main_window_focused();

// Whether the theme id's first six bytes are "joseon".
bool is_court_style(std::string_view theme_id);

}  // namespace velmora
