/*
 * Runs loop bodies on threads that can be asked to stop. A flag under a mutex and a condition
 * variable carry the request to the body, and a list passes stop and join on to its workers. Stop
 * must precede join for a body that loops until asked, since join returns only when the body does.
 */
#include "util/worker.h"

#include <pthread.h>

#include <system_error>
#include <utility>

namespace velmora {

bool StopSignal::requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stop_;
}

bool StopSignal::sleep_for(std::chrono::steady_clock::duration d) {
  return sleep_until(std::chrono::steady_clock::now() + d);
}

bool StopSignal::sleep_until(std::chrono::steady_clock::time_point t) {
  UniqueLock lock(mu_);
  // Yields the predicate's final value negated: a stop already requested gives false at once, and
  // a spurious wake-up goes back to waiting.
  return !cv_.wait_until(lock.native(), t, [this]() REQUIRES(mu_) { return stop_; });
}

void StopSignal::request() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
}

Worker::Worker(std::string name, Body body, std::function<void()> on_stop)
    : name_(std::move(name)), on_stop_(std::move(on_stop)) {
  try {
    thread_ = std::thread([this, body = std::move(body)] {
      // Linux refuses a name longer than 15 bytes plus its terminator rather than cutting it.
      pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
      body(signal_);
    });
  } catch (const std::system_error&) {
    // No thread to be had: this loop does not run.
  }
}

Worker::~Worker() {
  stop();
  join();
}

void Worker::stop() {
  std::call_once(stop_once_, [this] {
    // Set before the hook runs, so a loop the hook wakes already sees the request.
    signal_.request();
    if (on_stop_) on_stop_();
  });
}

void Worker::join() {
  if (!thread_.joinable()) return;
  thread_.join();
  joined_ = true;
}

Workers& Workers::operator=(Workers&& other) noexcept {
  if (this != &other) {
    stop_all();
    list_ = std::move(other.list_);
  }
  return *this;
}

void Workers::add(std::unique_ptr<Worker> worker) {
  if (worker) list_.push_back(std::move(worker));
}

void Workers::stop_all() {
  for (auto& w : list_) w->stop();
  for (auto it = list_.rbegin(); it != list_.rend(); ++it) (*it)->join();
}

std::vector<std::string> Workers::names() const {
  std::vector<std::string> out;
  for (const auto& w : list_) out.push_back(w->name());
  return out;
}

}  // namespace velmora
