#include "transcript/date_folders.h"

#include <cstdio>
#include <ctime>

#include "util/fs.h"

namespace velmora {

std::string local_day_folder(const std::string& root, int64_t now_ms, int days_back) {
  const std::time_t secs = static_cast<std::time_t>(now_ms / 1000);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  // Noon keeps mktime away from the hours a DST change removes or repeats.
  tm.tm_hour = 12;
  tm.tm_min = 0;
  tm.tm_sec = 0;
  tm.tm_mday -= days_back;
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return join_path(root, buf);
}

}  // namespace velmora
