/*
 * Turns journal entries into the ledger's figures: a range word becomes a start time, one pass
 * counts the entries from then on, a second walks back for the latest decisions, and the result
 * becomes JSON. Nothing is kept between calls.
 */
#include "journal/ledger.h"

#include <algorithm>

#include "util/clock.h"

namespace velmora {

uint64_t ledger_range_start(const std::string& range) {
  LocalDate day = local_today();
  if (range == "week") day = monday_of(day);
  if (range == "month") day = first_of_month(day);
  const std::optional<int64_t> midnight = local_midnight_ms(day);
  // A negative time, cast to unsigned, would become a huge start that shuts out every entry.
  if (!midnight || *midnight < 0) return 0;
  return static_cast<uint64_t>(*midnight);
}

LedgerStats ledger_stats(const std::vector<Entry>& entries, uint64_t since) {
  LedgerStats s;
  s.since = since;
  std::vector<uint64_t> waits;
  for (const Entry& e : entries) {
    if (e.ts < since) continue;
    if (e.kind == kEntryKindTurn) {
      ++s.turns;
      continue;
    }
    if (e.kind != kEntryKindDecision) continue;
    ++s.decisions;
    // Any other result, or none, raises only `decisions`, so these three need not add up to it.
    if (e.result == "allow") ++s.allowed;
    if (e.result == "always") ++s.always;
    if (e.result == "deny") ++s.denied;
    if (e.via == "app" || e.via == "team") {
      ++s.in_app;
    } else if (e.via == "terminal") {
      ++s.in_terminal;
    } else {
      ++s.unknown;
    }
    if (e.wait_ms) waits.push_back(*e.wait_ms);
  }
  for (auto it = entries.rbegin(); it != entries.rend() && s.recent.size() < kLedgerRecent; ++it) {
    if (it->kind == kEntryKindDecision) s.recent.push_back(*it);
  }
  if (!waits.empty()) {
    std::sort(waits.begin(), waits.end());
    for (uint64_t w : waits) s.wait_total_ms += w;
    // Needs the sorted list: waits 10, 20, 30, 40 give index 2, so 30. With no waits all three
    // figures stay 0.
    s.wait_median_ms = waits[waits.size() / 2];
    s.wait_max_ms = waits.back();
  }
  return s;
}

OJson ledger_json(const LedgerStats& s) {
  OJson out = OJson::object();
  out["since"] = s.since;
  out["decisions"] = s.decisions;
  out["allowed"] = s.allowed;
  out["always"] = s.always;
  out["denied"] = s.denied;
  out["inApp"] = s.in_app;
  out["inTerminal"] = s.in_terminal;
  out["unknown"] = s.unknown;
  out["waitTotalMs"] = s.wait_total_ms;
  out["waitMedianMs"] = s.wait_median_ms;
  out["waitMaxMs"] = s.wait_max_ms;
  out["turns"] = s.turns;
  OJson recent = OJson::array();
  for (const Entry& e : s.recent) {
    std::string line;
    // An entry the writer refuses is left out, so the list can be shorter than `s.recent`.
    if (write_decision_entry(e, line)) recent.push_back(OJson::parse(line));
  }
  out["recent"] = std::move(recent);
  return out;
}

}  // namespace velmora
