// An AppHandle for tests: records every event, tray refresh and notification,
// orders tray refreshes with its own TrayOrder, and lets a test hold a tray
// refresh back to force threads to finish out of order. Thread-safe.
#pragma once

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/app_handle.h"
#include "core/tray_order.h"
#include "util/json.h"

namespace velmora::test {

class RecordingAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;  // compact JSON text, as the UI would receive it
  };
  struct TrayCall {
    uint64_t seq = 0;
    bool applied = false;
  };

  // Runs on the tray thread before the ordering check, outside every lock.
  using TrayGate = std::function<void(uint64_t seq, const std::vector<Adventurer>& list)>;

  void emit_event(const std::string& name, const OJson& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({name, dump_compact(payload)});
    cv_.notify_all();
  }

  // Recorded as it comes: the text is already what the UI would receive.
  void emit_event_text(const std::string& name, const std::string& payload_json) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back({name, payload_json});
    cv_.notify_all();
  }

  // As a page that closes and opens again: events still are recorded.
  bool has_listeners() const override { return listening.load(); }
  std::atomic<bool> listening{true};

  void refresh_tray(std::vector<Adventurer> list, uint64_t seq) override {
    TrayGate gate;
    {
      std::lock_guard<std::mutex> lock(mu_);
      gate = gate_;
    }
    if (gate) gate(seq, list);
    bool applied = order_.apply_in_order(seq, [&] {
      std::lock_guard<std::mutex> lock(mu_);
      tray_list_ = list;
    });
    std::lock_guard<std::mutex> lock(mu_);
    tray_calls_.push_back({seq, applied});
    cv_.notify_all();
  }

  void show_notification(const std::string& title, const std::string& body) override {
    std::lock_guard<std::mutex> lock(mu_);
    notifications_.emplace_back(title, body);
    cv_.notify_all();
  }

  void set_tray_gate(TrayGate gate) {
    std::lock_guard<std::mutex> lock(mu_);
    gate_ = std::move(gate);
  }

  // Waits until `n` tray refreshes have finished; false on time-out.
  bool wait_for_tray_calls(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return tray_calls_.size() >= n; });
  }

  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<Event> events_named(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e);
    }
    return out;
  }
  std::vector<TrayCall> tray_calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tray_calls_;
  }
  // The list the tray shows now (the last applied refresh).
  std::vector<Adventurer> tray_list() const {
    std::lock_guard<std::mutex> lock(mu_);
    return tray_list_;
  }
  uint64_t tray_seq() const { return order_.highest_applied(); }
  std::vector<std::pair<std::string, std::string>> notifications() const {
    std::lock_guard<std::mutex> lock(mu_);
    return notifications_;
  }

 private:
  TrayOrder order_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  TrayGate gate_;                                               // guarded by mu_
  std::vector<Event> events_;                                   // guarded by mu_
  std::vector<TrayCall> tray_calls_;                            // guarded by mu_
  std::vector<Adventurer> tray_list_;                           // guarded by mu_
  std::vector<std::pair<std::string, std::string>> notifications_;  // guarded by mu_
};

}  // namespace velmora::test
