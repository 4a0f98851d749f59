/*
 * Derives the repository list from recent and live sessions, then describes one repository in
 * detail. scan_board refreshes the timeline index, collects the sessions, maps their folders to
 * repositories, sums and sorts them, picks one path and takes its scan from the cache or from a
 * new run. Sessions are matched to that repository last, because their branch is read from the
 * scan. Shared lists are copied out under short locks, so no lock is held while folders are
 * searched or a repository is scanned.
 */
#include "board/board.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "timeline/cache.h"
#include "timeline/paths.h"
#include "util/clock.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// One session the board may attach, from the index or the live list.
struct SessionRef {
  // The id joins the two sources: it marks indexed sessions as live and keeps a live one from
  // being added twice.
  std::string sid;
  std::string folder;
  // Empty for a session known only from the live list.
  std::string recorded_branch;
  std::string title;
  bool live = false;
  // Last activity in ms; for a session known only from the live list, the time of the call.
  int64_t last = 0;
};

// One repository found for a session's folder.
struct RepoHit {
  std::string repo;    // the main repository's folder
  std::string folder;  // the repository folder find_repos gave: the main one or a linked worktree
  bool enclosing = false;
};

// The two fields needed from the live list, copied so that its lock can be released at once.
struct LiveSession {
  std::string id;
  std::string cwd;
};

// Indexed sessions inside the window come first, then live sessions not among them.
std::vector<SessionRef> recent_sessions(Core& core, TimelineState& timeline, int64_t now) {
  std::vector<LiveSession> live;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    live.reserve(core.sessions.list.size());
    for (const Adventurer& a : core.sessions.list) live.push_back({a.id, a.cwd});
  }
  std::set<std::string> live_ids;
  for (const LiveSession& s : live) live_ids.insert(s.id);

  std::vector<SessionRef> refs;
  const int64_t cutoff = now - kRecentWindowMs;
  {
    std::lock_guard<std::mutex> lock(timeline.mu);
    if (timeline.cache) {
      for (const auto& [path, f] : timeline.cache->files) {
        // A live session skipped here, for an old transcript or a missing folder, is not lost: its
        // id is absent from refs, so the last loop adds it from the live list.
        if (f.last < cutoff || f.cwd.empty()) continue;
        refs.push_back({f.sid, f.cwd, f.branch, f.title.empty() ? f.ai_title : f.title, live_ids.count(f.sid) > 0, f.last});
      }
    }
  }
  std::set<std::string> indexed;
  for (const SessionRef& r : refs) indexed.insert(r.sid);
  for (const LiveSession& s : live) {
    // With no transcript to date it, a running session counts as active now.
    if (indexed.count(s.id) == 0) refs.push_back({s.id, s.cwd, {}, {}, true, now});
  }
  return refs;
}

// Each repository found is reduced to its main repository, so sessions in several linked worktrees
// add up under one entry, while folder keeps the worktree for finding the branch.
std::vector<RepoHit> hits_of(const std::string& folder) {
  std::vector<RepoHit> hits;
  for (const RepoFound& found : find_repos(folder)) {
    hits.push_back({utf8_lossy(main_repo_of(found.path)), utf8_lossy(found.path), found.enclosing});
  }
  return hits;
}

bool board_order(const RepoSummary& a, const RepoSummary& b) {
  // live is a count: a repository with two live sessions precedes one with a single live session,
  // even if that one was active later.
  if (a.live != b.live) return a.live > b.live;
  if (a.last != b.last) return a.last > b.last;
  return a.name < b.name;
}

// The cached record for `path` when it is fresh.
std::optional<RepoBoard> fresh_scan(BoardState& state, const std::string& path) {
  std::lock_guard<std::mutex> lock(state.mu);
  const auto it = state.scans.find(path);
  if (it == state.scans.end()) return std::nullopt;
  // A clock that reads earlier than the stored instant counts as no time.
  const int64_t age = std::max<int64_t>(0, mono_ms() - it->second.scanned_mono_ms);
  // A scan aged 19,999 ms is still used; at 20,000 ms it is stale. The board is returned as a
  // copy, so the caller works on it without the lock.
  if (age >= kBoardFreshMs) return std::nullopt;
  return it->second.board;
}

// The branch a session works on: the current branch of its worktree for a
// live session, else what its transcript recorded.
std::string session_branch(const SessionRef& s, const RepoHit& hit, const RepoBoard& board) {
  std::string current;
  const std::string key = folder_key(hit.folder);
  for (const BranchInfo& b : board.branches) {
    if (b.worktree && folder_key(*b.worktree) == key) {
      current = b.name;
      break;
    }
  }
  // The recorded branch counts only when the repository encloses the session's folder. "HEAD" is
  // what git prints for a detached checkout and names no branch.
  const std::string recorded =
      hit.enclosing && !s.recorded_branch.empty() && s.recorded_branch != "HEAD" ? s.recorded_branch : std::string();
  // Each side falls back to the other; the result is empty when neither is known.
  if (s.live) return current.empty() ? recorded : current;
  return recorded.empty() ? current : recorded;
}

}  // namespace

BoardOverview scan_board(Core& core, TimelineState& timeline, BoardState& state, const std::optional<std::string>& root,
                         bool force, const ScanLimits& limits) {
  // Must come before the sessions are collected, since they are read from this index.
  update_timeline_cache(core, timeline);
  const int64_t now = now_ms();
  const std::vector<SessionRef> refs = recent_sessions(core, timeline, now);

  // Each distinct folder is looked at once per call.
  std::map<std::string, std::vector<RepoHit>> memo;
  std::map<std::string, RepoSummary> by_repo;
  // Runs parallel to refs: attached[i] holds the repositories in which session i counts.
  std::vector<std::vector<RepoHit>> attached(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const SessionRef& s = refs[i];
    auto it = memo.find(s.folder);
    if (it == memo.end()) it = memo.emplace(s.folder, hits_of(s.folder)).first;
    const std::vector<RepoHit>& hits = it->second;
    for (const RepoHit& hit : hits) {
      // Leaves an existing summary untouched, so counts grow across sessions. The entry is made
      // before the check below, so a repository can be listed with no session attached.
      RepoSummary& sum = by_repo.try_emplace(hit.repo, RepoSummary{hit.repo, last_component(hit.repo)}).first->second;
      // A folder holding several repositories lists them all, yet a session
      // there works in none of them.
      if (hits.size() != 1 && !hit.enclosing) continue;
      ++sum.recent;
      if (s.live) ++sum.live;
      sum.last = std::max(sum.last, s.last);
      attached[i].push_back(hit);
    }
  }

  BoardOverview out;
  for (auto& [repo, sum] : by_repo) out.repos.push_back(std::move(sum));
  // The map delivers repositories in path order, and the stable sort keeps that order among
  // equals.
  std::stable_sort(out.repos.begin(), out.repos.end(), board_order);
  if (out.repos.empty()) return out;

  // The first repository is the default, and it also stands in when the requested root is not in
  // the list.
  std::string path = out.repos.front().root;
  if (root) {
    const std::string wanted = folder_key(*root);
    for (const RepoSummary& r : out.repos) {
      if (folder_key(r.root) == wanted) {
        // Keeps the caller's spelling, which then serves as the cache key.
        path = *root;
        break;
      }
    }
  }

  std::optional<RepoBoard> board = force ? std::nullopt : fresh_scan(state, path);
  if (!board) {
    Result<RepoBoard> scanned = scan_repo(path, limits);
    if (!scanned.ok()) {
      // A failure is not cached, so the next call scans again. The repository list is still
      // returned, without board or sessions.
      out.error = scanned.error();
      return out;
    }
    {
      std::lock_guard<std::mutex> lock(state.mu);
      // Stamped after the scan ends, so a slow scan does not use up its own freshness. The cache
      // gets a copy, because the original is moved out below.
      state.scans.insert_or_assign(path, BoardScan{mono_ms(), *scanned});
    }
    board = std::move(scanned).value();
  }

  const std::string path_key_text = folder_key(path);
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const auto hit = std::find_if(attached[i].begin(), attached[i].end(),
                                  [&](const RepoHit& h) { return folder_key(h.repo) == path_key_text; });
    if (hit == attached[i].end()) continue;
    const SessionRef& s = refs[i];
    out.sessions.push_back({s.sid, session_branch(s, *hit, *board), s.live, s.title, s.last});
  }
  std::stable_sort(out.sessions.begin(), out.sessions.end(), [](const BoardSession& a, const BoardSession& b) {
    if (a.live != b.live) return a.live;
    return a.last > b.last;
  });
  // Moved last, since the loop above still reads the branches from it.
  out.board = std::move(board);
  return out;
}

OJson board_overview_json(const BoardOverview& overview) {
  OJson repos = OJson::array();
  for (const RepoSummary& r : overview.repos) {
    OJson o = OJson::object();
    o["root"] = r.root;
    o["name"] = r.name;
    o["live"] = r.live;
    o["recent"] = r.recent;
    o["last"] = r.last;
    repos.push_back(std::move(o));
  }
  OJson sessions = OJson::array();
  for (const BoardSession& s : overview.sessions) {
    OJson o = OJson::object();
    o["id"] = s.id;
    o["branch"] = s.branch;
    o["live"] = s.live;
    o["title"] = s.title;
    o["last"] = s.last;
    sessions.push_back(std::move(o));
  }
  OJson out = OJson::object();
  out["repos"] = std::move(repos);
  // null when there was nothing to scan or the scan failed; in the second case error holds the
  // text.
  out["board"] = overview.board ? repo_board_json(*overview.board) : OJson(nullptr);
  out["error"] = or_null(overview.error);
  out["sessions"] = std::move(sessions);
  return out;
}

}  // namespace velmora
