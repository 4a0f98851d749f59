// The process-wide memory of the notification rules: when request and
// question notifications were last shown, how many the rate rule held back,
// the last reminder per session name, and when the user's current absence
// began. Created empty at start, never saved. The notification routines and
// the away watcher (the only writer of `away_since`) share it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/thread_annotations.h"

namespace velmora {

// Each group has its own lock; only the batch lock is ever taken inside
// another (the rate lock, when a batch thread starts).
struct NotifyState {
  std::mutex recent_mu;
  std::vector<uint64_t> recent_notifications GUARDED_BY(recent_mu);  // ms since the epoch

  // Held-back request and question notifications the next batch counts.
  // Read and reset by the batch thread with one exchange, no lock.
  std::atomic<uint64_t> held_back_count{0};

  std::mutex reminder_mu;
  std::map<std::string, uint64_t> last_reminder_by_name GUARDED_BY(reminder_mu);

  std::mutex away_mu;
  std::optional<uint64_t> away_since GUARDED_BY(away_mu);  // only the away watcher writes it

  // Batch threads asleep when the generation moves on leave without a word;
  // `batch_running` counts those past their sleep, still showing.
  std::mutex batch_mu;
  std::condition_variable batch_cv;
  uint64_t batch_generation GUARDED_BY(batch_mu) = 0;
  uint64_t batch_running GUARDED_BY(batch_mu) = 0;
};

// The one state of the process; never destroyed, since detached batch
// threads may still be asleep when the process ends.
NotifyState& notify_state();

// The start of the current absence, or none while the user is present.
// Takes the away lock for the copy only.
std::optional<uint64_t> away_since();

// Empties every group, as at start, and retires every batch thread started so
// far: those asleep will show nothing, and those showing are waited for.
// Tests only, between two tests.
void reset_notify_state_for_test();

// a − b, or 0 when b lies after a.
inline uint64_t since(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace velmora
