/*
 * Sends each wait to an installed test sleeper, or else to a real sleep that a StopSignal can take
 * part in.
 */
#include "util/sleep.h"

#include "util/thread_annotations.h"
#include "util/worker.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

std::mutex g_sleeper_mu;
std::shared_ptr<const Sleeper> g_sleeper GUARDED_BY(g_sleeper_mu);

// Returns a shared copy, so the sleeper runs without the lock and stays alive if another thread
// replaces it meanwhile.
std::shared_ptr<const Sleeper> installed() {
  std::lock_guard<std::mutex> lock(g_sleeper_mu);
  return g_sleeper;
}

}  // namespace

void sleep_ms(int64_t ms) {
  if (std::shared_ptr<const Sleeper> s = installed()) {
    (*s)(ms);
    return;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool sleep_ms_unless_stopped(int64_t ms, StopSignal& stop) {
  if (std::shared_ptr<const Sleeper> s = installed()) {
    (*s)(ms);
    // The sleeper knows nothing of stop, so the request is checked only after it returns.
    return !stop.requested();
  }
  return stop.sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
}

void set_sleeper_for_test(Sleeper sleeper) {
  std::lock_guard<std::mutex> lock(g_sleeper_mu);
  // An empty function stores null, which brings back real sleeping.
  g_sleeper = sleeper ? std::make_shared<const Sleeper>(std::move(sleeper)) : nullptr;
}

}  // namespace velmora
