// The ledger view's summary of the decision journal over a calendar range:
// how requests were decided and through which channel, how long the agents
// waited, how many turns ran, and the latest decisions. Pure functions over
// the in-memory entries; the command takes the journal lock around them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/entry.h"
#include "util/json.h"

namespace velmora {

struct LedgerStats {
  uint64_t since = 0;
  uint32_t decisions = 0;
  uint32_t allowed = 0;
  uint32_t always = 0;
  uint32_t denied = 0;
  uint32_t in_app = 0;       // via "app" or "team"
  uint32_t in_terminal = 0;  // via "terminal"
  uint32_t unknown = 0;      // any other via, or none
  uint64_t wait_total_ms = 0;
  uint64_t wait_median_ms = 0;  // the upper middle value for an even count
  uint64_t wait_max_ms = 0;
  uint32_t turns = 0;
  std::vector<Entry> recent;  // newest first, at most kLedgerRecent
};

inline constexpr std::size_t kLedgerRecent = 30;

// The start of `range` in ms: local midnight of today, of this week's Monday
// ("week") or of the first of the month ("month"); any other word means
// today. 0 when that midnight does not exist, so the whole journal counts.
uint64_t ledger_range_start(const std::string& range);

// Counts the entries at or after `since`; `recent` is taken from the whole
// journal, whatever the range. Requires: journal lock held by the caller.
LedgerStats ledger_stats(const std::vector<Entry>& entries, uint64_t since);

// The UI's record, keys in order, `recent` written with the journal's writer.
OJson ledger_json(const LedgerStats& stats);

}  // namespace velmora
