// Orders the tray refreshes that `broadcast_state` starts on short-lived
// threads: a refresh numbered lower than one already applied is dropped, so a
// slow, older copy of the session list never overwrites a newer one.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "util/thread_annotations.h"

namespace velmora {

class TrayOrder {
 public:
  // Runs `apply` under the order lock unless `seq` is lower than the highest
  // number applied so far; returns whether it ran. Any thread.
  bool apply_in_order(uint64_t seq, const std::function<void()>& apply);

  // The highest number applied so far (0 before the first).
  uint64_t highest_applied() const;

 private:
  mutable std::mutex mu_;
  uint64_t highest_ GUARDED_BY(mu_) = 0;
};

// The one order the real tray uses, shared by the whole process.
TrayOrder& process_tray_order();

// The next tray refresh number from the process-wide counter, 1 first.
uint64_t next_tray_seq();

}  // namespace velmora
