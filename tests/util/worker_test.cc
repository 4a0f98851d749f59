/*
 * Drives real threads through the stop protocol: a stop request ends a wait early, the worker
 * function returns, and the join completes. Waits of an hour or more stand against limits of a few
 * seconds, so a missed wake-up cannot pass as a slow one. The flags and counters are declared
 * before the workers that use them, so they outlive the threads.
 */
#include "util/worker.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace velmora {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

TEST(Worker, AStopCutsTheLoopsLongWaitShortAndTheJoinReturns) {
  std::atomic<bool> woke_early{false};
  std::atomic<int> rounds{0};
  const auto began = steady_clock::now();
  {
    Worker w("test-loop", [&](StopSignal& stop) {
      for (;;) {
        ++rounds;
        if (!stop.sleep_for(std::chrono::hours(6))) {
          woke_early = true;
          return;
        }
      }
    });
    // The loop below waits for the first round, so the destructor's stop cannot come before the
    // function has run.
    ASSERT_TRUE(w.started());
    while (rounds.load() == 0) std::this_thread::sleep_for(milliseconds(1));
  }  // the destructor stops and joins
  EXPECT_TRUE(woke_early.load());
  EXPECT_EQ(rounds.load(), 1);
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(5));
}

TEST(Worker, TheThreadCarriesItsNameAndOnStopRunsOnceBeforeTheJoinEnds) {
  std::atomic<int> on_stop_runs{0};
  // A plain string is enough: the worker writes it and the test reads it only after join.
  std::string seen_name;
  Worker w(
      "velmora-a-long-worker-name",
      [&](StopSignal& stop) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen_name = name;
        while (stop.sleep_for(std::chrono::hours(1))) {
        }
      },
      [&] { ++on_stop_runs; });
  w.stop();
  // Repeated stops and joins must be harmless, and the callback must still run once.
  w.stop();
  w.join();
  w.join();
  EXPECT_EQ(on_stop_runs.load(), 1);
  EXPECT_EQ(seen_name, "velmora-a-long-") << "the kernel keeps 15 bytes";
  EXPECT_TRUE(w.started());
}

TEST(Worker, SleepUntilAPassedTimeReturnsAtOnceAndAStopBeforeTheWaitIsSeen) {
  StopSignal s;
  EXPECT_TRUE(s.sleep_until(steady_clock::now() - milliseconds(1)));
  EXPECT_FALSE(s.requested());
  s.request();
  EXPECT_TRUE(s.requested());
  // The request came before this wait, so it must return false at once instead of sleeping for an
  // hour.
  EXPECT_FALSE(s.sleep_for(std::chrono::hours(1)));
}

TEST(Workers, EveryWorkerIsAskedBeforeAnyIsJoined) {
  // The first worker, once asked, waits until the second was asked too. A list
  // that stopped and joined one worker at a time would keep it waiting.
  std::atomic<bool> second_asked{false};
  std::atomic<bool> first_saw_second{false};
  Workers all;
  all.add(std::make_unique<Worker>("first", [&](StopSignal& stop) {
    (void)stop.sleep_for(std::chrono::hours(1));
    // Ends the thread even if the second worker is never asked, so a failure is reported instead
    // of hanging. The 5 s limit exceeds the 4 s checked at the end.
    const auto limit = steady_clock::now() + std::chrono::seconds(5);
    while (!second_asked.load() && steady_clock::now() < limit) std::this_thread::sleep_for(milliseconds(1));
    first_saw_second = second_asked.load();
  }));
  all.add(std::make_unique<Worker>(
      "second", [](StopSignal& stop) { (void)stop.sleep_for(std::chrono::hours(1)); },
      [&] { second_asked = true; }));
  // A null worker is skipped: names() lists two.
  all.add(nullptr);
  EXPECT_EQ(all.names(), (std::vector<std::string>{"first", "second"}));
  const auto began = steady_clock::now();
  all.stop_all();
  all.stop_all();
  EXPECT_TRUE(first_saw_second.load());
  EXPECT_LT(steady_clock::now() - began, std::chrono::seconds(4));
}

}  // namespace
}  // namespace velmora
