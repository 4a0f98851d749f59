// Reading journal.jsonl back at start: the lenient line parser and the setup
// step that builds the in-memory journal from the file. Called once by setup,
// before Core is shared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"

namespace velmora {

// now − 90 days, or 0 when that would lie before the epoch.
uint64_t journal_cutoff(int64_t now_ms);

// The entries of the file's bytes, in line order: lines that are not valid
// UTF-8 or not one entry are skipped one by one, entries older than `cutoff`
// dropped, keys redacted. Pure; touches no file and no lock.
std::vector<Entry> load_journal(std::string_view bytes, uint64_t cutoff);

// Loads the journal at `path` keeping the 90 days before `now_ms`, with
// `now_ms` as the last prune, and rewrites the file to the kept entries. A
// missing file gives an empty journal (and an empty file); any other read
// failure gives an empty journal that never rewrites the file. Not shared yet: no lock.
DecisionJournal load_journal_file(const std::string& path, int64_t now_ms);

}  // namespace velmora
