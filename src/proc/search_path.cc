/*
 * Keeps one repair state for the process, a flag and an optional value under one mutex, and holds
 * back whoever asks for the PATH while the flag is up. A reader that comes before
 * begin_path_repair finds the flag down and is answered at once, so the marking has to precede the
 * first child that needs the repaired PATH.
 */
#include "proc/search_path.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "util/thread_annotations.h"

namespace velmora {
namespace {

struct Repair {
  std::mutex mu;
  std::condition_variable ended;
  bool under_way GUARDED_BY(mu) = false;
  std::optional<std::string> value GUARDED_BY(mu);
};

Repair& repair() {
  static Repair* r = new Repair();  // outlives every thread that may still ask
  return *r;
}

}  // namespace

void begin_path_repair() {
  Repair& r = repair();
  std::lock_guard<std::mutex> lock(r.mu);
  r.under_way = true;
}

void end_path_repair(std::optional<std::string> repaired) {
  Repair& r = repair();
  {
    std::lock_guard<std::mutex> lock(r.mu);
    r.value = std::move(repaired);
    r.under_way = false;
  }
  r.ended.notify_all();
}

std::optional<std::string> repaired_search_path() {
  Repair& r = repair();
  UniqueLock lock(r.mu);
  r.ended.wait(lock.native(), [&r]() REQUIRES(r.mu) { return !r.under_way; });
  return r.value;
}

std::optional<std::string> search_path() {
  // A repaired value that is an empty string still counts as set and hides the inherited PATH.
  if (auto repaired = repaired_search_path()) return repaired;
  const char* inherited = std::getenv("PATH");
  if (inherited == nullptr) return std::nullopt;
  return std::string(inherited);
}

std::vector<std::string> search_path_dirs() {
  std::vector<std::string> dirs;
  const std::optional<std::string> path = search_path();
  if (!path) return dirs;
  std::string_view rest(*path);
  for (;;) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // "/usr/bin::bin:/bin" gives /usr/bin and /bin: the empty entry and the relative one drop out
    // here.
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace velmora
