// The user's permission decisions copied out of the decision journal for the
// history views, so that they are built with the journal lock released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct Core;
struct DecisionJournal;

struct DecisionRow {
  std::string sid;
  std::string tool;    // empty when the journal had none
  std::string key;     // empty when the journal had none
  std::string result;  // "allow", "always" or "deny"
  uint64_t ts = 0;
  uint64_t wait_ms = 0;
  bool operator==(const DecisionRow&) const = default;
};

// The journal's decisions in journal order: entries of kind "decision" whose
// result is a choice of the user (allow, always, deny). Held requests that
// timed out or were closed also enter the journal as decisions, but nobody
// decided them. Pure.
std::vector<DecisionRow> decision_rows(const DecisionJournal& journal);

// decision_rows of Core's journal, copied under the journal lock alone.
std::vector<DecisionRow> journal_decisions(Core& core);

}  // namespace velmora
