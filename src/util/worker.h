// One long-lived loop on a named thread of its own, owned by whoever started
// it and stopped and joined by that owner: the cost, history, session, away,
// update and notification loops all run as a Worker, and the app keeps them
// in one `Workers` list that stops them together. No loop runs detached, so
// none outlives the state it works on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "util/thread_annotations.h"

namespace velmora {

// What a loop sees of its worker: whether it was asked to stop, and waits that
// a stop cuts short. Any thread may ask; the loop itself waits.
class StopSignal {
 public:
  // True once the worker was asked to stop.
  bool requested() const;

  // Waits `d` unless a stop comes first; true when the whole time passed.
  bool sleep_for(std::chrono::steady_clock::duration d);

  // Waits until `t` unless a stop comes first; true when `t` was reached.
  bool sleep_until(std::chrono::steady_clock::time_point t);

  // Asks to stop and wakes every wait. Idempotent.
  void request();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ GUARDED_BY(mu_) = false;
};

class Worker {
 public:
  using Body = std::function<void(StopSignal& stop)>;

  // Starts `body` on a thread named `name` (the kernel keeps 15 bytes of it).
  // `on_stop` runs once when the worker is asked to stop, before the join: it
  // wakes what the loop waits on besides the signal (a wake channel, a queue).
  // When no thread can be had the worker is not started and the loop never
  // runs; the app goes on without it.
  Worker(std::string name, Body body, std::function<void()> on_stop = {});
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  // Stops and joins.
  ~Worker();

  const std::string& name() const { return name_; }

  // Whether the thread was started.
  bool started() const { return thread_.joinable() || joined_; }

  // Asks the loop to stop and returns at once. Idempotent; any thread.
  void stop();

  // Waits for the loop to return; call after stop() (or for a loop that ends
  // by itself). Idempotent; never from the worker's own thread.
  void join();

 private:
  const std::string name_;
  StopSignal signal_;
  std::once_flag stop_once_;
  std::function<void()> on_stop_;
  bool joined_ = false;
  std::thread thread_;  // last: started once everything above is ready
};

// The workers of one owner (the app), stopped together: every one is asked
// first, so none waits out another's wait, then each is joined, the last
// started first.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  Workers(Workers&&) noexcept = default;
  // Stops the workers held before taking over the others.
  Workers& operator=(Workers&& other) noexcept;
  ~Workers() { stop_all(); }

  // Takes over a started (or unstarted) worker; null is ignored.
  void add(std::unique_ptr<Worker> worker);

  // Stops and joins every worker, in the order above. Idempotent.
  void stop_all();

  // The names of the workers held, in start order (tests).
  std::vector<std::string> names() const;

 private:
  std::vector<std::unique_ptr<Worker>> list_;
};

}  // namespace velmora
