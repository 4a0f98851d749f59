// The serial notifier against a stand-in for a service call that can hang:
// callers never wait, shows go one at a time in order on one thread, and a
// stalled service holds at most a bounded queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Threads of this process named like the notifier's worker.
std::size_t notify_threads() {
  std::size_t n = 0;
  // Each thread has a folder here whose comm file holds its name. The kernel cuts names to 15
  // characters; this one has 14, so it compares whole.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "velmora-notify") ++n;
  }
  return n;
}

// A service call that blocks until the test opens it, and records what it showed.
struct GatedService {
  // Guards every field below, `open` and the counters included.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int inside = 0;
  int most_inside = 0;
  std::vector<std::string> shown;

  void show(const std::string& title, const std::string& body) {
    std::unique_lock<std::mutex> lock(mu);
    // Waiting on cv releases the mutex, so a second call could enter while the first is blocked.
    // It would raise `inside` to 2, and this maximum keeps that visible after both have left.
    most_inside = std::max(most_inside, ++inside);
    cv.wait(lock, [&] { return open; });
    shown.push_back(title + "|" + body);
    --inside;
    cv.notify_all();
  }
  // The gate is never closed again, so one call releases the blocked show and all later ones.
  void let_through() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait_shown(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return shown.size() >= n; });
  }
};

TEST(SerialNotifier, AHangingServiceNeitherBlocksCallersNorGathersThreads) {
  GatedService service;
  const std::size_t threads_before = notify_threads();
  // The callback holds a reference to service, which is why service is declared first: it must
  // still exist while the notifier's destructor ends the worker.
  auto notifier = make_serial_notifier([&](const std::string& t, const std::string& b) { service.show(t, b); });
  const auto t0 = steady_clock::now();
  for (int i = 0; i < 10; ++i) notifier->show("t" + std::to_string(i), "b");
  EXPECT_LT(steady_clock::now() - t0, milliseconds(500)) << "show() waited for the service";
  // Gives any extra threads time to start and take their name before they are counted.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(notify_threads(), threads_before + 1) << "one worker, not a thread per notification";

  service.let_through();
  ASSERT_TRUE(service.wait_shown(10));
  // Declared after the notifier, so it is released before the notifier is destroyed; a worker
  // needing this mutex could otherwise never finish.
  std::lock_guard<std::mutex> lock(service.mu);
  EXPECT_EQ(service.most_inside, 1) << "two calls to the service at once";
  std::vector<std::string> want;
  for (int i = 0; i < 10; ++i) want.push_back("t" + std::to_string(i) + "|b");
  EXPECT_EQ(service.shown, want);
}

TEST(SerialNotifier, WhileTheServiceHangsTheQueueIsBoundedAndTheRestDropped) {
  GatedService service;
  auto notifier = make_serial_notifier([&](const std::string& t, const std::string& b) { service.show(t, b); });
  notifier->show("first", "b");
  // The worker has taken the first one and hangs in it.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard<std::mutex> lock(service.mu);
      // Once the first show is inside the service it no longer takes up a place in the queue.
      // Polling gives up after about a second, 200 rounds of 5 ms.
      if (service.inside == 1) break;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // Ten more than fit. With a limit of 4, say, 14 would be offered, 0 to 3 kept, and "more|3"
  // would be the last one shown.
  for (std::size_t i = 0; i < kMaxQueuedNotifications + 10; ++i) notifier->show("more", std::to_string(i));
  service.let_through();
  ASSERT_TRUE(service.wait_shown(1 + kMaxQueuedNotifications));
  std::this_thread::sleep_for(milliseconds(100));
  std::lock_guard<std::mutex> lock(service.mu);
  EXPECT_EQ(service.shown.size(), 1 + kMaxQueuedNotifications);
  EXPECT_EQ(service.shown.back(), "more|" + std::to_string(kMaxQueuedNotifications - 1)) << "the oldest are kept";
}

TEST(SerialNotifier, DestroyingItEndsTheWorkerAfterTheShowUnderWay) {
  GatedService service;
  const std::size_t threads_before = notify_threads();
  auto notifier = make_serial_notifier([&](const std::string& t, const std::string& b) { service.show(t, b); });
  notifier->show("a", "1");
  notifier->show("b", "2");
  // reset() waits for the show under way, which is blocked at the gate, so another thread has to
  // open it.
  std::thread opener([&] {
    std::this_thread::sleep_for(milliseconds(100));
    service.let_through();
  });
  notifier.reset();
  opener.join();
  EXPECT_EQ(notify_threads(), threads_before);
  std::lock_guard<std::mutex> lock(service.mu);
  // None is possible too, if the worker had not yet taken "a" when the reset began.
  EXPECT_LE(service.shown.size(), 1u) << "waiting notifications are dropped at the end";
}

}  // namespace
}  // namespace velmora
