// The priced model turns the cost worker keeps, and its scan state: what the
// Claude and Codex scans fill and the aggregation sums. Owned by the cost
// worker's thread alone, in memory only, rebuilt from the agents' files at
// every start.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "cost/usage_limits.h"
#include "scan/line_scanner.h"
#include "util/clock.h"

namespace velmora {

// One priced model turn.
struct CostRecord {
  std::string model;       // as the agent wrote it
  std::string session_id;  // may be empty
  std::string project;     // last component of the working folder; may be empty
  std::string account;     // the Claude folder's label ("기본" for none); "Codex"
  int64_t ts = 0;          // ms since the epoch
  double usd = 0.0;
  LocalDate day{};
  bool operator==(const CostRecord&) const = default;
};

// What the Codex scan keeps per rollout file between passes.
struct RolloutState {
  uint64_t offset = 0;  // plain: bytes of complete lines read; .zst: compressed bytes read
  std::string session_id;
  std::string cwd;
  std::string model;
  uint64_t last_total = 0;
  bool operator==(const RolloutState&) const = default;
};

// The newest Codex usage windows and when they were reported.
struct CodexWindows {
  UsageLimits limits;
  int64_t event_ms = 0;
};

struct VaultState {
  std::string account;  // label of the Claude folder being scanned
  FileCursors offsets;  // Claude transcripts
  std::unordered_map<std::string, CostRecord> records;  // by de-duplication key
  std::unordered_map<std::string, RolloutState> rollouts;  // by rollout path
  std::optional<CodexWindows> codex_windows;
  std::map<std::string, uint64_t> unknown_models;  // model name -> times seen without a price
  std::optional<LocalDate> last_prune_day;
};

// The calendar date `days` days before `d` (no time zone involved).
LocalDate days_before(LocalDate d, int days);

// The last component of a working folder: trailing "/" and "\" removed, then
// what follows the last of either; empty when nothing is left.
std::string project_name(std::string_view cwd);

}  // namespace velmora
