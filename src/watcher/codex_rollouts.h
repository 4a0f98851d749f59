// Codex sessions as their rollout files show them: the scan of today's and
// yesterday's date folders for rollouts written in the last half hour, and the
// merge that makes or refreshes Codex records and ends those gone quiet. The
// session watcher calls both every fifth round.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core.h"

namespace velmora {

// A rollout older than this (by modification time) is left out of the scan,
// and a Codex record this long without update and without a rollout ends.
inline constexpr uint64_t kRolloutQuietMs = 1'800'000;

// One recently written rollout file.
struct CodexRollout {
  std::string id;   // the Codex session id; never empty
  std::string cwd;  // "" when the first line names none
  uint64_t modified = 0;  // ms since the epoch; 0 when before it
  bool operator==(const CodexRollout&) const = default;
};

// The date folder "<sessions>/YYYY/MM/DD" of the local calendar day that lies
// `days_back` days before the local day of `now_ms`. Pure but for the time zone.
std::string rollout_date_folder(const std::string& sessions_dir, int64_t now_ms, int days_back);

// The session id and folder from a rollout's first line; none when the line is
// not one JSON value or has no non-empty "/payload/id" string. Pure.
std::optional<CodexRollout> parse_rollout_first_line(std::string_view line);

// The rollouts named "rollout-*.jsonl" in today's, then yesterday's local date
// folder under `sessions_dir`, modified at most 30 minutes before `now_ms`,
// each read up to its first line feed. Touches the file system; holds no lock.
std::vector<CodexRollout> scan_codex_rollouts(const std::string& sessions_dir, int64_t now_ms);

// Makes or refreshes the Codex record of each rollout and ends Codex records
// without a rollout, chat and held request after 30 quiet minutes. Returns
// whether the list changed. Requires: sessions lock held.
bool merge_codex_rollouts(Sessions& sessions, const std::vector<CodexRollout>& rollouts, uint64_t now);

}  // namespace velmora
