#include "util/sleep.h"
#include "util/thread_annotations.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora {
namespace {

std::mutex g_sleeper_mu;
std::shared_ptr<const Sleeper> g_sleeper GUARDED_BY(g_sleeper_mu);

}  // namespace

void sleep_ms(int64_t ms) {
  std::shared_ptr<const Sleeper> s;
  {
    std::lock_guard<std::mutex> lock(g_sleeper_mu);
    s = g_sleeper;
  }
  if (s) {
    (*s)(ms);
    return;
  }
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void set_sleeper_for_test(Sleeper sleeper) {
  std::lock_guard<std::mutex> lock(g_sleeper_mu);
  g_sleeper = sleeper ? std::make_shared<const Sleeper>(std::move(sleeper)) : nullptr;
}

}  // namespace velmora
