/*
 * Gathers one repository's state from two sources that run side by side and meet at the end.
 * scan_repo checks the folder with git, starts the gh threads, and meanwhile lists worktrees and
 * branches, drops most older rows and measures the kept ones. read_github then collects the gh
 * answers and attach_pull_requests matches them to rows by branch name, so it must come after the
 * rows are complete. Only the repository check and the branch listing can fail a scan; other
 * failed calls leave fields unset or a note.
 */
#include "board/repo_scan.h"

#include <pthread.h>

#include <array>
#include <future>
#include <map>
#include <thread>
#include <utility>

#include "proc/git_runner.h"
#include "util/clock.h"
#include "util/text_lines.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::array<const char*, 4> kDefaultBranchCandidates = {"main", "master", "trunk", "develop"};
constexpr std::size_t kMaxRowsByAge = 14;
constexpr std::size_t kSubjectChars = 160;
// Must stay the byte that %1f yields in kBranchFormat, since the listing is split on it. The
// subject comes last there because only four splits are made, so a separator inside a subject
// stays part of it.
constexpr char kFieldSep = '\x1f';
constexpr char kBranchFormat[] =
    "--format=%(refname)%1f%(upstream:short)%1f%(upstream:track,nobracket)%1f%(committerdate:unix)%1f%(subject)";

std::string_view trim_ascii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view strip_prefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

// A ref of a local branch, as git gets every branch name from here: the full
// ref after --end-of-options, so no name can pass for an option or a
// revision expression.
std::string head_ref(std::string_view name) { return "refs/heads/" + std::string(name); }

bool branch_exists_in(RepoGit& git, const std::string& name) {
  return git.run({"rev-parse", "--verify", "--quiet", "--end-of-options", head_ref(name)}).ok();
}

// An origin/HEAD of "origin/main" gives "main" without a check that a local branch of that name
// exists; if none does, the later comparison fails and ahead and behind stay unset. Otherwise the
// first existing candidate wins, and with none the result is empty and no row is the default.
std::string default_branch_from_git(RepoGit& git) {
  if (const Result<std::string> head = git.run({"symbolic-ref", "--short", "refs/remotes/origin/HEAD"}); head.ok()) {
    std::string_view name = trim_unicode(*head);
    while (name.starts_with("origin/")) name.remove_prefix(7);
    if (!name.empty()) return std::string(name);
  }
  for (const char* candidate : kDefaultBranchCandidates) {
    if (branch_exists_in(git, candidate)) return candidate;
  }
  return {};
}

std::optional<int64_t> read_signed(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool negative = false;
  if (s.front() == '-' || s.front() == '+') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying, so v cannot overflow: at 922337203685477580 a 7 still fits and an
    // 8 is refused. The magnitude stays within INT64_MAX and can be negated.
    if (v > (INT64_MAX - (c - '0')) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// The "ahead N" of a track field such as "ahead 3, behind 2"; 0 without one.
uint32_t track_ahead(std::string_view track) {
  while (!track.empty()) {
    const std::size_t comma = track.find(',');
    const std::string_view piece = trim_ascii(track.substr(0, comma));
    if (piece.starts_with("ahead ")) {
      // An unreadable number does not end the search. A field of just "behind 2" or "gone" has no
      // matching piece and gives 0.
      if (const std::optional<uint32_t> n = read_count(piece.substr(6))) return *n;
    }
    if (comma == std::string_view::npos) break;
    track.remove_prefix(comma + 1);
  }
  return 0;
}

// The three gh calls, each on a thread of its own with its own copy of the
// folder, each handing back exactly one result. A thread that cannot start or
// ends abnormally answers kGhThreadError.
class GhCalls {
 public:
  GhCalls(const std::string& folder, uint64_t limit_secs) {
    for (std::size_t i = 0; i < kCalls.size(); ++i) start(i, folder, limit_secs);
  }
  GhCalls(const GhCalls&) = delete;
  GhCalls& operator=(const GhCalls&) = delete;
  // Waiting ends with the call's own limit; ending without waiting leaves the
  // threads to finish on their own, their results dropped.
  ~GhCalls() {
    // Destroying a joinable std::thread ends the process, so each is detached first. The thread's
    // lambda owns copies of what it uses and may outlive this object.
    for (std::thread& t : threads_) {
      if (t.joinable()) t.detach();
    }
  }

  Result<std::string> wait(GhCall call) {
    const std::size_t i = static_cast<std::size_t>(call);
    // get() empties the future, so each call can be waited for once; a second wait would answer
    // kGhThreadError, as does a call whose thread never started.
    Result<std::string> r = results_[i].valid() ? results_[i].get() : Result<std::string>::Err(kGhThreadError);
    if (threads_[i].joinable()) threads_[i].join();
    return r;
  }

 private:
  // Must list the calls in the order of GhCall's values, because wait() uses the enum value as the
  // index that start() filled.
  static constexpr std::array<GhCall, 3> kCalls = {GhCall::kRepoView, GhCall::kPrList, GhCall::kRunList};

  void start(std::size_t i, const std::string& folder, uint64_t limit_secs) {
    std::promise<Result<std::string>> promise;
    results_[i] = promise.get_future();
    try {
      threads_[i] = std::thread(
          [call = kCalls[i], folder, limit_secs](std::promise<Result<std::string>> p) {
            pthread_setname_np(pthread_self(), "velmora-gh");
            try {
              p.set_value(run_gh(call, folder, limit_secs));
            } catch (...) {
              // An exception leaving a thread function would end the process; turned into a
              // result, it still reaches wait().
              p.set_value(Result<std::string>::Err(kGhThreadError));
            }
          },
          std::move(promise));
    } catch (const std::system_error&) {
      results_[i] = std::future<Result<std::string>>();
    }
  }

  std::array<std::thread, 3> threads_;
  std::array<std::future<Result<std::string>>, 3> results_;
};

// Fills the rows' pull request and CI from gh's answers.
void attach_pull_requests(RepoBoard& board, const std::map<std::string, CiSummary>& run_ci) {
  for (BranchInfo& row : board.branches) {
    const PullRequest* chosen = nullptr;
    for (const PullRequest& pr : board.prs) {
      // A fork's branch of the same name is another branch altogether.
      if (pr.branch != row.name || pr.cross_repository) continue;
      if (chosen == nullptr) {
        chosen = &pr;
        continue;
      }
      // An open request beats one that is not, whatever their times: one closed and updated at 900
      // loses to one open and updated at 100. Within the same kind the later update wins, and on
      // equal times the one further down the list.
      const bool open = pr.state == "OPEN", chosen_open = chosen->state == "OPEN";
      if (open != chosen_open) {
        if (open) chosen = &pr;
      } else if (pr.updated >= chosen->updated) {
        chosen = &pr;
      }
    }
    if (chosen) row.pr = chosen->number;
    // Only an open request's checks count. Otherwise, or when it has none, the branch's own runs
    // are used, though row.pr still names the request.
    if (chosen && chosen->state == "OPEN" && chosen->ci.state != "none") {
      row.ci = chosen->ci;
    } else if (const auto it = run_ci.find(row.name); it != run_ci.end()) {
      row.ci = it->second;
    }
  }
}

void read_github(RepoBoard& board, GhCalls& gh) {
  const Result<std::string> view = gh.wait(GhCall::kRepoView);
  if (!view.ok()) {
    // The view's error speaks for all three calls. The other two are still waited for, which joins
    // their threads, and their answers are dropped.
    board.gh_note = gh_error_text(view.error());
    (void)gh.wait(GhCall::kPrList);
    (void)gh.wait(GhCall::kRunList);
    return;
  }
  const Json repo = parse_json_or_discarded(*view);
  if (const std::string* name = text_ptr_at(repo, "nameWithOwner")) board.github = *name;
  if (const std::string* url = text_ptr_at(repo, "url"); url && url->starts_with("https://")) board.github_url = *url;
  // Git's own finding takes priority; gh's is used only when git named no branch.
  if (board.default_branch.empty() && repo.is_object()) {
    if (const auto ref = repo.find("defaultBranchRef"); ref != repo.end()) {
      if (const std::string* name = text_ptr_at(*ref, "name")) board.default_branch = *name;
    }
  }
  const Result<std::string> prs = gh.wait(GhCall::kPrList);
  if (prs.ok()) {
    board.prs = parse_pull_requests(*prs);
  } else {
    board.gh_note = gh_error_text(prs.error());
  }
  const Result<std::string> runs = gh.wait(GhCall::kRunList);
  // Done even when the pull-request list failed, so rows can still get CI from the runs. A failed
  // run list leaves no note.
  attach_pull_requests(board, runs.ok() ? parse_ci_runs(*runs) : std::map<std::string, CiSummary>{});
}

}  // namespace

std::vector<WorktreeEntry> parse_worktrees(std::string_view porcelain) {
  std::vector<WorktreeEntry> out;
  std::optional<std::string> folder, branch;
  std::vector<std::string_view> lines = split_lines(porcelain);
  lines.emplace_back();  // the end of the output closes the last record
  for (const std::string_view line : lines) {
    if (line.starts_with("worktree ")) {
      folder = std::string(line.substr(9));
    } else if (line.starts_with("branch ")) {
      branch = std::string(strip_prefix(line.substr(7), "refs/heads/"));
    } else if (line.empty()) {
      if (folder) out.push_back({std::move(*folder), std::move(branch)});
      // A moved-from optional still holds a value, so without the resets a second blank line, such
      // as the one added above after a listing that already ends in one, would add another entry.
      folder.reset();
      branch.reset();
    }
  }
  return out;
}

std::optional<uint32_t> read_count(std::string_view text) {
  std::string_view s = trim_unicode(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    // v is at most UINT32_MAX before this step, so the 64-bit product cannot overflow;
    // "4294967296" is refused at its last digit.
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// Works on the text alone: "/a/b/./" shrinks to "/a/b/.", then "/a/b/", then "/a/b", and gives
// "b". "/" and "." give an empty name.
std::string last_component(std::string_view path) {
  while (true) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return {};
      continue;
    }
    break;
  }
  const std::size_t cut = path.rfind('/');
  const std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (last.empty() || last == "..") return {};
  return std::string(last);
}

bool branch_exists(const std::string& folder, const std::string& name) {
  RepoGit git(folder);
  return branch_exists_in(git, name);
}

Result<RepoBoard> scan_repo(const std::string& folder, const ScanLimits& limits) {
  RepoGit git(folder);
  if (!git.run({"rev-parse", "--show-toplevel"}).ok()) return Result<RepoBoard>::Err(kBoardNotARepository);

  RepoBoard board;
  board.root = utf8_lossy(folder);
  board.name = utf8_lossy(last_component(folder));
  board.fetched = now_ms();
  // Started after the repository check, so a wrong folder costs no threads, and before the git
  // reads, so both run at once.
  GhCalls gh(folder, limits.gh_secs);

  const std::string default_branch = default_branch_from_git(git);
  board.default_branch = default_branch;
  const Result<std::string> listed = git.run({"worktree", "list", "--porcelain"});
  const std::vector<WorktreeEntry> worktrees = parse_worktrees(listed.ok() ? *listed : std::string());

  const Result<std::string> refs = git.run({"for-each-ref", "--sort=-committerdate", "--count=60", kBranchFormat, "refs/heads"});
  if (!refs.ok()) return refs.failure();  // gh's threads finish on their own

  for (const std::string_view line : split_lines(*refs)) {
    std::array<std::string_view, 5> f;
    std::string_view rest = line;
    std::size_t n = 0;
    for (; n < 4; ++n) {
      const std::size_t sep = rest.find(kFieldSep);
      if (sep == std::string_view::npos) break;
      f[n] = rest.substr(0, sep);
      rest.remove_prefix(sep + 1);
    }
    if (n < 4) continue;
    f[4] = rest;
    // The full ref, so a tag of the same name cannot turn the short name
    // into "heads/<name>".
    if (!f[0].starts_with("refs/heads/")) continue;
    BranchInfo b;
    b.name = utf8_lossy(f[0].substr(11));
    for (const WorktreeEntry& w : worktrees) {
      if (w.branch && *w.branch == b.name) {
        b.worktree = utf8_lossy(w.folder);
        break;
      }
    }
    b.is_default = !default_branch.empty() && b.name == default_branch;
    // The newest rows always; an older branch only as a worktree's current
    // branch or the default branch.
    if (board.branches.size() >= kMaxRowsByAge && !b.worktree && !b.is_default) continue;
    b.gone = f[2].find("gone") != std::string_view::npos;
    if (!f[1].empty()) b.upstream = utf8_lossy(f[1]);
    // A branch level with its upstream has an empty track field, which gives 0, not unset. A gone
    // upstream leaves unpushed unset, here and in the second pass below.
    if (b.upstream && !b.gone) b.unpushed = track_ahead(f[2]);
    // The bounds keep the multiplication by 1000 within int64_t; a date outside them, or an
    // unreadable one, leaves last_ts at 0.
    if (const std::optional<int64_t> secs = read_signed(f[3]); secs && *secs > INT64_MIN / 1000 && *secs < INT64_MAX / 1000) {
      b.last_ts = *secs * 1000;
    }
    b.subject = std::string(utf8_prefix(utf8_lossy(f[4]), kSubjectChars));
    board.branches.push_back(std::move(b));
  }

  std::map<std::string, RepoGit> worktree_git;
  for (BranchInfo& b : board.branches) {
    const std::string ref = head_ref(b.name);
    if (!default_branch.empty() && !b.is_default) {
      if (const Result<std::string> lr =
              git.run({"rev-list", "--left-right", "--count", "--end-of-options", head_ref(default_branch) + "..." + ref});
          lr.ok()) {
        const std::string_view counts = trim_unicode(*lr);
        const std::size_t gap = counts.find_first_of(" \t");
        if (gap != std::string_view::npos) {
          // The left count is commits only on the default branch, the right one commits only on
          // this branch: "2", a tab and "5" give behind 2 and ahead 5.
          b.behind = read_count(counts.substr(0, gap));
          b.ahead = read_count(counts.substr(gap));
        } else {
          b.behind = read_count(counts);
        }
      }
    }
    if (!b.upstream && !b.gone) {
      // The first --not excludes whatever a remote-tracking ref reaches; the second switches back,
      // so that the branch itself is included. What is counted is on no remote.
      if (const Result<std::string> n = git.run({"rev-list", "--count", "--not", "--remotes", "--not", "--end-of-options", ref});
          n.ok()) {
        b.unpushed = read_count(*n);
      }
    }
    if (b.worktree) {
      // Status depends on the working folder, so another worktree needs its own RepoGit. The map
      // keeps one per folder, and its references stay valid as it grows.
      RepoGit& wt = *b.worktree == folder ? git : worktree_git.try_emplace(*b.worktree, *b.worktree).first->second;
      if (const Result<std::string> st = wt.run({"status", "--porcelain"}); st.ok()) {
        uint32_t changed = 0;
        for (const std::string_view line : split_lines(*st)) changed += trim_unicode(line).empty() ? 0 : 1;
        // Set even when 0, which tells "no changes" from a failed status, where dirty stays unset.
        b.dirty = changed;
      }
    }
  }

  read_github(board, gh);
  return Result<RepoBoard>::Ok(std::move(board));
}

OJson branch_info_json(const BranchInfo& b) {
  OJson o = OJson::object();
  o["name"] = b.name;
  o["worktree"] = or_null(b.worktree);
  o["isDefault"] = b.is_default;
  o["dirty"] = or_null(b.dirty);
  o["ahead"] = or_null(b.ahead);
  o["behind"] = or_null(b.behind);
  o["unpushed"] = or_null(b.unpushed);
  o["upstream"] = or_null(b.upstream);
  o["gone"] = b.gone;
  o["lastTs"] = b.last_ts;
  o["subject"] = b.subject;
  o["pr"] = or_null(b.pr);
  // An unset ci is written as null, not as a summary whose state is "none".
  o["ci"] = b.ci ? ci_summary_json(*b.ci) : OJson(nullptr);
  return o;
}

OJson repo_board_json(const RepoBoard& board) {
  OJson o = OJson::object();
  o["root"] = board.root;
  o["name"] = board.name;
  o["defaultBranch"] = board.default_branch;
  o["github"] = or_null(board.github);
  o["githubUrl"] = or_null(board.github_url);
  o["ghNote"] = or_null(board.gh_note);
  OJson branches = OJson::array();
  for (const BranchInfo& b : board.branches) branches.push_back(branch_info_json(b));
  o["branches"] = std::move(branches);
  OJson prs = OJson::array();
  for (const PullRequest& pr : board.prs) prs.push_back(pull_request_json(pr));
  o["prs"] = std::move(prs);
  o["fetched"] = board.fetched;
  return o;
}

}  // namespace velmora
