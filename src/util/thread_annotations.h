// Lock annotations that clang's -Wthread-safety checks: which mutex guards a
// field, which a function needs held or must not hold. The build (g++) sees
// nothing; `make test` runs a clang pass over src/ against libc++, whose
// std::mutex and std::lock_guard carry the matching capabilities
// (scripts/check_thread_safety.py).
#pragma once

#include <mutex>

#if defined(__clang__)
#define VELMORA_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VELMORA_THREAD_ANNOTATION(x)
#endif

// The field is read and written only with `mu` held.
#define GUARDED_BY(mu) VELMORA_THREAD_ANNOTATION(guarded_by(mu))
// What the pointer points to is read and written only with `mu` held.
#define PT_GUARDED_BY(mu) VELMORA_THREAD_ANNOTATION(pt_guarded_by(mu))
// The function is called with these held, and returns with them still held.
#define REQUIRES(...) VELMORA_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// The function takes these itself; calling it with one held would deadlock.
#define EXCLUDES(...) VELMORA_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The function takes these and returns with them held, or releases them.
#define ACQUIRE(...) VELMORA_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VELMORA_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A class whose objects hold a lock for their lifetime.
#define SCOPED_CAPABILITY VELMORA_THREAD_ANNOTATION(scoped_lockable)

namespace velmora {

// A std::unique_lock the analysis can follow, for waits on a condition
// variable (libc++'s unique_lock carries no annotation). The wait's predicate
// runs with the lock held: give it REQUIRES(mu), e.g.
//   UniqueLock lock(mu);
//   cv.wait(lock.native(), [&]() REQUIRES(mu) { return ready; });
class SCOPED_CAPABILITY UniqueLock {
 public:
  explicit UniqueLock(std::mutex& mu) ACQUIRE(mu) : lock_(mu) {}
  ~UniqueLock() RELEASE() {}
  UniqueLock(const UniqueLock&) = delete;
  UniqueLock& operator=(const UniqueLock&) = delete;

  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

}  // namespace velmora
