// The diary's day records and their file, diary.json in the data folder: one
// record per local calendar day of work with the agents, read strictly (any
// fault gives no days) and written whole, compact, through "diary.json.tmp".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

namespace velmora {

inline constexpr char kDiaryFileName[] = "diary.json";

// One local calendar day. The field order is the order of the keys written.
struct Day {
  std::string date;  // "%Y-%m-%d", the same text as its key in every file we write
  int64_t work_ms = 0;
  uint32_t prompts = 0;
  uint32_t questions = 0;
  uint32_t errors = 0;
  uint32_t decisions = 0;
  uint32_t allowed = 0;
  uint32_t denied = 0;
  uint32_t commits = 0;
  uint32_t sessions = 0;
  std::vector<std::pair<std::string, int64_t>> folders;  // ms per folder name, largest first
  std::vector<std::string> titles;                       // longest activity first
  int64_t first = 0;  // ms; 0 on a day with only decisions
  int64_t last = 0;
  uint32_t xp = 0;
  bool operator==(const Day&) const = default;
};

// Days by key, in byte order of the keys (calendar order for "%Y-%m-%d").
using DayMap = std::map<std::string, Day>;

// What one recounted day was counted from: the session ids of the
// transcripts that touched it and the repositories whose commits it holds,
// each sorted. A later recount may replace the day only while all of them
// are still there to be read.
struct DaySources {
  std::vector<std::string> sessions;
  std::vector<std::string> repos;
  bool operator==(const DaySources&) const = default;
};
using SourceMap = std::map<std::string, DaySources>;

// The whole file: the days and, beside them under "sources", what the days
// of the recent window were counted from (a reader that knows only the days
// skips it).
struct DiaryStore {
  DayMap days;
  SourceMap sources;
};

// The store in diary.json in `data_dir`. A missing, unreadable or damaged
// file, or one of another version, gives no days. A "sources" member that
// cannot be read gives no sources, the days still. Never fails.
DiaryStore load_diary_file(const std::string& data_dir);

// Only the days of it.
DayMap load_diary_store(const std::string& data_dir);

// The file's text: {"version":1,"days":{...}} and, when there are any,
// "sources":{...}; compact, days in key order. Pure.
std::string diary_store_text(const DayMap& days, const SourceMap& sources = {});

// Writes diary.json whole through "diary.json.tmp" and a rename; on any
// failure the previous file stays. Reports nothing.
void save_diary_store(const std::string& data_dir, const DayMap& days, const SourceMap& sources = {});

// Same keys, and every day equal in all fifteen fields.
bool days_equal(const DayMap& a, const DayMap& b);

// The day as an object with all fifteen keys in their fixed order.
OJson write_day(const Day& day);

// [[name, number], ...] in list order.
OJson write_pair_list(const std::vector<std::pair<std::string, int64_t>>& pairs);

}  // namespace velmora
