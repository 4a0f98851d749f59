/*
 * Counts sessions, decisions and git commits into one record per local day and derives the points,
 * level and streaks shown to the user. build_diary drives the path: load the stored days, recount
 * the recent window, merge the two, save on a change, then compute the view from the merged map
 * alone. Days are keyed by zero-padded date text, so map order is calendar order and the window's
 * cutoff is a plain string comparison. The timeline cache is shared state: the commit scan writes
 * into it before the commits are read back out.
 */
#include "timeline/diary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "timeline/git_history.h"
#include "timeline/paths.h"
#include "util/fs.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr int64_t kDayMs = 86'400'000;
// Used in two ways: as 90 × 24 hours back from now for the recount, and as a number of calendar
// dates for the merge cutoff in build_diary.
constexpr int64_t kWindowDays = 90;
constexpr int64_t kWindowMs = kWindowDays * kDayMs;
constexpr std::size_t kMaxRepos = 40;
constexpr std::size_t kMaxFolders = 6;
constexpr std::size_t kMaxTitles = 4;
constexpr std::size_t kTitleChars = 60;

constexpr uint32_t kMaxU32 = std::numeric_limits<uint32_t>::max();

// Compares `a` with the room left above `b`, so the sum that could wrap is never formed.
uint32_t sat_add32(uint32_t a, uint32_t b) { return a > kMaxU32 - b ? kMaxU32 : a + b; }

// The tally of one day while the sources are walked. A session met many times counts once through
// the set, and repeated folders and titles add up in the maps; rebuild_diary flattens both at the
// end.
struct Acc {
  Day day;  // counts, first and last; the lists are made at the end
  std::set<std::string> sids;
  std::map<std::string, int64_t> folders;
  std::map<std::string, int64_t> titles;

  void touch(int64_t from, int64_t to) {
    // A `first` of 0 means nothing is recorded yet, so it is overwritten whatever `from` is.
    if (day.first == 0 || day.first > from) day.first = from;
    day.last = std::max(day.last, to);
  }
};

// Day keys and the start of the day after, computed once per date: both go
// through the time zone, and a long history has many pieces per day.
class Days {
 public:
  std::string key_of(int64_t ms, LocalDate* date = nullptr) {
    const LocalDate d = local_date(ms);
    if (date != nullptr) *date = d;
    return date_key(d);
  }

  // The result lies after `t`, which the span loop in rebuild_diary relies on to come to an end.
  // The cached start depends on the date alone and the fallback on `t`, so the comparison is made
  // after the lookup and its outcome is not stored.
  int64_t next_start(LocalDate d, int64_t t) {
    const std::string key = date_key(d);
    auto it = next_.find(key);
    if (it == next_.end()) it = next_.emplace(key, local_day_start_ms(add_days(d, 1))).first;
    // A time zone that moved the day's start back past `t` must not stall the walk.
    return it->second > t ? it->second : sat_add(t, kDayMs);
  }

 private:
  std::map<std::string, int64_t> next_;
};

// The first prompt serves only when both titles are empty, and the search ends at it even if its
// text is empty. An empty result means the session adds to no title's time.
std::string title_of(const FileIdx& f) {
  if (!f.title.empty()) return f.title;
  if (!f.ai_title.empty()) return f.ai_title;
  for (const Ev& e : f.events) {
    if (e.k == "prompt") return std::string(utf8_prefix(e.text, kTitleChars));
  }
  return {};
}

// The working folders' repositories, each once, in the order found.
std::vector<std::string> diary_repos(const TimelineCache& cache) {
  std::vector<std::string> repos;
  std::set<std::string> keys;
  std::set<std::string> folders;
  for (const auto& [path, f] : cache.files) {
    if (repos.size() >= kMaxRepos) break;
    // insert reports a repeat, so a folder shared by many sessions is looked up once.
    if (f.cwd.empty() || !folders.insert(f.cwd).second) continue;
    const std::vector<RepoFound> found = find_repos(f.cwd);
    // A folder that leads to no repository, or to several, adds none.
    if (found.size() != 1) continue;
    std::string repo = main_repo_of(found[0].path);
    // Two folders may lead to the same main repository; comparing by path_key lists it once, so
    // its commits are not counted twice.
    if (keys.insert(path_key(repo)).second) repos.push_back(std::move(repo));
  }
  return repos;
}

// The map yields names in byte order and the sort is stable, so equal times stay in name order:
// {a: 5, b: 9, c: 5} with a limit of 2 gives b, a. The same input thus gives the same list, and
// days_equal sees no change where there is none.
std::vector<std::pair<std::string, int64_t>> largest_first(const std::map<std::string, int64_t>& m, std::size_t limit) {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const auto& [name, ms] : m) {
    if (ms > 0) out.emplace_back(name, ms);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Decisions are left out: a day with nothing else is listed in the view but neither counts as
// active nor carries a streak.
bool active(const Day& d) { return d.work_ms > 0 || d.prompts != 0 || d.commits != 0; }

// 20·k², pinned to the 64-bit maximum on overflow, so diary_level sees too large a k as out of
// reach and not as a small wrapped number.
uint64_t twenty_squared(uint64_t k) {
  uint64_t sq, r;
  if (__builtin_mul_overflow(k, k, &sq) || __builtin_mul_overflow(sq, uint64_t{20}, &r)) {
    return std::numeric_limits<uint64_t>::max();
  }
  return r;
}

// Whether every name of `want` is in `have`.
bool all_in(const std::vector<std::string>& want, const std::set<std::string>& have) {
  return std::all_of(want.begin(), want.end(), [&](const std::string& n) { return have.count(n) != 0; });
}

// Whether the recount of the stored day `key` sees all that the day was
// counted from.
bool sources_present(const std::string& key, const SourceMap& stored, const DiaryRebuild& now) {
  const auto it = stored.find(key);
  // Empty lists pass, since all_of over nothing is true; a day counted from decisions alone is
  // therefore open to its recount.
  if (it != stored.end()) return all_in(it->second.sessions, now.sessions) && all_in(it->second.repos, now.repos);
  // Stored before sources were kept: covered when the transcripts on disk
  // reach back to the day's start.
  const std::optional<LocalDate> date = parse_date_key(key);
  // A key that is no real date, or transcripts that gave no time at all, answer false, and the
  // stored day stays.
  return date && now.earliest != 0 && now.earliest <= local_day_start_ms(*date);
}

}  // namespace

std::string date_key(LocalDate d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::optional<LocalDate> parse_date_key(std::string_view key) {
  if (key.size() != 10 || key[4] != '-' || key[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lens[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = starts[p]; i < starts[p] + lens[p]; ++i) {
      if (key[i] < '0' || key[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (key[i] - '0');
    }
  }
  const LocalDate d{parts[0], parts[1], parts[2]};
  // The month's length is left to the next check: "2024-02-30" passes here, comes back from
  // add_days as 2024-03-01 and is refused there.
  if (d.month < 1 || d.month > 12 || d.day < 1) return std::nullopt;
  // A day past its month's end comes back as another date.
  if (add_days(d, 0) != d) return std::nullopt;
  return d;
}

// For example 95 minutes of work, 4 prompts, 2 decisions and 1 commit give 5 + 4 + 2 + 9 + 3 = 23.
// The sum is made in 64 bits, so 32-bit counts cannot wrap it before the cap.
uint32_t day_xp(const Day& d) {
  uint64_t xp = (d.work_ms > 0 || d.prompts > 0 || d.commits > 0) ? 5 : 0;
  xp += d.prompts;
  xp += d.decisions;
  // Whole ten-minute steps: 9 minutes give nothing here though they earn the 5 above, and 10 hours
  // reach the cap.
  xp += d.work_ms > 0 ? static_cast<uint64_t>(std::min<int64_t>(d.work_ms / 600'000, 60)) : 0;
  xp += 3 * static_cast<uint64_t>(d.commits);
  return xp > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(xp);
}

DayMap rebuild_diary_days(TimelineCache& cache, const std::vector<DecisionRow>& decisions) {
  return rebuild_diary(cache, decisions).days;
}

// Sessions, decisions and commits fill the same tallies in turn, and the last loop turns each
// tally into a Day with its sources. Points are computed only there, once all three have been
// counted.
DiaryRebuild rebuild_diary(TimelineCache& cache, const std::vector<DecisionRow>& decisions) {
  const int64_t w = sat_sub(now_ms(), kWindowMs);
  std::map<std::string, Acc> acc;
  std::map<std::string, std::set<std::string>> day_repos;
  Days days;
  DiaryRebuild out;

  for (const auto& [path, f] : cache.files) {
    // Taken for each file, even one with no time inside the window, because the merge asks whether
    // a transcript is still there and not what it added.
    out.sessions.insert(f.sid);
    // Zero stands for no time and is passed over. Only the front span and event are looked at,
    // which takes both lists to be in time order.
    for (const int64_t t : {f.first, f.spans.empty() ? 0 : f.spans.front().first, f.events.empty() ? 0 : f.events.front().ts}) {
      if (t > 0 && (out.earliest == 0 || t < out.earliest)) out.earliest = t;
    }
    const std::string folder = folder_name(f.cwd);
    const std::string title = title_of(f);
    for (const auto& [a, b] : f.spans) {
      // Cuts the span at each day's start: 23:30 to 00:45 becomes 30 minutes on the first day and
      // 45 on the next. Time before `w` is dropped, so the oldest day may hold only a part of its
      // work.
      for (int64_t t = std::max(a, w); t < b;) {
        LocalDate date{};
        Acc& x = acc[days.key_of(t, &date)];
        const int64_t next = days.next_start(date, t);
        const int64_t end = std::min(next, b);
        const int64_t piece = end - t;
        x.day.work_ms = sat_add(x.day.work_ms, piece);
        x.folders[folder] = sat_add(x.folders[folder], piece);
        if (!title.empty()) x.titles[title] = sat_add(x.titles[title], piece);
        x.sids.insert(f.sid);
        x.touch(t, end);
        t = next;
      }
    }
    for (const Ev& e : f.events) {
      if (e.ts < w) continue;
      Acc& x = acc[days.key_of(e.ts)];
      if (e.k == "error") ++x.day.errors;
      else if (e.k == "prompt") ++x.day.prompts;
      else if (e.k == "question") ++x.day.questions;
      // An event of another kind raises no counter but still marks its session and moves the day's
      // first and last time.
      x.sids.insert(f.sid);
      x.touch(e.ts, e.ts);
    }
  }

  for (const DecisionRow& d : decisions) {
    const int64_t ts = clamp_u64(d.ts);
    if (ts < w) continue;
    // Only the Day is touched, so a day known from decisions alone keeps its times and session
    // count at 0.
    Day& day = acc[days.key_of(ts)].day;
    ++day.decisions;
    if (d.result == "deny") ++day.denied;
    else if (d.result == "allow" || d.result == "always") ++day.allowed;
  }

  const std::vector<std::string> repos = diary_repos(cache);
  // Reads the stale repositories side by side, so that repo_commits below normally finds them
  // fresh and does not run git for one after another.
  scan_repos_parallel(cache, repos);
  for (const std::string& repo : repos) {
    const Result<std::vector<Commit>> commits = repo_commits(cache, repo);
    // A repository that failed is missing from `out.repos`, so the merge keeps the window's stored
    // days that name it and does not lose their commits.
    if (!commits.ok()) continue;
    out.repos.insert(repo);
    for (const Commit& c : *commits) {
      if (!c.mine || c.ts < w) continue;
      const std::string key = days.key_of(c.ts);
      Acc& x = acc[key];
      ++x.day.commits;
      x.touch(c.ts, c.ts);
      day_repos[key].insert(repo);
    }
  }

  for (auto& [key, x] : acc) {
    Day d = std::move(x.day);
    d.date = key;
    d.sessions = x.sids.size() > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(x.sids.size());
    d.folders = largest_first(x.folders, kMaxFolders);
    for (auto& [title, ms] : largest_first(x.titles, kMaxTitles)) d.titles.push_back(std::move(title));
    d.xp = day_xp(d);
    DaySources from;
    // Sets come out sorted, so equal sources compare equal in build_diary whatever order they were
    // found in.
    from.sessions.assign(x.sids.begin(), x.sids.end());
    if (const auto r = day_repos.find(key); r != day_repos.end()) from.repos.assign(r->second.begin(), r->second.end());
    out.sources.emplace(key, std::move(from));
    out.days.emplace(key, std::move(d));
  }
  return out;
}

// Stored days go in first and emplace does not overwrite, so the second loop fills only the keys
// left free. A stored day that was passed over returns only if the recount has it.
DiaryStore merge_diary_days(const DiaryStore& stored, const DiaryRebuild& rebuilt, const std::string& cutoff) {
  DiaryStore out;
  for (const auto& [key, day] : stored.days) {
    const bool recent = key >= cutoff;
    if (recent && sources_present(key, stored.sources, rebuilt)) continue;  // the recount stands for it
    out.days.emplace(key, day);
    if (!recent) continue;
    if (const auto it = stored.sources.find(key); it != stored.sources.end()) out.sources.emplace(key, it->second);
  }
  for (const auto& [key, day] : rebuilt.days) {
    if (!out.days.emplace(key, day).second) continue;  // kept as stored
    // A recounted day before the cutoff is added when none was stored, but without sources: later
    // merges keep it as it stands and have no use for them.
    if (key < cutoff) continue;
    if (const auto it = rebuilt.sources.find(key); it != rebuilt.sources.end()) out.sources.emplace(key, it->second);
  }
  return out;
}

// For 100 points the root is about 2.24, so k is 2 and the level is 3, running from 80 to 180.
DiaryLevel diary_level(uint64_t xp) {
  // At most about 9.6e8 for any 64-bit total, so the conversion cannot overflow.
  const double root = std::sqrt(static_cast<double>(xp) / 20.0);
  // The upward correction below also stops at a pinned edge; without that, a total equal to the
  // 64-bit maximum would keep it climbing.
  uint64_t k = root > 0 ? static_cast<uint64_t>(root) : 0;
  // The double can miss by one near a level's edge; the edges are integers.
  while (k > 0 && twenty_squared(k) > xp) --k;
  while (twenty_squared(k + 1) <= xp && twenty_squared(k + 1) != std::numeric_limits<uint64_t>::max()) ++k;
  DiaryLevel l;
  l.level = k + 1 > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(k + 1);
  l.from = twenty_squared(k);
  l.to = twenty_squared(k + 1);
  return l;
}

bool is_active_day(const DayMap& days, LocalDate date) {
  const auto it = days.find(date_key(date));
  return it != days.end() && active(it->second);
}

DiaryView diary_view(const DayMap& days, LocalDate today) {
  DiaryView v;
  DiaryTotals& t = v.totals;
  std::set<std::string> folders;
  std::optional<LocalDate> prev;
  uint32_t run = 0;
  for (const auto& [key, d] : days) {
    // Takes the points as recorded, so a day whose transcripts are gone still counts in full.
    v.xp += d.xp;
    t.work_ms = sat_add(t.work_ms, d.work_ms);
    t.prompts = sat_add32(t.prompts, d.prompts);
    t.decisions = sat_add32(t.decisions, d.decisions);
    t.commits = sat_add32(t.commits, d.commits);
    t.questions = sat_add32(t.questions, d.questions);
    t.max_day_ms = std::max(t.max_day_ms, d.work_ms);
    t.max_day_prompts = std::max(t.max_day_prompts, d.prompts);
    for (const auto& [name, ms] : d.folders) folders.insert(name);
    if (!active(d)) continue;
    ++v.active_days;
    const std::optional<LocalDate> date = parse_date_key(key);
    if (!date) continue;
    // Inactive days were skipped above, so a gap shows as a `prev` that is not the day before.
    // Activity on the 1st, 2nd and 4th gives runs of 1, 2 and 1, and a best of 2.
    run = prev && add_days(*prev, 1) == *date ? run + 1 : 1;
    v.best_streak = std::max(v.best_streak, run);
    prev = date;
  }
  t.folders = folders.size() > kMaxU32 ? kMaxU32 : static_cast<uint32_t>(folders.size());
  v.level = diary_level(v.xp);
  v.today_active = is_active_day(days, today);
  // A today without activity does not end the streak yet: the count then starts from yesterday.
  for (LocalDate d = v.today_active ? today : add_days(today, -1); is_active_day(days, d); d = add_days(d, -1)) {
    ++v.streak;
  }
  if (!days.empty()) v.since = days.begin()->first;
  for (auto it = days.rbegin(); it != days.rend(); ++it) {
    if (active(it->second) || it->second.decisions != 0) v.days.push_back(it->second);
  }
  return v;
}

DiaryView build_diary(TimelineCache& cache, const std::vector<DecisionRow>& decisions, const std::string& data_dir) {
  const DiaryStore stored = load_diary_file(data_dir);
  // Taken once, before the recount that may run git, so the cutoff and the view agree even if
  // midnight passes in between.
  const LocalDate today = local_today();
  const DiaryRebuild rebuilt = rebuild_diary(cache, decisions);
  // Ninety dates with today among them: for 2024-03-31 the cutoff is 2024-01-02. The recount
  // starts 90 × 24 hours back, normally on the date before the cutoff, so that partly seen day
  // does not replace a stored one.
  const DiaryStore merged = merge_diary_days(stored, rebuilt, date_key(add_days(today, 1 - kWindowDays)));
  if (!days_equal(merged.days, stored.days) || merged.sources != stored.sources) {
    save_diary_store(data_dir, merged.days, merged.sources);
  }
  return diary_view(merged.days, today);
}

OJson diary_view_json(const DiaryView& v) {
  OJson days = OJson::array();
  for (const Day& d : v.days) days.push_back(write_day(d));
  const DiaryTotals& t = v.totals;
  OJson totals = OJson::object();
  totals["workMs"] = t.work_ms;
  totals["prompts"] = t.prompts;
  totals["decisions"] = t.decisions;
  totals["commits"] = t.commits;
  totals["questions"] = t.questions;
  totals["folders"] = t.folders;
  totals["maxDayMs"] = t.max_day_ms;
  totals["maxDayPrompts"] = t.max_day_prompts;
  OJson out = OJson::object();
  out["days"] = std::move(days);
  out["xp"] = v.xp;
  out["level"] = v.level.level;
  out["levelFrom"] = v.level.from;
  out["levelTo"] = v.level.to;
  out["streak"] = v.streak;
  out["bestStreak"] = v.best_streak;
  out["todayActive"] = v.today_active;
  out["activeDays"] = v.active_days;
  out["totals"] = std::move(totals);
  out["since"] = v.since;
  return out;
}

}  // namespace velmora
