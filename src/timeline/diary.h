// The diary: each local day's work recomputed from the timeline cache, the
// decision rows and the user's commits for the last 90 days, merged into the
// days kept in diary.json, and the view the UI shows (points, level, streaks,
// totals).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/timeline_state.h"
#include "timeline/decision_rows.h"
#include "timeline/diary_store.h"
#include "util/clock.h"
#include "util/json.h"

namespace velmora {

// "%Y-%m-%d" of a date, and back (none unless the text is exactly that form
// of a real calendar date).
std::string date_key(LocalDate d);
std::optional<LocalDate> parse_date_key(std::string_view key);

// The day's points: 5 for any work, prompt or commit; one per prompt and per
// decision; one per 10 minutes of work up to 60; three per commit. Pure.
uint32_t day_xp(const Day& d);

// Every local day touched since 90 × 24 hours before now: work time split at
// each day's start, prompts, questions, errors, sessions, folders and titles
// from the cache's entries; decisions from `decisions`; the user's own commits
// from the repositories the sessions worked in (at most 40). Never fails; the
// caller holds the timeline lock for the whole call (git runs in it).
DayMap rebuild_diary_days(TimelineCache& cache, const std::vector<DecisionRow>& decisions);

// A rebuild with what it was made from: each day's sources, every session id
// the walk found a transcript for, the repositories whose history could be
// read, and the earliest moment any of those transcripts covers (0: none).
struct DiaryRebuild {
  DayMap days;
  SourceMap sources;
  std::set<std::string> sessions;
  std::set<std::string> repos;
  int64_t earliest = 0;
};
DiaryRebuild rebuild_diary(TimelineCache& cache, const std::vector<DecisionRow>& decisions);

// The stored days with the rebuilt ones merged in. A day of the window from
// `cutoff` on is replaced by its recount (or goes, when the recount no longer
// yields it) wherever its sources are all still there: every session its
// stored sources name has a transcript on disk and every repository could be
// read; a day stored without sources (an older file) counts as covered when
// the transcripts on disk reach back to its start. Where a source is gone
// (the agent deletes transcripts after 30 days) the day stays as stored,
// since its recount would come out short. Counts made in another time zone
// are thus replaced, never added to. Days before `cutoff` that are stored stay
// exactly as stored (the rebuild sees only part of the oldest day). The
// merged sources are those of the window's days as they now stand. Pure but
// for the time zone, which places a stored day's start.
DiaryStore merge_diary_days(const DiaryStore& stored, const DiaryRebuild& rebuilt, const std::string& cutoff);

struct DiaryLevel {
  uint32_t level = 1;
  uint64_t from = 0;  // points at which this level began
  uint64_t to = 20;   // points at which the next one begins
};

// Level k + 1 for the largest k with 20·k² ≤ xp. Pure.
DiaryLevel diary_level(uint64_t xp);

// Worked, prompted or committed on that day.
bool is_active_day(const DayMap& days, LocalDate date);

struct DiaryTotals {
  int64_t work_ms = 0;
  uint32_t prompts = 0, decisions = 0, commits = 0, questions = 0, folders = 0;
  int64_t max_day_ms = 0;
  uint32_t max_day_prompts = 0;
};

struct DiaryView {
  std::vector<Day> days;  // active days and days with decisions, newest first
  uint64_t xp = 0;
  DiaryLevel level;
  uint32_t streak = 0;
  uint32_t best_streak = 0;
  bool today_active = false;
  uint32_t active_days = 0;
  DiaryTotals totals;
  std::string since;  // the first day on record
};

// The view of `days` on local date `today`. Pure.
DiaryView diary_view(const DayMap& days, LocalDate today);

// Loads diary.json from `data_dir`, rebuilds the recent days, merges them,
// saves the file only when the merge changed it, and answers the view. The
// caller holds the timeline lock.
DiaryView build_diary(TimelineCache& cache, const std::vector<DecisionRow>& decisions, const std::string& data_dir);

// The view as the UI reads it, keys in their fixed order. Pure.
OJson diary_view_json(const DiaryView& view);

}  // namespace velmora
