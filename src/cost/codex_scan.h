// The Codex usage scan: reads what Codex appended to its rollout files
// (plain JSON Lines or Zstandard-compressed) since the last pass, keeps per
// file the session id, folder, model and last cumulative token total, prices
// every new token count with the Codex price table, and keeps the newest
// Codex usage windows for the limits store. Runs on the cost worker's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "cost/cost_state.h"
#include "cost/cost_record.h"

namespace velmora {

// What one token-count line yields before pricing.
struct CodexTurn {
  std::string key;
  std::string session_id;
  std::string cwd;
  std::string model;
  int64_t ts = 0;
  uint64_t input = 0;
  uint64_t cached = 0;
  uint64_t output = 0;
};

// Usage windows read from one line, with their event time.
using CodexWindowsList = std::vector<CodexWindows>;

// True when `line` goes to the parser: it holds "token_count",
// "session_meta" or "turn_context", and its head (when Codex's usual one)
// does not already show a kind or event the scan does not read.
bool codex_candidate_line(std::string_view line);

// Reads one rollout line of the file `path` into `state`, appending at most
// one turn and one set of windows. Pure but for the time zone.
void scan_codex_rollout(RolloutState& state, std::string_view line, const std::string& path,
                        std::vector<CodexTurn>& turns, CodexWindowsList& windows);

// One window object ("used_percent", "window_minutes", "resets_at"): the
// window and its minutes; none without a numeric "used_percent".
struct RateWindow {
  LimitWindow window;
  uint64_t minutes = 0;
};
std::optional<RateWindow> read_rate_window(std::string_view window_json);

// The dollar cost of a turn, or none when no row's prefix matches the
// lower-cased model name (longest prefix wins).
std::optional<double> codex_price(std::string_view model, uint64_t input, uint64_t cached, uint64_t output);

// One pass over `codex_home`/sessions (none: the Codex folder of the
// environment), reading files on `threads` threads (0: several only when
// much is unread; the result never depends on it). Never fails.
void codex_pass(VaultState& state, const std::optional<std::string>& codex_home_dir = std::nullopt,
                unsigned threads = 0);

// Stores the newest Codex windows under "Codex" in the cost state's limits and
// sends "rozid://limits" when they differ from what is stored. Takes the
// limits lock for the compare and the copy only.
void publish_codex_limits(const VaultState& state, CostState& cost, AppHandle& app);

}  // namespace velmora
