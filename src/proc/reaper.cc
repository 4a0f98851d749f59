/*
 * Reaps ended children on one background thread, so a caller can hand a child over without waiting
 * for it. The thread sleeps in poll on an eventfd and on the pidfd of each watched child; after a
 * wake-up, the next pass reaps through try_wait. Once adopt_orphans has run, the same loop also
 * sweeps for orphans. The watched list and the stop flag share one mutex, which is not held during
 * the poll.
 */
#include "proc/reaper.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <thread>
#include <vector>

#include "proc/process_tree.h"
#include "util/fs.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

constexpr int kSweepMs = 1000;

// Also switches the sweep on: a thread started only by reap_when_done leaves orphans alone.
std::atomic<bool> g_subreaper{false};

// The children of this process: each thread's "children" list, since an
// orphan is adopted by whichever thread of the process the kernel picks.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return out;
  while (const dirent* d = ::readdir(tasks)) {
    if (d->d_name[0] < '0' || d->d_name[0] > '9') continue;
    const std::string path = std::string("/proc/self/task/") + d->d_name + "/children";
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) continue;
    const std::optional<std::string> text = read_fd(fd.get(), 1 << 20);
    if (!text) continue;
    pid_t v = 0;
    bool in_number = false;
    // Turns "12 345 " into 12 and 345. A number is stored at the first non-digit after it; the
    // check below the loop catches one that ends the text.
    for (const char c : *text) {
      if (c >= '0' && c <= '9') {
        v = v * 10 + (c - '0');
        in_number = true;
      } else if (in_number) {
        out.push_back(v);
        v = 0;
        in_number = false;
      }
    }
    if (in_number) out.push_back(v);
  }
  ::closedir(tasks);
  return out;
}

class Reaper {
 public:
  Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }
  // Static storage: reached only when the process ends normally (tests).
  ~Reaper() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    kick();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::shared_ptr<ChildProcess> child) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      watched_.push_back(std::move(child));
    }
    kick();
  }

 private:
  void kick() {
    // The eventfd keeps its count until read, so a kick sent while the thread is outside poll
    // still ends the next poll at once.
    const uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    pthread_setname_np(pthread_self(), "velmora-reaper");
    auto next_sweep = std::chrono::steady_clock::now();
    for (;;) {
      std::vector<std::shared_ptr<ChildProcess>> watched;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
        // Ended children are dropped here, which reaps them (try_wait below).
        std::erase_if(watched_, [](const std::shared_ptr<ChildProcess>& c) { return c->try_wait().has_value(); });
        // The copy keeps the children alive through the poll, after the lock is released, so add()
        // need not wait for the poll to end.
        watched = watched_;
      }
      if (g_subreaper.load() && std::chrono::steady_clock::now() >= next_sweep) {
        (void)reap_orphans_now();
        next_sweep = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSweepMs);
      }
      std::vector<pollfd> fds;
      fds.push_back(pollfd{wake_.get(), POLLIN, 0});
      for (const auto& c : watched) fds.push_back(pollfd{c->pidfd(), POLLIN, 0});
      (void)::poll(fds.data(), fds.size(), kSweepMs);
      // Resets the eventfd's count; otherwise each later poll would return immediately. Being
      // non-blocking, the read also returns when there was no kick.
      uint64_t drained;
      (void)!::read(wake_.get(), &drained, sizeof drained);
    }
  }

  UniqueFd wake_;
  std::mutex mu_;
  bool stop_ GUARDED_BY(mu_) = false;
  std::vector<std::shared_ptr<ChildProcess>> watched_ GUARDED_BY(mu_);
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper r;
  return r;
}

}  // namespace

void adopt_orphans() {
  if (g_subreaper.exchange(true)) return;
  (void)::prctl(PR_SET_CHILD_SUBREAPER, 1);  // without it orphans go to init, as before
  (void)reaper();
}

void reap_when_done(std::shared_ptr<ChildProcess> child) {
  if (child) reaper().add(std::move(child));
}

int reap_orphans_now() {
  const pid_t own_group = ::getpgrp();
  int reaped = 0;
  for (const pid_t pid : own_children()) {
    std::optional<ProcEntry> e;
    {
      const std::string path = "/proc/" + std::to_string(pid) + "/stat";
      const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) continue;
      if (const std::optional<std::string> text = read_fd(fd.get(), 4096)) e = parse_proc_stat(*text);
    }
    // A zombie stays in /proc until reaped, so its group is still readable. With the app in group
    // 500, a zombie in group 730 passes and one in group 500 is skipped.
    if (!e || e->state != 'Z' || e->pgid == own_group) continue;
    OwnedChildren& owned = owned_children();
    // Held from the ownership check through waitpid, so the set cannot change in between.
    std::lock_guard<std::mutex> lock(owned.mu);
    if (owned.contains(pid)) continue;  // its handle reaps it
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid) ++reaped;
  }
  return reaped;
}

}  // namespace velmora
