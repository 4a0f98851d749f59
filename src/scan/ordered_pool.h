// Reads many files on a few threads while their results are applied one by
// one, strictly in the order of the list, on the calling thread: a scan's
// state then ends the same whatever the thread count. The scans of the cost
// worker use it for their first pass. Takes no lock of the caller's.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora {

// The `ahead` of the transcript and rollout scans, whose result per file is a
// few kB of records. Wide on purpose: on a busy machine the scheduler holds
// one worker up now and then, and with a window of a few items per thread
// every other worker and the caller then wait for it (a first pass on eight
// threads ran slower than on one).
inline constexpr std::size_t kFileScanWindow = 4096;

// Calls `work(worker_state, i)` for every i below `count` on `threads`
// threads (each with its own `make_state()`, e.g. a line scanner) and
// `apply(i, result)` on the calling thread in ascending i. Workers run at
// most `ahead` items past the last applied one, which bounds the results
// held at once. With one thread everything runs on the caller.
template <class MakeState, class Work, class Apply>
void run_in_order(std::size_t count, unsigned threads, std::size_t ahead, MakeState make_state, Work work,
                  Apply apply) {
  using State = decltype(make_state());
  using Result = decltype(work(std::declval<State&>(), std::size_t{0}));
  threads = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, threads), count));
  if (threads <= 1) {
    State state = make_state();
    for (std::size_t i = 0; i < count; ++i) apply(i, work(state, i));
    return;
  }
  ahead = std::max<std::size_t>(ahead, threads);

  std::vector<std::optional<Result>> results(count);
  std::mutex mu;
  // Each side is woken only when it waits and its turn has come: a wake-up
  // per finished file for every thread would cost more than small files do.
  std::condition_variable result_cv, room_cv;
  std::size_t applied = 0;     // items handed to apply; guarded by mu
  bool apply_waits = false;    // guarded by mu
  std::size_t room_waits = 0;  // workers waiting for room; guarded by mu
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      State state = make_state();
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= count) return;
        {
          std::unique_lock<std::mutex> lock(mu);
          ++room_waits;
          room_cv.wait(lock, [&] { return i < applied + ahead; });
          --room_waits;
        }
        Result r = work(state, i);
        std::lock_guard<std::mutex> lock(mu);
        results[i].emplace(std::move(r));
        if (i == applied && apply_waits) result_cv.notify_one();
      }
    });
  }
  for (std::size_t i = 0; i < count; ++i) {
    Result r;
    {
      std::unique_lock<std::mutex> lock(mu);
      apply_waits = true;
      result_cv.wait(lock, [&] { return results[i].has_value(); });
      apply_waits = false;
      r = std::move(*results[i]);
      results[i].reset();
    }
    apply(i, std::move(r));
    std::lock_guard<std::mutex> lock(mu);
    applied = i + 1;
    if (room_waits > 0) room_cv.notify_all();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace velmora
