#include "core/tray_order.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "core/app_handle.h"

namespace velmora {

bool TrayOrder::apply_in_order(uint64_t seq, const std::function<void()>& apply) {
  // The update itself stays under the lock: released earlier, two refreshes
  // could pass the check in order and still finish their updates reversed.
  std::lock_guard<std::mutex> lock(mu_);
  if (seq < highest_) return false;
  highest_ = seq;
  if (apply) apply();
  return true;
}

uint64_t TrayOrder::highest_applied() const {
  std::lock_guard<std::mutex> lock(mu_);
  return highest_;
}

namespace {

// The rest after a round of broadcasts: three times what the round took, so
// that broadcasting keeps to a quarter of one core however long the session
// list is, within these bounds. A short list (a fraction of a millisecond to
// copy and write) is shown again almost at once; thousands of sessions rest
// the longest.
constexpr std::chrono::microseconds kMinRest{2'000};
constexpr std::chrono::microseconds kMaxRest{25'000};
constexpr int kRestPerRoundCost = 3;

}  // namespace

TrayWorker::~TrayWorker() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void TrayWorker::post(AppHandle& app, std::function<void()> broadcast) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stop_) return;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread([this] {
          pthread_setname_np(pthread_self(), "velmora-tray");
          run();
        });
      } catch (const std::exception&) {
        // No thread to be had: this refresh is skipped and a later one tries again.
        return;
      }
    }
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.app == &app; });
    if (it == pending_.end()) pending_.push_back(Pending{&app, std::move(broadcast)});
    // While the worker rests after a refresh it looks again by itself.
    if (!idle_waiting_) return;
  }
  wake_.notify_one();
}

bool TrayWorker::wait_idle(std::chrono::milliseconds limit) {
  UniqueLock lock(mu_);
  return idle_.wait_for(lock.native(), limit, [this]() REQUIRES(mu_) { return pending_.empty() && !busy_; });
}

void TrayWorker::run() {
  for (;;) {
    std::vector<Pending> batch;
    {
      UniqueLock lock(mu_);
      idle_waiting_ = true;
      wake_.wait(lock.native(), [this]() REQUIRES(mu_) { return stop_ || !pending_.empty(); });
      idle_waiting_ = false;
      if (stop_) return;
      batch = std::exchange(pending_, {});
      busy_ = true;
    }
    const auto round_began = std::chrono::steady_clock::now();
    for (Pending& p : batch) p.broadcast();
    batch.clear();
    const auto round_cost = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - round_began);
    UniqueLock lock(mu_);
    busy_ = false;
    if (pending_.empty()) idle_.notify_all();
    // A short rest after each round: a burst of hook events then costs one
    // snapshot per rest instead of one per event, and the UI and the tray
    // still follow within a moment. Only the destructor cuts it short.
    const auto rest = std::clamp(round_cost * kRestPerRoundCost, kMinRest, kMaxRest);
    wake_.wait_for(lock.native(), rest, [this]() REQUIRES(mu_) { return stop_; });
  }
}

TrayOrder& process_tray_order() {
  static TrayOrder* order = new TrayOrder();  // never destroyed: tray threads are detached
  return *order;
}

uint64_t next_tray_seq() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace velmora
