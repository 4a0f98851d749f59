/*
 * Hands wake-ups to the cost worker and lets other threads wait for its first pass to end.
 */
#include "cost/cost_state.h"

namespace velmora {

void wake_vault(CostState& cost) {
  std::lock_guard<std::mutex> lock(cost.wake_mu);
  if (cost.wake) (void)cost.wake->send();
}

void end_first_cost_pass(CostState& cost) {
  {
    std::lock_guard<std::mutex> lock(cost.first_pass_mu);
    cost.first_pass_done = true;
  }
  cost.first_pass_cv.notify_all();
}

bool wait_first_cost_pass(CostState& cost, std::chrono::milliseconds limit) {
  UniqueLock lock(cost.first_pass_mu);
  // The predicate is checked before sleeping, so a pass that ended earlier returns true at once.
  return cost.first_pass_cv.wait_for(lock.native(), limit, [&cost]() REQUIRES(cost.first_pass_mu) {
    return cost.first_pass_done;
  });
}

}  // namespace velmora
