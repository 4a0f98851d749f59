#include "core/tray_order.h"

#include <atomic>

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

TrayOrder& process_tray_order() {
  static TrayOrder* order = new TrayOrder();  // never destroyed: tray threads are detached
  return *order;
}

uint64_t next_tray_seq() {
  static std::atomic<uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace velmora
