// The repository board: every repository the agents' sessions worked in
// during the last 14 days (from the live session list and the timeline's
// transcript index), how many of those sessions each has and how many are
// live, and one repository in detail (repo_scan.h) with the sessions that
// worked in it. Nobody configures the list: every call derives it anew.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board_state.h"
#include "board/repo_scan.h"
#include "core/core.h"
#include "timeline/timeline_state.h"
#include "util/json.h"

namespace velmora {

// One repository of the list.
struct RepoSummary {
  std::string root;  // the main repository's folder
  std::string name;
  uint32_t live = 0;    // attached sessions in the session list now
  uint32_t recent = 0;  // attached sessions, live ones included
  int64_t last = 0;     // the greatest last activity of those, ms
};

// One session of the repository shown in detail.
struct BoardSession {
  std::string id;
  std::string branch;
  bool live = false;
  std::string title;
  int64_t last = 0;
};

struct BoardOverview {
  std::vector<RepoSummary> repos;  // live, then last, descending; then name
  std::optional<RepoBoard> board;
  std::optional<std::string> error;  // the failed scan's text
  std::vector<BoardSession> sessions;
};

// A session counts as recent for this long after its transcript's last line.
inline constexpr int64_t kRecentWindowMs = 1'209'600'000;
// A cached scan is used for this long.
inline constexpr int64_t kBoardFreshMs = 20'000;

// The board with `root` (or the first repository) in detail; `force` skips
// the cached scan. Brings the timeline index up to date first. Takes the
// sessions lock, the timeline lock and the board's lock one at a time, none
// across git or gh. Blocks: call on a blocking worker.
BoardOverview scan_board(Core& core, TimelineState& timeline, BoardState& state, const std::optional<std::string>& root,
                         bool force, const ScanLimits& limits = {});

OJson board_overview_json(const BoardOverview& overview);

}  // namespace velmora
