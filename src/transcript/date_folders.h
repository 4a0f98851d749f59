// The Codex rollout date folders "YYYY/MM/DD" of local calendar days, counted
// back from a given moment. Shared by the rollout lookup and recent sessions.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// root/YYYY/MM/DD of the local calendar day `days_back` days before the day of
// `now_ms` (0 is that day itself). Calendar arithmetic, so DST days of 23 or
// 25 hours never skip or repeat a day. Pure apart from the local time zone.
std::string local_day_folder(const std::string& root, int64_t now_ms, int days_back);

}  // namespace velmora
