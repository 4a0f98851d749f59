// The Claude usage scan: reads what Claude Code appended to the transcripts
// under one configuration folder's "projects" since the last pass, prices
// every assistant message that carries a usage object and keeps one record
// per message in the worker's VaultState. Runs on the cost worker's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "cost/cost_record.h"
#include "util/clock.h"

namespace velmora {

// What one transcript line yields.
struct ClaudeLine {
  std::optional<std::string> key;  // set when a record is made
  CostRecord record;               // valid when key is set (account left empty)
  std::vector<std::string> unknown;  // model names to count as unpriced, in order
};

// Reads one transcript line (no line feed; padded) with `parser`. None when
// the line is skipped without effect: unreadable, a known key twice or of the
// wrong type, not an assistant message with usage, a placeholder model, no
// usable key or time stamp. `days`, when given, finds the record's local day.
std::optional<ClaudeLine> read_claude_line(simdjson::ondemand::parser& parser, simdjson::padded_string_view line,
                                           LocalDateCache* days = nullptr);

// The filter every transcript line passes before it is parsed.
LineFilter claude_line_filter();

// How a scan runs, and whom it tells of its progress during the first pass.
struct ClaudeScanOptions {
  // Files read at once; 0 chooses by the amount of unread bytes. The result
  // never depends on it.
  unsigned threads = 0;
  // Called after a file when 1.5 s passed since the last call (or the start).
  std::function<void(const VaultState&)> progress;
};

// One pass over `projects_dir` for the folder labelled `account` ("기본" when
// empty). Never fails: errors skip the folder, file or line concerned.
// Returns false when the pass left the records, the unknown models and the
// cursors as they were (it read no file and pruned nothing), so the caller
// may keep what it summed from them.
bool scan_claude_usage(VaultState& state, const std::string& projects_dir, const std::string& account,
                       const ClaudeScanOptions& options = {});

// The scans' cut-off for modification times: the earlier of the first
// instants of this month's first day and of last week's Monday (ms).
int64_t scan_cutoff_ms(int64_t now_ms);

// The account label a record carries for a Claude folder's label.
std::string claude_account(const std::string& label);

}  // namespace velmora
