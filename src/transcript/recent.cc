/*
 * Builds one list of recent sessions from two sources and turns its entries into JSON.
 * `recent_sessions` refreshes the timeline cache, copies the ids of the live sessions, and gives
 * that set and a single clock reading to both collectors. Claude entries are picked from the
 * cached index in memory, while Codex entries come from opening the rollout files in the day
 * folders and reading the head of each. `merge_recent` then orders and cuts the joined list. The
 * sessions lock and the timeline lock are held one after the other, not nested.
 */
#include "transcript/recent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "config/claude_dirs.h"
#include "core/core.h"
#include "rozid/messages.h"
#include "rozid/text.h"
#include "transcript/date_folders.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kTitleChars = 80;
// Bytes per file. It bounds the cost of a rollout whose first user prompt comes late or never;
// such a file ends up without a title and gives no entry.
constexpr std::size_t kRolloutReadLimit = 524'288;
constexpr std::size_t kReadBuffer = 8192;

// The text up to its first line feed, a carriage return before it removed.
std::string_view first_line_of(std::string_view text) {
  // Without a line feed `find` gives npos, so the whole text is taken. "fix\r\nmore" gives "fix".
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

std::string trimmed_lossy(std::string_view text) {
  const std::string clean = utf8_lossy(text);
  // Copied into a new string because a view into `clean` would dangle after the return.
  return std::string(trim_unicode(clean));
}

// Tries the title, the AI title, the first line of the first prompt and then the folder name. Text
// that is blank after trimming counts as missing: a title of two spaces with the AI title "Fix
// build" gives "Fix build". A first prompt that opens with an empty line falls through to the
// folder name, even if later lines hold text.
std::string claude_title(const FileIdx& f) {
  if (std::string t = trimmed_lossy(f.title); !t.empty()) return clip_chars(t, kTitleChars);
  if (std::string t = trimmed_lossy(f.ai_title); !t.empty()) return clip_chars(t, kTitleChars);
  for (const Ev& e : f.events) {
    if (e.k != "prompt") continue;
    if (std::string t = trimmed_lossy(first_line_of(e.text)); !t.empty()) return clip_chars(t, kTitleChars);
    break;  // only the first prompt counts
  }
  return folder_name(f.cwd);
}

// Whole milliseconds, rounded down: 1 s and 999'999'999 ns give 1999. Times before 1970 become 0.
int64_t mtime_ms(const struct stat& st) {
  const int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

std::string text_at_pointer(const OJson& v, const char* pointer) {
  const OJson::json_pointer p(pointer);
  // `at` throws on a missing path, so it is tested first. A value that is no string reads as
  // empty, which makes a numeric id count as missing.
  if (!v.contains(p)) return {};
  const OJson& x = v.at(p);
  return x.is_string() ? x.get<std::string>() : std::string();
}

// Reads lines of a file through a small buffer, never past a byte limit.
class LimitedLineReader {
 public:
  // Reads from the descriptor's current position and does not close it; the caller keeps
  // ownership.
  LimitedLineReader(int fd, std::size_t limit) : fd_(fd), left_(limit) {}

  // The next whole line (without its line feed); false at the end, the limit
  // or a read error. A last line without a line feed still counts.
  bool next(std::string& line) {
    line.clear();
    for (;;) {
      const std::size_t nl = pending_.find('\n', scan_);
      if (nl != std::string::npos) {
        line.assign(pending_, 0, nl);
        pending_.erase(0, nl + 1);
        scan_ = 0;
        return true;
      }
      scan_ = pending_.size();
      if (done_) {
        if (pending_.empty()) return false;
        line.swap(pending_);
        pending_.clear();
        scan_ = 0;
        // After a read error `line` already holds the unfinished rest, so callers must go by the
        // result and not by the text. Whole lines read before the error have been handed out
        // normally.
        return !error_;
      }
      fill();
    }
  }

 private:
  void fill() {
    // Reaching the limit counts as a normal end, not an error: a line cut off in the middle is
    // still handed out once, and the code that parses it must cope with the broken text.
    if (left_ == 0) {
      done_ = true;
      return;
    }
    char buf[kReadBuffer];
    // The last read shrinks to what the limit leaves: with a limit of 10'000 bytes the reads ask
    // for at most 8192 and then 1808.
    const std::size_t want = std::min(left_, sizeof buf);
    ssize_t n;
    do {
      n = ::read(fd_, buf, want);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      done_ = true;
      error_ = n < 0;
      return;
    }
    left_ -= static_cast<std::size_t>(n);
    pending_.append(buf, static_cast<std::size_t>(n));
  }

  int fd_;
  std::size_t left_;
  std::string pending_;
  // No line feed lies in `pending_` before this index. A long line that arrives in many pieces is
  // therefore searched once, not from its start after each read; it must return to 0 whenever the
  // front of `pending_` is removed.
  std::size_t scan_ = 0;
  bool done_ = false;
  bool error_ = false;
};

// An empty id or title makes the caller drop the file; an empty folder does not.
struct RolloutHead {
  std::string id;
  std::string cwd;
  int64_t started = 0;
  std::string title;
};

// The first line must give the id, folder and start time; the lines after it are searched only for
// the title. Each early return hands back what was found so far, and the empty fields tell the
// caller what failed.
RolloutHead read_rollout_head(int fd) {
  RolloutHead head;
  LimitedLineReader reader(fd, kRolloutReadLimit);
  std::string line;
  if (!reader.next(line) || !is_valid_utf8(line) || !json_nesting_within(line)) return head;
  const OJson first = OJson::parse(line, nullptr, /*allow_exceptions=*/false);
  if (first.is_discarded()) return head;
  head.id = text_at_pointer(first, "/payload/id");
  head.cwd = text_at_pointer(first, "/payload/cwd");
  head.started = static_cast<int64_t>(timestamp_ms(first));
  while (reader.next(line)) {
    // Bad UTF-8 ends the search instead of skipping the line, so a prompt after it is not found
    // and the title stays empty.
    if (!is_valid_utf8(line)) break;
    for (const Msg& m : codex_line_messages(line)) {
      if (m.role != "user" || m.kind != "text") continue;
      const std::string t(trim_unicode(first_line_of(m.text)));
      // The first user text decides, even when its first line is blank. The title is then empty
      // and the session is left out; later prompts are not tried.
      head.title = clip_text(t, kTitleChars);
      return head;
    }
  }
  return head;
}

}  // namespace

OJson recent_session_json(const RecentSession& s) {
  OJson o = OJson::object();
  o["agent"] = s.agent;
  o["id"] = s.id;
  o["cwd"] = s.cwd;
  o["folder"] = s.folder;
  o["title"] = s.title;
  o["account"] = s.account;
  o["first"] = s.first;
  o["last"] = s.last;
  o["prompts"] = s.prompts;
  o["live"] = s.live;
  return o;
}

std::vector<RecentSession> claude_recent_entries(const TimelineCache& index, int64_t now_ms,
                                                 const std::set<std::string>& live) {
  std::vector<RecentSession> out;
  const int64_t cutoff = now_ms - kRecentClaudeWindowMs;
  for (const auto& [path, f] : index.files) {
    // A session last active exactly at the cutoff is kept.
    if (f.last < cutoff || f.sid.empty() || f.cwd.empty()) continue;
    uint32_t prompts = 0;
    for (const Ev& e : f.events) prompts += e.k == "prompt" ? 1 : 0;
    // A title of either kind is enough to list a session that has no prompt.
    if (prompts == 0 && f.title.empty() && f.ai_title.empty()) continue;
    out.push_back(RecentSession{"claude", f.sid, f.cwd, folder_name(f.cwd), claude_title(f), f.account,
                                f.first, f.last, prompts, live.count(f.sid) > 0});
  }
  return out;
}

std::vector<RecentSession> codex_recent_entries(const std::string& codex_home, int64_t now_ms,
                                                const std::set<std::string>& live) {
  std::vector<RecentSession> out;
  const std::string root = join_path(codex_home, "sessions");
  if (!is_dir(root)) return out;
  // Step 0 is today and step 59 the oldest day. A day without a folder is skipped, since `opendir`
  // fails on it.
  for (int back = 0; back < kRecentCodexDays; ++back) {
    const std::string folder = local_day_folder(root, now_ms, back);
    DIR* d = ::opendir(folder.c_str());
    if (d == nullptr) continue;
    // The names are collected first so that the directory is closed before the rollouts are opened
    // and parsed.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.starts_with("rollout-") && name.ends_with(".jsonl")) names.emplace_back(name);
    }
    ::closedir(d);
    for (const std::string& name : names) {
      const std::string path = join_path(folder, name);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st {};
      // If the file's state can't be read the time is 0, which sorts the entry to the end of the
      // list.
      const int64_t modified = ::fstat(fd, &st) == 0 ? mtime_ms(st) : 0;
      const RolloutHead head = read_rollout_head(fd);
      ::close(fd);
      if (head.id.empty() || head.title.empty()) continue;
      // The start time falls back to the modification time when the first line gives none. The
      // last activity is the modification time in either case.
      out.push_back(RecentSession{"codex", head.id, head.cwd, folder_name(head.cwd), head.title, "",
                                  head.started >= 1 ? head.started : modified, modified, 0,
                                  live.count(head.id) > 0});
    }
  }
  return out;
}

std::vector<RecentSession> merge_recent(std::vector<RecentSession> claude, std::vector<RecentSession> codex) {
  std::vector<RecentSession> all = std::move(claude);
  all.insert(all.end(), std::make_move_iterator(codex.begin()), std::make_move_iterator(codex.end()));
  // Stable, so on equal times Claude entries stay ahead of Codex ones. The cut must follow the
  // sort, or it would drop entries by source instead of by age.
  std::stable_sort(all.begin(), all.end(),
                   [](const RecentSession& a, const RecentSession& b) { return a.last > b.last; });
  if (all.size() > kRecentLimit) all.resize(kRecentLimit);
  return all;
}

std::vector<RecentSession> recent_sessions(Core& core, TimelineState& timeline) {
  update_timeline_cache(core, timeline);
  const int64_t now = std::max<int64_t>(now_ms(), 0);
  // A copy, so that the sessions lock is free again before the timeline lock is taken and the
  // files are read.
  std::set<std::string> live;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) live.insert(a.id);
  }
  std::vector<RecentSession> claude;
  {
    std::lock_guard<std::mutex> lock(timeline.mu);
    // Without a cache the list simply has no Claude entries.
    if (timeline.cache) claude = claude_recent_entries(*timeline.cache, now, live);
  }
  std::vector<RecentSession> codex;
  if (const auto home = codex_home()) codex = codex_recent_entries(*home, now, live);
  return merge_recent(std::move(claude), std::move(codex));
}

}  // namespace velmora
