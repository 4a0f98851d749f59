/*
 * Filters the journal into plain rows of the user's own choices, either from a given journal or
 * from Core's under its lock.
 */
#include "timeline/decision_rows.h"

#include <mutex>

#include "core/core.h"

namespace velmora {

std::vector<DecisionRow> decision_rows(const DecisionJournal& journal) {
  std::vector<DecisionRow> rows;
  for (const Entry& e : journal.entries) {
    if (e.kind != kEntryKindDecision || !e.result) continue;
    if (*e.result != "allow" && *e.result != "always" && *e.result != "deny") continue;
    // A missing wait becomes 0, so a row cannot tell it from no wait.
    rows.push_back(DecisionRow{e.sid, e.tool.value_or(""), e.key.value_or(""), *e.result, e.ts,
                               e.wait_ms.value_or(0)});
  }
  return rows;
}

std::vector<DecisionRow> journal_decisions(Core& core) {
  std::lock_guard<std::mutex> lock(core.journal_mu);
  return decision_rows(core.journal);
}

}  // namespace velmora
