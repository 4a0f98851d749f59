#include "watcher/codex_rollouts.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <unordered_map>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include <simdjson.h>

#include "rozid/labels.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

namespace velmora {

namespace {

uint64_t since(uint64_t t, uint64_t now) { return t > now ? 0 : now - t; }

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// The first line of the file `name` in the folder `dir_fd` (through its first
// line feed, or the whole file); none when it cannot be opened or read.
// O_NONBLOCK keeps a FIFO from stalling the scan.
std::optional<std::string> read_first_line(int dir_fd, const char* name) {
  const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return std::nullopt;
  return read_first_line_fd(fd.get());
}

// A folder name of the date: at least `width` digits, zeros in front.
std::string zero_padded(int value, std::size_t width) {
  std::string digits = std::to_string(value < 0 ? -static_cast<int64_t>(value) : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

}  // namespace

std::string rollout_date_folder(const std::string& sessions_dir, int64_t now_ms, int days_back) {
  const LocalTime t = local_time(now_ms);
  int y = 0, m = 0, d = 0;
  civil_from_days(days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - days_back,
                  y, m, d);
  return join_path(join_path(join_path(sessions_dir, zero_padded(y, 4)), zero_padded(m, 2)), zero_padded(d, 2));
}

std::optional<CodexRollout> parse_rollout_first_line(std::string_view line) {
  // Codex's first line carries the whole instructions text; simdjson checks it
  // (UTF-8 included) fast enough for a scan of hundreds of files.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element doc;
  if (parser.parse(line.data(), line.size()).get(doc) != simdjson::SUCCESS) return std::nullopt;
  simdjson::dom::object payload;
  if (doc["payload"].get(payload) != simdjson::SUCCESS) return std::nullopt;
  std::string_view id;
  if (payload["id"].get(id) != simdjson::SUCCESS || id.empty()) return std::nullopt;
  CodexRollout r;
  r.id = std::string(id);
  std::string_view cwd;
  if (payload["cwd"].get(cwd) == simdjson::SUCCESS) r.cwd = std::string(cwd);
  return r;
}

namespace {

// The first line of a rollout never changes once written, and it carries the
// whole instructions text: keep what it said per file so a round reads and
// parses each rollout once, not every second. Entries not seen in a scan go.
struct FirstLineMemo {
  dev_t dev = 0;
  ino_t ino = 0;
  CodexRollout parsed;  // without `modified`
};

std::mutex g_memo_mu;
std::unordered_map<std::string, FirstLineMemo> g_memo GUARDED_BY(g_memo_mu);

}  // namespace

std::vector<CodexRollout> scan_codex_rollouts(const std::string& sessions_dir, int64_t now_ms) {
  std::vector<CodexRollout> out;
  std::unordered_map<std::string, FirstLineMemo> seen;
  std::unordered_map<std::string, FirstLineMemo> memo;
  {
    std::lock_guard<std::mutex> lock(g_memo_mu);
    memo.swap(g_memo);
  }
  const uint64_t now = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
  for (int back = 0; back <= 1; ++back) {
    const std::string folder = rollout_date_folder(sessions_dir, now_ms, back);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) continue;
    const int dir_fd = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = utf8_lossy(e->d_name);
      if (name.size() < 8 || !name.starts_with("rollout-") || !name.ends_with(".jsonl")) continue;
      struct stat st {};
      if (::fstatat(dir_fd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
      const int64_t mtime_ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
      const uint64_t modified = mtime_ms < 0 ? 0 : static_cast<uint64_t>(mtime_ms);
      if (since(modified, now) > kRolloutQuietMs) continue;
      const std::string key = join_path(folder, name);
      if (const auto hit = memo.find(key); hit != memo.end() && hit->second.dev == st.st_dev &&
                                           hit->second.ino == st.st_ino) {
        CodexRollout rollout = hit->second.parsed;
        rollout.modified = modified;
        out.push_back(std::move(rollout));
        seen.emplace(key, std::move(hit->second));
        continue;
      }
      const auto line = read_first_line(dir_fd, e->d_name);
      if (!line) continue;
      auto rollout = parse_rollout_first_line(*line);
      if (!rollout) continue;
      // Only a finished first line is kept; one still being written is read again.
      if (!line->empty() && line->back() == '\n') seen.emplace(key, FirstLineMemo{st.st_dev, st.st_ino, *rollout});
      rollout->modified = modified;
      out.push_back(std::move(*rollout));
    }
    ::closedir(dir);
  }
  {
    std::lock_guard<std::mutex> lock(g_memo_mu);
    g_memo.swap(seen);
  }
  return out;
}

bool merge_codex_rollouts(Sessions& sessions, const std::vector<CodexRollout>& rollouts, uint64_t now) {
  bool changed = false;
  // The Codex ids already listed, so a scan of hundreds of rollouts does not
  // walk the whole list twice per file while the sessions lock is held.
  std::unordered_set<std::string> codex_ids;
  for (const Adventurer& a : sessions.list) {
    if (a.agent == "codex") codex_ids.insert(a.id);
  }
  for (const CodexRollout& r : rollouts) {
    if (codex_ids.insert(r.id).second) changed = true;
    const std::size_t index = upsert_hook_session(sessions, "codex", r.id, r.cwd, now);
    Adventurer& a = sessions.list[index];
    const uint64_t d = a.updated;
    const uint64_t e = r.modified;
    // A hook event or a newer rollout spoke in the last 30 s: it knows better.
    if ((d > e && since(d, now) < 30'000) || !a.pending.empty() || a.status == AdventurerStatus::kLeaving) continue;
    AdventurerStatus next = AdventurerStatus::kIdle;
    if (since(e, now) < 20'000) {
      next = AdventurerStatus::kQuesting;
    } else if (a.status == AdventurerStatus::kEntering) {
      next = AdventurerStatus::kEntering;
    }
    if (next != a.status) {
      a.status = next;
      changed = true;
    }
    a.updated = std::max(d, e);
  }
  std::unordered_set<std::string> seen;
  for (const CodexRollout& r : rollouts) seen.insert(r.id);
  for (Adventurer& a : sessions.list) {
    if (a.agent != "codex" || a.status == AdventurerStatus::kLeaving || !a.pending.empty() || a.chat ||
        seen.count(a.id)) {
      continue;
    }
    if (since(a.updated, now) > kRolloutQuietMs) {
      a.status = AdventurerStatus::kLeaving;
      a.updated = now;
      changed = true;
    }
  }
  return changed;
}

}  // namespace velmora
