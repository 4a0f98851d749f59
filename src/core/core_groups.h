// The groups of Core that belong to the journal, cost, limits, team, history
// and board subsystems, in the smallest form Core needs to hold them. Each sits
// behind the lock Core names beside its field.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

// The decision journal in memory and its file.
using JournalState = DecisionJournal;

// The latest cost summary the cost loop published.
struct CostSummaryState {
  std::optional<OJson> summary;
};

// The latest usage windows per account label.
struct LimitsState {
  std::map<std::string, OJson> by_account;
};

// The team view and member list of the relay room.
struct TeamViewState {
  OJson view;
  std::vector<OJson> members;
};

// The queues the relay commands and the relay loop share; each carries its
// own lock.
struct RelayQueues {
  std::mutex outbox_mu;
  std::vector<OJson> outbox GUARDED_BY(outbox_mu);
};

// The transcript index shared by the history views and recent sessions.
struct HistoryIndex {
  uint32_t version = 0;
  std::map<std::string, OJson> files;  // transcript path -> index of that file
};

// The repository board's cache, by repository root.
struct BoardCache {
  std::map<std::string, OJson> repos;
};

}  // namespace velmora
