/*
 * Builds the shared state on first use and empties it between tests. The reset retires the batch
 * threads first, so a batch from the last test has finished before the groups it works from are
 * cleared.
 */
#include "notify/notify_state.h"

#include <algorithm>

#include "util/clock.h"
#include "util/thread_annotations.h"

namespace velmora {

NotifyState& notify_state() {
  static NotifyState* state = new NotifyState;
  return *state;
}

std::optional<uint64_t> away_since() {
  NotifyState& st = notify_state();
  std::lock_guard<std::mutex> lock(st.away_mu);
  return st.away_since;
}

void reset_notify_state_for_test() {
  NotifyState& st = notify_state();
  {
    UniqueLock lock(st.batch_mu);
    ++st.batch_generation;
    // Waiting releases batch_mu, which run_batch needs to lower batch_running.
    st.batch_cv.wait(lock.native(), [&]() REQUIRES(st.batch_mu) { return st.batch_running == 0; });
  }
  {
    std::lock_guard<std::mutex> lock(st.recent_mu);
    st.recent_notifications.clear();
  }
  st.held_back_count.store(0);
  {
    std::lock_guard<std::mutex> lock(st.reminder_mu);
    st.last_reminder_by_name.clear();
  }
  std::lock_guard<std::mutex> lock(st.away_mu);
  st.away_since.reset();
}

}  // namespace velmora
