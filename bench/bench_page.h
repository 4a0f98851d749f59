// A page of the UI as the benchmarks open it on the real app: the printed
// one-time link spent for the session cookie, then "/api/events" read on a
// thread of its own, every frame handed to a callback, until the app goes.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "../tests/bridge/bridge_client.h"
#include "bench_support.h"

namespace velmora {

class BenchPage {
 public:
  using OnFrame = std::function<void(const std::string& frame)>;

  // Logs in and opens the event stream; false when the bridge refused.
  bool open(BenchApp& app, OnFrame on_frame = {}) {
    app_ = &app;
    cookie_ = app.log_in();
    if (cookie_.empty()) return false;
    const std::string origin = "http://127.0.0.1:" + std::to_string(app.ui_port());
    if (events_.connect(app.ui_port(), {{"Cookie", cookie_}, {"Origin", origin}}) != 101) return false;
    reader_ = std::thread([this, on_frame = std::move(on_frame)] {
      while (auto frame = events_.next()) {
        frames_.fetch_add(1);
        if (on_frame) on_frame(*frame);
      }
    });
    return true;
  }

  // Stops the app, which ends the stream and with it the reader.
  ~BenchPage() {
    if (app_ != nullptr) app_->stop();
    if (reader_.joinable()) reader_.join();
  }

  const std::string& cookie() const { return cookie_; }
  long frames() const { return frames_.load(); }

 private:
  BenchApp* app_ = nullptr;
  std::string cookie_;
  test::EventSocket events_;
  std::thread reader_;
  std::atomic<long> frames_{0};
};

}  // namespace velmora
