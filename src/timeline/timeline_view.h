// The timeline view of one time range: a lane per session active in it and
// per repository with commits in it, every event of the range newest first
// (transcript events, the user's decisions, commits) and the range's totals.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "timeline/timeline_state.h"
#include "timeline/decision_rows.h"
#include "util/json.h"

namespace velmora {

using Span = std::pair<int64_t, int64_t>;

struct Lane {
  std::string id;
  std::string kind;  // "session" or "git"
  std::string folder;
  std::string title;
  std::string cwd;
  std::string branch;
  std::string account;
  int64_t first = 0;
  int64_t last = 0;
  std::vector<Span> spans;
  std::vector<Span> waits;
  bool live = false;
};

struct TimelineEvent {
  int64_t ts = 0;
  std::string lane;
  std::string k;
  std::string text;
  std::optional<std::string> sub;
  std::optional<std::string> note;
};

struct TimelineSummary {
  uint32_t sessions = 0, prompts = 0, questions = 0, errors = 0, commits = 0, decisions = 0, allowed = 0,
           denied = 0;
  int64_t wait_ms = 0;
  int64_t active_ms = 0;
  std::vector<std::pair<std::string, int64_t>> by_folder;  // largest first
};

struct TimelineView {
  int64_t from = 0;
  int64_t to = 0;
  std::vector<Lane> lanes;
  std::vector<TimelineEvent> events;
  bool more = false;
  TimelineSummary summary;
  uint64_t files = 0;
  uint64_t scan_ms = 0;
  std::optional<std::string> git_error;
};

inline constexpr std::size_t kTimelineEventLimit = 6000;

// Builds the view of [from, to] from the cache's entries, the decision rows
// and the live session ids, reading the repositories' commits through the
// cache's commit store (at most 30 repositories). Never fails; a repository
// whose history cannot be read is named in `git_error`. The caller holds the
// timeline lock for the whole call.
TimelineView build_timeline(TimelineCache& cache, int64_t from, int64_t to, const std::vector<DecisionRow>& decisions,
                            const std::set<std::string>& live);

// The view as the UI reads it, keys in their fixed order. Pure.
OJson timeline_view_json(const TimelineView& view);

// [from, to] of a range name ("week", "month", "quarter", "yesterday"; any
// other name is today) stepped back `shift` whole ranges, at `now` with the
// day beginning at `midnight`. Pure; saturates instead of overflowing.
std::pair<int64_t, int64_t> timeline_range(const std::string& range, int64_t shift, int64_t now, int64_t midnight);

}  // namespace velmora
