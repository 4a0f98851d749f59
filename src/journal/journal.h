// The decision journal: the in-memory list inside Core and its mirror
// journal.jsonl, one entry per line, kept for 90 days. The held-request code,
// the Stop handler and the setup step write it; the ledger and history read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/entry.h"

namespace velmora {

inline constexpr uint64_t kJournalKeepMs = 7'776'000'000;        // 90 days
inline constexpr uint64_t kJournalPruneEveryMs = 86'400'000;     // at most one prune a day
inline constexpr char kJournalFileName[] = "journal.jsonl";

// The journal as Core holds it (Core::journal, guarded by Core::journal_mu).
struct DecisionJournal {
  std::string path;             // journal.jsonl; empty keeps everything in memory only
  std::vector<Entry> entries;   // in order of appending
  uint64_t last_prune = 0;      // ms: when entries were last pruned
  // False when the file exists but could not be read at start: the list then
  // lacks the file's lines, so a whole rewrite would erase them. Appends still go on.
  bool may_rewrite = true;
};

// The temporary sibling of a rewrite: the path's extension replaced by
// "jsonl.tmp" ("journal.jsonl" -> "journal.jsonl.tmp").
std::string journal_tmp_path(const std::string& path);

// Redacts the entry's key, appends its line to the file (O_APPEND, created
// 0600) and the entry to the list, then prunes when a day has passed since the
// last prune. Never fails. Requires: journal lock held (or journal not shared yet).
void append_decision_log(DecisionJournal& journal, Entry entry);

// Rewrites the file whole from the list through a 0600 temporary sibling; on
// any failure the file stays as it was. Does nothing when the path is empty or
// `may_rewrite` is false. Requires: journal lock held (or journal not shared yet).
void rewrite_decision_log(const DecisionJournal& journal);

}  // namespace velmora
