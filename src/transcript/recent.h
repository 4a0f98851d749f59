// The list of the user's recent agent sessions, Claude Code and Codex
// together, newest first, at most 300: Claude Code entries from the history
// views' transcript index (90 days), Codex entries from the rollouts of the
// last 60 local calendar days. Called by `recent_sessions` on a blocking worker.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "timeline/cache.h"
#include "util/fs.h"
#include "util/json.h"

namespace velmora {

struct Core;

inline constexpr int64_t kRecentClaudeWindowMs = 7'776'000'000;  // 90 days
inline constexpr int kRecentCodexDays = 60;
inline constexpr std::size_t kRecentLimit = 300;

// One entry. JSON keys in order: "agent", "id", "cwd", "folder", "title",
// "account", "first", "last", "prompts", "live".
struct RecentSession {
  std::string agent;  // "claude" or "codex"
  std::string id;
  std::string cwd;
  std::string folder;
  std::string title;
  std::string account;  // always empty for Codex
  int64_t first = 0;
  int64_t last = 0;
  uint32_t prompts = 0;  // always 0 for Codex
  bool live = false;
  bool operator==(const RecentSession&) const = default;
};

// The JSON form, keys in order. Pure.
OJson recent_session_json(const RecentSession& s);


// The Claude Code entries of the index: active within 90 days of `now_ms`,
// with a session id, a folder and a prompt or a title. Map order. Pure.
std::vector<RecentSession> claude_recent_entries(const TimelineCache& index, int64_t now_ms,
                                                 const std::set<std::string>& live);

// The Codex entries of `codex_home`/sessions for the 60 local days up to the
// day of `now_ms`: rollouts with an id and a real user prompt in their first
// 512 KiB. Blocking file I/O, no locks.
std::vector<RecentSession> codex_recent_entries(const std::string& codex_home, int64_t now_ms,
                                                const std::set<std::string>& live);

// Claude entries first, Codex after, stably sorted by `last` (newest first),
// cut to 300. Pure.
std::vector<RecentSession> merge_recent(std::vector<RecentSession> claude, std::vector<RecentSession> codex);

// The whole list: updates the index, copies the live ids under the sessions
// lock, reads the index under the timeline lock, then scans Codex with no lock.
// Blocking; call on a worker with no Core lock held. Never fails.
std::vector<RecentSession> recent_sessions(Core& core, TimelineState& timeline);

}  // namespace velmora
