/*
 * Runs run_in_order over several mixes of item count, threads and look-ahead, and records from its
 * callbacks the order of applied results, the furthest start ahead of them and the number of
 * worker states made.
 */
#include "scan/ordered_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

TEST(RunInOrder, ResultsArriveInListOrderAndWorkersStayWithinReach) {
  struct Case {
    std::size_t count;
    unsigned threads;
    std::size_t ahead;
  };
  const Case cases[] = {{0, 4, 8}, {1, 4, 8}, {50, 1, 1}, {50, 3, 3}, {200, 8, 8}, {200, 8, 32}};
  for (const Case& c : cases) {
    const std::string label = std::to_string(c.count) + " items, " + std::to_string(c.threads) + " threads";
    std::atomic<std::size_t> applied{0};
    std::atomic<std::size_t> furthest{0};  // largest distance of a started item past the applied ones
    std::atomic<int> states{0};
    std::vector<std::size_t> order;
    run_in_order(
        c.count, c.threads, c.ahead, [&] { return ++states; },
        [&](int&, std::size_t i) {
          // With results applied in order, applied is at most i while item i is still running, so
          // the unsigned subtraction does not wrap.
          const std::size_t gap = i - applied.load();
          // A failed exchange reloads f, so the loop also ends once another worker has stored a
          // larger gap.
          for (std::size_t f = furthest.load(); gap > f && !furthest.compare_exchange_weak(f, gap);) {
          }
          // Later items finish first now and then, so the order must be made.
          std::this_thread::sleep_for(std::chrono::microseconds((i * 37) % 5 == 0 ? 300 : 10));
          return i * 3;
        },
        [&](std::size_t i, std::size_t result) {
          EXPECT_EQ(result, i * 3) << label;
          order.push_back(i);
          applied = i + 1;
        });
    ASSERT_EQ(order.size(), c.count) << label;
    for (std::size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i) << label;
    // The gap counts from the next item to apply: a reach of 32 allows gaps 0 to 31.
    EXPECT_LT(furthest.load(), std::max<std::size_t>(c.ahead, c.threads)) << label;
    EXPECT_LE(states.load(), static_cast<int>(std::max(1u, c.threads))) << label << ": one state per thread";
  }
}

}  // namespace
}  // namespace velmora
