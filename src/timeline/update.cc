#include "timeline/update.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <unordered_set>

#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "timeline/cache.h"
#include "timeline/line_scan.h"
#include "timeline/paths.h"
#include "util/clock.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr int64_t kWindowMs = 7'776'000'000;  // 90 days
// How long the worker's first read waits for the cost worker's first pass.
constexpr std::chrono::seconds kFirstReadWait{60};
constexpr std::chrono::milliseconds kFirstPassSlice{250};

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.ends_with('/')) out += '/';
  out += name;
  return out;
}

struct Candidate {
  std::string path;
  uint64_t size;
};

int64_t mtime_ms(const struct stat& st) {
  return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool is_transcript_name(std::string_view name) {
  return name.size() > 6 && name.ends_with(".jsonl");
}

// The transcripts exactly one folder below `projects`, regular files (links
// skipped) modified at or after `bound`.
void list_transcripts(const std::string& projects, int64_t bound, std::vector<Candidate>& out) {
  DIR* top = ::opendir(projects.c_str());
  if (top == nullptr) return;
  while (const dirent* p = ::readdir(top)) {
    const std::string_view pname = p->d_name;
    if (pname == "." || pname == "..") continue;
    const std::string folder = join(projects, pname);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    DIR* inner = ::fdopendir(fd);
    if (inner == nullptr) {
      ::close(fd);
      continue;
    }
    while (const dirent* e = ::readdir(inner)) {
      const std::string_view name = e->d_name;
      if (!is_transcript_name(name)) continue;
      struct stat st;
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      if (mtime_ms(st) < bound) continue;
      out.push_back(Candidate{join(folder, name), static_cast<uint64_t>(st.st_size)});
    }
    ::closedir(inner);
  }
  ::closedir(top);
}

std::string stem_of(const std::string& path) {
  std::string_view name = path;
  if (const std::size_t cut = name.rfind('/'); cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return utf8_lossy(name);
}

}  // namespace

bool fold_new_lines(FileIdx& e, LineScanner& scanner, const std::string& path) {
  const ScanOutcome r = scanner.read_file(path, e.offset, [&e](const Line& line) { scan_transcript_line(e, line.text); });
  return fold_outcome(e, r);
}

bool fold_outcome(FileIdx& e, const ScanOutcome& r) {
  if (r.end == ReadEnd::kOpenFailed) return false;  // tried again next time
  // After a read error the lines already scanned stay scanned: moving past
  // them keeps their events from being added a second time.
  e.offset += r.consumed;
  // Only lines handed over change the entry: a last line the agent has not
  // finished is read again at every pass and must not save the cache each time.
  return r.consumed > 0;
}

void update_timeline_cache(Core& core, TimelineState& timeline) {
  const std::vector<ClaudeDir> dirs = claude_dirs(core);
  std::lock_guard<std::mutex> lock(timeline.mu);
  if (!timeline.cache) timeline.cache = load_timeline_cache(core.data_dir);
  TimelineCache& cache = *timeline.cache;
  const int64_t now = now_ms();
  const int64_t bound = now < std::numeric_limits<int64_t>::min() + kWindowMs ? now : now - kWindowMs;
  std::unordered_set<std::string> seen;
  bool changed = false;
  std::vector<Candidate> found;
  LineScanner scanner;
  for (const ClaudeDir& d : dirs) {
    found.clear();
    list_transcripts(join(d.dir, "projects"), bound, found);
    for (const Candidate& c : found) {
      std::string key = path_key(c.path);
      FileIdx& e = cache.files[key];
      seen.insert(std::move(key));
      if (c.size < e.offset) {
        e = FileIdx{};
        changed = true;  // emptied: the saved entry must not outlive its lines
      }
      if (c.size == e.offset) continue;
      e.account = d.label;
      changed |= fold_new_lines(e, scanner, c.path);
      if (e.sid.empty()) e.sid = stem_of(c.path);
      // The cache holds every recent transcript's events for as long as the
      // app runs; the lists' growth room would add a quarter to them.
      e.events.shrink_to_fit();
      e.spans.shrink_to_fit();
    }
  }
  for (auto it = cache.files.begin(); it != cache.files.end();) {
    if (seen.count(it->first) == 0) {
      it = cache.files.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) save_timeline_cache(cache);
}

bool refresh_session_goals(Core& core, TimelineState& timeline) {
  update_timeline_cache(core, timeline);
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) ids.push_back(a.id);
  }
  std::map<std::string, std::vector<Goal>> goals;
  {
    std::lock_guard<std::mutex> lock(timeline.mu);
    if (timeline.cache) {
      const std::set<std::string> wanted(ids.begin(), ids.end());
      // Several transcripts may carry one id (a resumed session): the one
      // whose goals changed last wins.
      std::map<std::string, int64_t> at;
      for (const auto& [path, f] : timeline.cache->files) {
        if (wanted.count(f.sid) == 0) continue;
        const auto prev = at.find(f.sid);
        if (prev != at.end() && prev->second > f.goals_at) continue;
        at[f.sid] = f.goals_at;
        goals[f.sid] = f.goals;
      }
    }
  }
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& a : core.sessions.list) {
      const auto it = goals.find(a.id);
      std::vector<Goal> next = it == goals.end() ? std::vector<Goal>{} : it->second;
      if (next != a.goals) {
        a.goals = std::move(next);
        changed = true;
      }
    }
  }
  return changed;
}

std::unique_ptr<Worker> start_timeline_worker(Core& core, TimelineState& timeline, AppHandle& app,
                                              FirstPassWait first_pass) {
  // Without a thread the cache is brought up to date by each reader instead.
  return std::make_unique<Worker>(
      "velmora-timeline", [&core, &timeline, &app, first_pass = std::move(first_pass)](StopSignal& stop) {
        // The first read waits for the cost worker's over the same transcripts,
        // a minute at most; a reader that asks meanwhile reads for itself. The
        // wait is taken in slices, so a stop is seen within one.
        const auto until = std::chrono::steady_clock::now() + kFirstReadWait;
        while (first_pass && !stop.requested() && std::chrono::steady_clock::now() < until) {
          if (first_pass(kFirstPassSlice)) break;
        }
        while (!stop.requested()) {
          if (refresh_session_goals(core, timeline)) broadcast_state(core, app);
          if (!stop.sleep_for(std::chrono::seconds(5))) return;
        }
      });
}

}  // namespace velmora
