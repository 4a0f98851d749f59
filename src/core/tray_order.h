// Orders the tray refreshes that `broadcast_state` hands over: a refresh
// numbered lower than one already applied is dropped, so a slow, older copy
// of the session list never overwrites a newer one. One long-lived worker
// applies them; refreshes that arrive while it is busy are coalesced into
// the newest, so a burst of hook events costs one tray update, not a thread
// per event.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/adventurer.h"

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

class AppHandle;

// The broadcast worker of one Core: it copies the session list, refreshes the
// tray and emits "rozid://state" for each handle that asked. Its thread starts
// with the first broadcast and is joined by the destructor; broadcasts still
// waiting then are dropped (the process or the test is ending).
class TrayWorker {
 public:
  TrayWorker() = default;
  TrayWorker(const TrayWorker&) = delete;
  TrayWorker& operator=(const TrayWorker&) = delete;
  ~TrayWorker();

  // Hands a broadcast to the worker and returns at once. A broadcast for the
  // same handle that still waits already covers this one (it reads the list
  // when it runs), so a burst of changes costs one list copy and one snapshot.
  // `app` must outlive the worker or be idle (see wait_idle). Any thread;
  // takes only the worker's lock.
  void post(AppHandle& app, std::function<void()> broadcast);

  // Waits until no refresh waits or runs; false on time-out. Any thread but the worker's.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Pending {
    AppHandle* app;
    std::function<void()> broadcast;
  };
  void run();

  std::mutex mu_;
  std::condition_variable wake_;  // new work or stop
  std::condition_variable idle_;  // the worker ran dry
  std::vector<Pending> pending_ GUARDED_BY(mu_);  // at most one per handle
  bool busy_ GUARDED_BY(mu_) = false;  // a refresh is being applied
  bool idle_waiting_ GUARDED_BY(mu_) = false;  // the worker waits for work, not resting
  bool stop_ GUARDED_BY(mu_) = false;
  std::thread thread_;            // "velmora-tray"; started under mu_
};

// The one order the real tray uses, shared by the whole process.
TrayOrder& process_tray_order();

// The next tray refresh number from the process-wide counter, 1 first.
uint64_t next_tray_seq();

}  // namespace velmora
