/*
 * Turns cached transcript entries, decision rows and git commits into one time-range view, and
 * turns that view into JSON. Session lanes come first, because a decision is kept when a session
 * lane with its id exists, and the sessions' working folders tell which repositories to read.
 * Lanes, waits and commits are gathered in a map by lane id, while events go into one flat list.
 * The summary is counted before that list is sorted and cut, so its totals cover the range even
 * when older events are dropped. Times are milliseconds and both ends of the range count as
 * inside.
 */
#include "timeline/timeline_view.h"

#include <algorithm>
#include <map>

#include "timeline/cache.h"
#include "timeline/git_history.h"
#include "timeline/paths.h"
#include "util/fs.h"
#include "util/saturating.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kMaxRepos = 30;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kWeekMs = 604'800'000;
// Months and quarters have fixed lengths of 30 and 90 days, not calendar ones.
constexpr int64_t kMonthMs = 2'592'000'000;
constexpr int64_t kQuarterMs = 7'776'000'000;

// The lane folder of a repository: its path's last component when that is a
// plain name, else the label of the session that brought it in.
std::string repo_folder(const std::string& path, const std::string& label) {
  // Trailing slashes go first, so "/srv/app//" gives "app". One character is kept, so "/" ends
  // with an empty last component and falls back to the label.
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t cut = p.rfind('/');
  const std::string_view last = cut == std::string_view::npos ? p : p.substr(cut + 1);
  if (last.empty() || last == "." || last == ".." || last == "/") return label;
  return std::string(last);
}

// Reads like "+12 −3 · author": lines added, lines removed, then the author.
std::string commit_note(const Commit& c) {
  return "+" + std::to_string(c.added) + " \u2212" + std::to_string(c.removed) + " \u00b7 " + c.author;
}

OJson spans_json(const std::vector<Span>& spans) {
  OJson a = OJson::array();
  for (const Span& s : spans) a.push_back(OJson::array({s.first, s.second}));
  return a;
}

}  // namespace

TimelineView build_timeline(TimelineCache& cache, int64_t from, int64_t to, const std::vector<DecisionRow>& decisions,
                            const std::set<std::string>& live) {
  TimelineView view;
  view.from = from;
  view.to = to;
  std::map<std::string, Lane> lanes;
  std::map<std::string, std::string> repo_labels;  // by path_key; value: label
  std::map<std::string, std::string> repo_paths;   // path_key -> path as first found
  // Remembers the outcome per working folder, including "no single repository", so sessions
  // sharing a folder trigger one search.
  std::map<std::string, std::optional<std::string>> memo;

  for (const auto& [path, f] : cache.files) {
    // Cheap overlap test on the entry's whole lifetime. It does not prove activity inside the
    // range, which the spans and events below decide.
    if (f.sid.empty() || f.last < from || f.first > to) continue;
    Lane lane;
    for (const auto& [a, b] : f.spans) {
      // Spans are clipped to the range: [50, 150] seen through [100, 200] becomes [100, 150]. The
      // active time summed later therefore excludes what lies outside.
      if (b >= from && a <= to) lane.spans.emplace_back(std::max(a, from), std::min(b, to));
    }
    std::vector<const Ev*> in_range;
    // Pointers into the cache entry avoid copying events that may be dropped. They stay valid
    // because nothing in this loop changes the entry's event list.
    for (const Ev& e : f.events) {
      if (e.ts >= from && e.ts <= to) in_range.push_back(&e);
    }
    // A session that began before the range and ended after it may have been idle throughout; it
    // gets no lane.
    if (lane.spans.empty() && in_range.empty()) continue;
    std::string title = !f.title.empty() ? f.title : f.ai_title;
    if (title.empty()) {
      // The first prompt of the whole transcript is used, even if it lies before the range, so the
      // title does not change with the range shown.
      for (const Ev& e : f.events) {
        if (e.k == "prompt") {
          title = clip_chars(e.text, 60);
          break;
        }
      }
    }
    lane.id = f.sid;
    lane.kind = "session";
    lane.folder = folder_name(f.cwd);
    lane.title = std::move(title);
    lane.cwd = f.cwd;
    lane.branch = f.branch;
    lane.account = f.account;
    lane.first = f.first;
    lane.last = f.last;
    lane.live = live.count(f.sid) > 0;
    lanes[f.sid] = std::move(lane);
    for (const Ev* e : in_range) view.events.push_back(TimelineEvent{e->ts, f.sid, e->k, e->text, {}, {}});
    if (!f.cwd.empty()) {
      auto it = memo.find(f.cwd);
      if (it == memo.end()) {
        const std::vector<RepoFound> found = find_repos(f.cwd);
        std::optional<std::string> repo;
        // With no repository or several under the folder, the session contributes none, as it
        // could not be tied to a single one.
        if (found.size() == 1) repo = main_repo_of(found[0].path);
        it = memo.emplace(f.cwd, std::move(repo)).first;
      }
      if (it->second) {
        const std::string key = path_key(*it->second);
        // The first session to reach a repository sets both its label and its path. The two maps
        // are filled together, so a key in repo_labels has its path in repo_paths.
        if (repo_labels.emplace(key, folder_name(f.cwd)).second) repo_paths.emplace(key, *it->second);
      }
    }
  }

  for (const DecisionRow& d : decisions) {
    const int64_t ts = clamp_u64(d.ts);
    const int64_t wait = clamp_u64(d.wait_ms);
    const int64_t began = sat_sub(ts, wait);
    // A decision made after the range still matters if its wait began inside it or before. With
    // range [0, 900], a decision at 1000 after waiting 300 began at 700: it adds the wait [700,
    // 900] but no event.
    if (ts < from || began > to) continue;
    const auto lane = lanes.find(d.sid);
    if (lane == lanes.end()) continue;
    if (wait > 0) lane->second.waits.emplace_back(std::max(from, began), std::min(ts, to));
    if (ts <= to) {
      // `sub` carries the result, which the summary below counts, and `note` joins the tool and
      // the unclipped wait with "|".
      view.events.push_back(TimelineEvent{ts, d.sid, "decision", d.key.empty() ? d.tool : clip_chars(d.key, 200),
                                          d.result, d.tool + "|" + std::to_string(d.wait_ms)});
    }
  }

  std::vector<std::pair<std::string, std::string>> repos;  // (path, label)
  for (const auto& [key, label] : repo_labels) repos.emplace_back(repo_paths[key], label);
  // Sorting before the cap makes the choice of repositories depend on their paths, not on which
  // session was met first.
  std::sort(repos.begin(), repos.end(), [](const auto& a, const auto& b) {
    if (path_less(a.first, b.first)) return true;
    if (path_less(b.first, a.first)) return false;
    return a.second < b.second;
  });
  if (repos.size() > kMaxRepos) repos.resize(kMaxRepos);
  std::vector<std::string> paths;
  for (const auto& r : repos) paths.push_back(r.first);
  scan_repos_parallel(cache, paths);
  for (const auto& [path, label] : repos) {
    const Result<std::vector<Commit>> commits = repo_commits(cache, path);
    if (!commits.ok()) {
      // One unreadable repository does not stop the others; if several fail, the last error is the
      // one kept.
      view.git_error = commits.error();
      continue;
    }
    // The prefix sets repository lanes apart from session lanes in the shared map, and commit
    // events refer to the lane by this same id.
    const std::string id = "git:" + utf8_lossy(path);
    bool any = false;
    for (const Commit& c : *commits) {
      if (c.ts < from || c.ts > to) continue;
      any = true;
      view.events.push_back(TimelineEvent{c.ts, id, "commit", c.subject, c.hash, commit_note(c)});
    }
    if (!any) continue;
    Lane lane;
    lane.id = id;
    lane.kind = "git";
    lane.folder = repo_folder(path, label);
    lane.title = "커밋";
    lane.cwd = utf8_lossy(path);
    lanes[id] = std::move(lane);
  }

  TimelineSummary& s = view.summary;
  std::map<std::string, int64_t> per_folder;
  for (const auto& [id, lane] : lanes) {
    if (lane.kind != "session") continue;
    ++s.sessions;
    int64_t active = 0;
    // Active time adds up across sessions, so two sessions busy for the same hour count as two
    // hours. A span whose end precedes its start counts as zero.
    for (const Span& sp : lane.spans) active = sat_add(active, std::max<int64_t>(sat_sub(sp.second, sp.first), 0));
    for (const Span& w : lane.waits) s.wait_ms = sat_add(s.wait_ms, std::max<int64_t>(sat_sub(w.second, w.first), 0));
    s.active_ms = sat_add(s.active_ms, active);
    per_folder[lane.folder] = sat_add(per_folder[lane.folder], active);
  }
  for (const auto& [folder, total] : per_folder) {
    if (total > 0) s.by_folder.emplace_back(folder, total);
  }
  // Equal totals keep the map's order, which is by folder name.
  std::stable_sort(s.by_folder.begin(), s.by_folder.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (const TimelineEvent& e : view.events) {
    if (e.k == "error") ++s.errors;
    else if (e.k == "prompt") ++s.prompts;
    else if (e.k == "question") ++s.questions;
    else if (e.k == "commit") ++s.commits;
    else if (e.k == "decision") {
      ++s.decisions;
      // "always" counts as allowed. Other results raise `decisions` alone, so allowed plus denied
      // can be less than the total.
      if (e.sub == "deny") ++s.denied;
      else if (e.sub == "allow" || e.sub == "always") ++s.allowed;
    }
  }

  // Must run before the cut below, so that the oldest events are the ones dropped. Events at the
  // same moment keep the order they were added in: transcript, decision, commit.
  std::stable_sort(view.events.begin(), view.events.end(),
                   [](const TimelineEvent& a, const TimelineEvent& b) { return a.ts > b.ts; });
  if (view.events.size() > kTimelineEventLimit) {
    view.events.resize(kTimelineEventLimit);
    view.more = true;
  }
  std::map<std::string, int64_t> activity;
  for (const auto& [id, lane] : lanes) {
    if (lane.kind != "session") continue;
    // Capped at the range's end, so work done after it does not move a folder up.
    const int64_t a = std::min(lane.last, to);
    auto [it, inserted] = activity.emplace(lane.folder, a);
    if (!inserted) it->second = std::max(it->second, a);
  }
  const auto activity_of = [&](const Lane& l) {
    const auto it = activity.find(l.folder);
    return it == activity.end() ? int64_t{0} : it->second;
  };
  // Empties the lanes in the map, so the summary and the folder activity have to be computed
  // before this.
  for (auto& [id, lane] : lanes) view.lanes.push_back(std::move(lane));
  // Folder activity comes first, then the name, which keeps lanes of one folder together even when
  // two folders tie. Within a folder, sessions precede the git lane and the latest session leads.
  std::stable_sort(view.lanes.begin(), view.lanes.end(), [&](const Lane& a, const Lane& b) {
    const int64_t aa = activity_of(a), ab = activity_of(b);
    if (aa != ab) return aa > ab;
    if (a.folder != b.folder) return a.folder < b.folder;
    if (a.kind != b.kind) return a.kind == "session";
    return a.last > b.last;
  });
  view.files = cache.files.size();
  return view;
}

OJson timeline_view_json(const TimelineView& v) {
  OJson lanes = OJson::array();
  for (const Lane& l : v.lanes) {
    OJson o = OJson::object();
    o["id"] = l.id;
    o["kind"] = l.kind;
    o["folder"] = l.folder;
    o["title"] = l.title;
    o["cwd"] = l.cwd;
    o["branch"] = l.branch;
    o["account"] = l.account;
    o["first"] = l.first;
    o["last"] = l.last;
    o["spans"] = spans_json(l.spans);
    o["waits"] = spans_json(l.waits);
    o["live"] = l.live;
    lanes.push_back(std::move(o));
  }
  OJson events = OJson::array();
  for (const TimelineEvent& e : v.events) {
    OJson o = OJson::object();
    o["ts"] = e.ts;
    o["lane"] = e.lane;
    o["k"] = e.k;
    o["text"] = e.text;
    // Transcript events leave both fields unset; decisions and commits fill them.
    o["sub"] = or_null(e.sub);
    o["note"] = or_null(e.note);
    events.push_back(std::move(o));
  }
  const TimelineSummary& s = v.summary;
  OJson by_folder = OJson::array();
  // Pairs in an array carry the largest-first order along.
  for (const auto& [folder, ms] : s.by_folder) by_folder.push_back(OJson::array({folder, ms}));
  OJson summary = OJson::object();
  summary["sessions"] = s.sessions;
  summary["prompts"] = s.prompts;
  summary["questions"] = s.questions;
  summary["errors"] = s.errors;
  summary["commits"] = s.commits;
  summary["decisions"] = s.decisions;
  summary["allowed"] = s.allowed;
  summary["denied"] = s.denied;
  summary["waitMs"] = s.wait_ms;
  summary["activeMs"] = s.active_ms;
  summary["byFolder"] = std::move(by_folder);
  OJson out = OJson::object();
  out["from"] = v.from;
  out["to"] = v.to;
  out["lanes"] = std::move(lanes);
  out["events"] = std::move(events);
  out["more"] = v.more;
  out["summary"] = std::move(summary);
  out["files"] = v.files;
  out["scanMs"] = v.scan_ms;
  out["gitError"] = or_null(v.git_error);
  return out;
}

std::pair<int64_t, int64_t> timeline_range(const std::string& range, int64_t shift, int64_t now, int64_t midnight) {
  // A negative shift counts as zero, so a range cannot be moved into the future.
  const int64_t w = shift > 0 ? shift : 0;
  const auto back = [&](int64_t base, int64_t steps, int64_t len) { return sat_sub(base, sat_mul(steps, len)); };
  // With shift 1 this runs from two weeks before now to one week before now.
  if (range == "week") return {back(now, sat_add(w, 1), kWeekMs), back(now, w, kWeekMs)};
  if (range == "month") return {back(now, sat_add(w, 1), kMonthMs), back(now, w, kMonthMs)};
  // The shift is ignored here: the quarter is the 90 days up to now.
  if (range == "quarter") return {sat_sub(now, kQuarterMs), now};
  // Ends one millisecond before midnight, so the first instant of the following day stays out.
  if (range == "yesterday") return {back(midnight, sat_add(w, 1), kDayMs), sat_sub(back(midnight, w, kDayMs), 1)};
  // Today is still running and ends at now; a day further back is a full 86,400,000 ms, both ends
  // included.
  if (w == 0) return {midnight, now};
  const int64_t from = back(midnight, w, kDayMs);
  return {from, sat_add(from, kDayMs - 1)};
}

}  // namespace velmora
