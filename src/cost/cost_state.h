// What the usage and cost subsystem shares with the rest of the app: the last
// cost summary the cost worker published, the usage windows per account, the
// usage-limit warnings already given, the sender that wakes the cost worker
// and the end of its first pass. Built by the setup step beside Core and kept
// as long as the app runs; the cost worker, the status-line route and the
// cost commands reach it.
//
// Each group has its own lock, taken alone and only for the copy, lookup or
// edit at hand; nothing is scanned, fetched, emitted or shown under one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/wake_channel.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

struct CostState {
  // The latest cost summary ("rozid://vault"), none before the first.
  std::mutex vault_mu;
  std::optional<OJson> vault GUARDED_BY(vault_mu);

  // The latest usage windows per account label ("rozid://limits").
  std::mutex limits_mu;
  std::map<std::string, OJson> limits GUARDED_BY(limits_mu);

  // Usage-limit warnings already given.
  std::mutex limit_alerts_mu;
  std::vector<std::string> limit_alerts GUARDED_BY(limit_alerts_mu);

  // Wakes the cost worker; empty before it starts and once it is stopped.
  std::mutex wake_mu;
  std::optional<WakeSender> wake GUARDED_BY(wake_mu);

  // Set when the cost worker's first pass has ended.
  std::mutex first_pass_mu;
  std::condition_variable first_pass_cv;
  bool first_pass_done GUARDED_BY(first_pass_mu) = false;
};

// Sends one wake-up to the cost worker when it runs; a closed channel is
// ignored. Takes the wake lock. Any thread.
void wake_vault(CostState& cost);

// Marks the cost worker's first pass as ended and wakes its waiters. Any thread.
void end_first_cost_pass(CostState& cost);

// Waits until the cost worker's first pass has ended, at most `limit`; true
// when it has. The history's first read of the same transcripts waits for it:
// two whole reads of the tree at once share the disk and hold both their
// memory at the start. Takes the first-pass lock.
bool wait_first_cost_pass(CostState& cost, std::chrono::milliseconds limit);

}  // namespace velmora
