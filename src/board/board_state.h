// What the repository board keeps between its calls: the last scan of each
// repository path, so repeated refreshes within a short time start no git or
// gh again. Built by the setup step beside Core and kept as long as the app
// runs; only the board's own calls read or write it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "board/repo_scan.h"
#include "util/thread_annotations.h"

namespace velmora {

// One finished scan: when it ended (monotonic milliseconds) and what it found.
struct BoardScan {
  int64_t scanned_mono_ms = 0;
  RepoBoard board;
};

struct BoardState {
  // By the path text scanned, exactly as it was asked for; entries are replaced,
  // never removed. Held only for a lookup or a store, never across a scan, and
  // never together with another lock.
  std::mutex mu;
  std::map<std::string, BoardScan> scans GUARDED_BY(mu);
};

}  // namespace velmora
