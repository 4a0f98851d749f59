// What the notification and away-watcher tests share: a Core with chosen
// settings, a fake clock, a fake main window, a recording app handle and a
// sleeper that holds each sleeping thread until the test lets it go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/core.h"
#include "notify/notify_state.h"
#include "platform/window_port.h"
#include "support/recording_app_handle.h"
#include "util/clock.h"
#include "util/sleep.h"

namespace velmora::test {

// Holds every sleep_ms call until release(); remembers the requested lengths.
class GatedSleeper {
 public:
  void sleep(int64_t ms) {
    std::unique_lock<std::mutex> lock(mu_);
    requested_.push_back(ms);
    const uint64_t my_turn = ++arrived_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return released_ >= my_turn || open_; });
  }
  // Lets the oldest `n` sleepers that have arrived (or will arrive) go.
  void release(uint64_t n = 1) {
    std::lock_guard<std::mutex> lock(mu_);
    released_ += n;
    cv_.notify_all();
  }
  // Lets every sleeper go, now and from now on.
  void open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` sleeps have started; false on time-out.
  bool wait_arrived(uint64_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return arrived_ >= n; });
  }
  std::vector<int64_t> requested() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requested_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int64_t> requested_;  // guarded by mu_
  uint64_t arrived_ = 0;            // guarded by mu_
  uint64_t released_ = 0;           // guarded by mu_
  bool open_ = false;               // guarded by mu_
};

// Polls `pred` every 10 ms until it holds; false on time-out.
template <typename Pred>
bool eventually_true(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Milliseconds since the epoch of today's local time h:m:s, as seen from `base_ms`.
inline int64_t local_ms(int64_t base_ms, int h, int m, int s = 0) {
  std::time_t secs = static_cast<std::time_t>(base_ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  tm.tm_hour = h;
  tm.tm_min = m;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// The objects notification threads reach. Threads that outlive a test (a
// batch thread still asleep) keep using them, so they are never freed: each test's set is parked for the rest of the run.
struct NotifyWorld {
  explicit NotifyWorld(Settings s) : core("", std::move(s), DecisionJournal{}) {}
  Core core;
  RecordingAppHandle app;
  FakeClock clock{local_ms(1'700'000'000'000, 12, 0)};
  std::shared_ptr<GatedSleeper> sleeper = std::make_shared<GatedSleeper>();
  std::shared_ptr<FakeWindowPort> window = std::make_shared<FakeWindowPort>();
};

class NotifyFixture : public ::testing::Test {
 protected:
  NotifyFixture() : world_(new NotifyWorld(Settings{})) {
    reset_notify_state_for_test();
    set_clock_for_test(&world_->clock);
    auto sleeper = world_->sleeper;
    set_sleeper_for_test([sleeper](int64_t ms) { sleeper->sleep(ms); });
    world_->window->set(true, false);
    set_window_port(world_->window);
  }
  ~NotifyFixture() override {
    set_sleeper_for_test(nullptr);
    set_window_port(nullptr);
    set_clock_for_test(nullptr);
    reset_notify_state_for_test();  // batch threads still asleep will show nothing
    world_->sleeper->open();
    static std::mutex parked_mu;
    static std::vector<std::unique_ptr<NotifyWorld>> parked;
    std::lock_guard<std::mutex> lock(parked_mu);
    parked.emplace_back(world_.release());
  }

  Core& core() { return world_->core; }
  RecordingAppHandle& app() { return world_->app; }
  FakeClock& clock() { return world_->clock; }
  GatedSleeper& sleeper() { return *world_->sleeper; }
  FakeWindowPort& window() { return *world_->window; }

  template <typename Fn>
  void edit_settings(Fn fn) {
    std::lock_guard<std::mutex> lock(core().settings_mu);
    fn(core().settings);
  }
  void add_session(Adventurer a) {
    std::lock_guard<std::mutex> lock(core().sessions_mu);
    core().sessions.list.push_back(std::move(a));
  }
  using Shown = std::vector<std::pair<std::string, std::string>>;
  Shown shown() const { return world_->app.notifications(); }

  std::unique_ptr<NotifyWorld> world_;
};

}  // namespace velmora::test
