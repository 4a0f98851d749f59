// One repository in detail with real git: default branch, the branch rows and
// their cap, worktrees, upstreams, and gh's pull requests and CI merged in
// from the stand-in.
#include "board/repo_scan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "board/board_fixture.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

const BranchInfo* row(const RepoBoard& b, const std::string& name) {
  for (const BranchInfo& r : b.branches) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Keeps the board's order. A failure message prints it, so that a missing row shows which rows
// were there instead.
std::vector<std::string> names(const RepoBoard& b) {
  std::vector<std::string> out;
  for (const BranchInfo& r : b.branches) out.push_back(r.name);
  return out;
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value. After a
// failed scan the test therefore goes on with an empty board, on which row finds nothing.
RepoBoard scan_ok(const std::string& folder, const ScanLimits& limits = {}) {
  Result<RepoBoard> r = scan_repo(folder, limits);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : RepoBoard{};
}

using RepoScan = BoardRepos;

TEST_F(RepoScan, AFolderOutsideAnyRepositoryStartsNoGh) {
  // git also searches the parents of a folder, so the test rests on no repository being found
  // above the temporary folder.
  fs::create_directories(tmp_.sub("plain"));
  const Result<RepoBoard> r = scan_repo(tmp_.sub("plain"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "git 저장소가 아니에요");
  // The refusal has to come before gh is started; an empty call log shows that such a folder costs
  // no gh process.
  EXPECT_TRUE(gh_.calls().empty());
  // A ".git" that no longer belongs to a repository is no repository either.
  write_text(tmp_.sub("stale/.git"), "gitdir: " + tmp_.sub("gone/.git/worktrees/stale") + "\n");
  EXPECT_EQ(scan_repo(tmp_.sub("stale")).error(), "git 저장소가 아니에요");
}

TEST_F(RepoScan, DefaultBranchFromOriginHeadOrTheFirstCandidate) {
  GitRepo origin(git_, tmp_.sub("origin"));
  origin.commit("a.txt", "a\n", "first", days_ago(3));
  // Cloning records origin/HEAD, which is the first source for the default branch. The local
  // repository further down has no remote and so exercises the candidate names.
  GitRepo c = clone(origin, tmp_.sub("clone"));
  RepoBoard b = scan_ok(c.dir());
  EXPECT_EQ(b.default_branch, "main");
  ASSERT_NE(row(b, "main"), nullptr);
  EXPECT_TRUE(row(b, "main")->is_default);
  // Ahead and behind are measured against the default branch, so its own row has nothing to be
  // compared with and holds nullopt. That differs from 0, which develop gets below for standing on
  // the same commit as master.
  EXPECT_EQ(row(b, "main")->ahead, std::nullopt) << "the default branch's own row";
  EXPECT_EQ(row(b, "main")->behind, std::nullopt);
  EXPECT_EQ(b.root, c.dir());
  EXPECT_EQ(b.name, "clone");
  EXPECT_EQ(b.github, "mina/shop");
  EXPECT_EQ(b.github_url, "https://github.com/mina/shop");
  EXPECT_EQ(b.gh_note, std::nullopt);

  // No origin/HEAD: "master" before "develop", "main" being absent.
  GitRepo local(git_, tmp_.sub("local"));
  local.commit("a.txt", "a\n", "first", days_ago(3));
  local.git({"branch", "-m", "develop"});
  // Created from develop's commit, so the two branches are level and develop counts 0 ahead and 0
  // behind.
  local.git({"branch", "master"});
  b = scan_ok(local.dir());
  EXPECT_EQ(b.default_branch, "master");
  EXPECT_TRUE(row(b, "master")->is_default);
  EXPECT_EQ(row(b, "develop")->ahead, 0u);
  EXPECT_EQ(row(b, "develop")->behind, 0u);
}

TEST_F(RepoScan, ADefaultBranchOnlyGitHubKnowsMarksNoRow) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "a\n", "first", days_ago(3));
  // The rename leaves none of the candidate names, and without a remote there is no origin/HEAD
  // either. The default can then come only from gh's reply.
  r.git({"branch", "-m", "work"});
  gh_.answer("repo-view", R"({"nameWithOwner":"o/r","url":"http://plain","defaultBranchRef":{"name":"stable"}})");
  const RepoBoard b = scan_ok(r.dir());
  EXPECT_EQ(b.default_branch, "stable");
  EXPECT_EQ(b.github, "o/r");
  EXPECT_EQ(b.github_url, std::nullopt) << "only https addresses are kept";
  ASSERT_EQ(b.branches.size(), 1u);
  EXPECT_FALSE(b.branches[0].is_default);
  // No local branch is called "stable", so there is nothing to count against: the counts are
  // unknown, not 0.
  EXPECT_EQ(b.branches[0].ahead, std::nullopt);
  EXPECT_EQ(b.branches[0].behind, std::nullopt);
}

TEST_F(RepoScan, TwentyBranchesGiveTheNewestFourteenAndTheOldDefaultAndWorktreeBranches) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "0\n", "base", days_ago(30));
  // "main" stays at the oldest commit; b01 is the oldest branch, b20 the newest.
  for (int i = 1; i <= 20; ++i) {
    const std::string name = std::string("b") + (i < 10 ? "0" : "") + std::to_string(i);
    // Starting from main instead of the previous branch keeps each one exactly one commit ahead
    // and none behind.
    r.git({"checkout", "-q", "-b", name, "main"});
    // Gives b01 a date 19 days back and b20 today's, so no two branches tie and the order by date
    // is the order of the numbers.
    r.commit("a.txt", name + "\n", "work on " + name, days_ago(20 - i));
  }
  // Leaves main checked out in the main folder, so that b20 can show what a row without a worktree
  // looks like.
  r.git({"checkout", "-q", "main"});
  RepoBoard b = scan_ok(r.dir());
  // Fourteen rows run from b20 at index 0 to b07 at index 13. main, the oldest of the 21, would
  // fall outside that cap but stays as the default and checked-out branch, which makes 15.
  ASSERT_EQ(b.branches.size(), 15u);
  EXPECT_EQ(b.branches.front().name, "b20") << "newest first";
  EXPECT_EQ(b.branches[13].name, "b07");
  EXPECT_EQ(b.branches.back().name, "main");
  EXPECT_EQ(b.branches.front().subject, "work on b20");
  // git keeps commit dates in whole seconds and the board in milliseconds, hence the factor. The
  // check also needs days_ago(0) to give the same value here as it did for the commit.
  EXPECT_EQ(b.branches.front().last_ts, days_ago(0) * 1000);
  EXPECT_EQ(b.branches.front().ahead, 1u);
  EXPECT_EQ(b.branches.front().behind, 0u);
  EXPECT_EQ(row(b, "main")->worktree, r.dir());
  EXPECT_EQ(row(b, "main")->dirty, 0u) << "a clean worktree";
  EXPECT_EQ(row(b, "b20")->dirty, std::nullopt) << "no worktree, no count";

  // b03, beyond the fourteenth, checked out in a second worktree with two
  // changes: it keeps its row there.
  const std::string wt = tmp_.sub("wt-b03");
  // git refuses to check out a branch that another worktree already holds; b03 is free because the
  // main folder is on main.
  r.git({"worktree", "add", "-q", wt, "b03"});
  write_text(wt + "/a.txt", "changed\n");
  write_text(wt + "/new.txt", "untracked\n");
  // A detached worktree matches no row.
  r.git({"worktree", "add", "-q", "--detach", tmp_.sub("wt-detached"), "b05"});
  b = scan_ok(r.dir());
  // The 15 rows from before plus b03. The commit of b05 is checked out as well, but a detached
  // HEAD names no branch and so keeps no row.
  EXPECT_EQ(b.branches.size(), 16u);
  ASSERT_NE(row(b, "b03"), nullptr);
  EXPECT_EQ(row(b, "b03")->worktree, wt);
  // One changed tracked file and one untracked file: both kinds count.
  EXPECT_EQ(row(b, "b03")->dirty, 2u);
  EXPECT_EQ(row(b, "b05"), nullptr);
  for (const BranchInfo& x : b.branches) EXPECT_NE(x.worktree, tmp_.sub("wt-detached")) << x.name;
}

TEST_F(RepoScan, UpstreamsAheadBehindInStepGoneAndNone) {
  GitRepo origin(git_, tmp_.sub("origin"));
  // main gets m1, m2 and m3, so main~2 below is m1 and a branch started there lacks two commits.
  for (int i = 1; i <= 3; ++i) origin.commit("a.txt", std::to_string(i) + "\n", "m" + std::to_string(i), days_ago(10, i));
  GitRepo c = clone(origin, tmp_.sub("clone"));
  // Three own commits on main~2, tracking origin/main: ahead 3, behind 2.
  c.git({"checkout", "-q", "-b", "diverged", "main~2"});
  for (int i = 1; i <= 3; ++i) c.commit("d.txt", std::to_string(i) + "\n", "d" + std::to_string(i), days_ago(5, i));
  // origin/main and the local main are the same commit here, so unpushed, counted against the
  // upstream, and ahead, counted against the default branch, both come to 3.
  c.git({"branch", "--set-upstream-to=origin/main"});
  // Starting from a remote-tracking branch makes git set it as the upstream by default, so no
  // separate call is needed.
  c.git({"checkout", "-q", "-b", "insync", "origin/main"});
  // Pushed, tracked, then deleted on the remote.
  c.git({"checkout", "-q", "-b", "doomed", "main"});
  c.commit("x.txt", "x\n", "doomed", days_ago(4));
  c.git({"push", "-q", "-u", "origin", "doomed"});
  origin.git({"branch", "-D", "doomed"});
  // Deleting the branch in origin leaves the clone's own origin/doomed in place. Pruning removes
  // it while the upstream setting stays, and that combination is what "gone" means.
  c.git({"fetch", "-q", "--prune"});
  // Never pushed: two commits on top of main.
  c.git({"checkout", "-q", "-b", "local", "main"});
  c.commit("l.txt", "1\n", "l1", days_ago(3, 1));
  c.commit("l.txt", "2\n", "l2", days_ago(3, 2));
  c.git({"checkout", "-q", "main"});

  const RepoBoard b = scan_ok(c.dir());
  const BranchInfo* d = row(b, "diverged");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->upstream, "origin/main");
  EXPECT_FALSE(d->gone);
  EXPECT_EQ(d->unpushed, 3u);
  EXPECT_EQ(d->ahead, 3u);
  EXPECT_EQ(d->behind, 2u);
  EXPECT_EQ(row(b, "insync")->unpushed, 0u) << "in step: an empty track field";
  EXPECT_EQ(row(b, "insync")->upstream, "origin/main");
  const BranchInfo* g = row(b, "doomed");
  EXPECT_EQ(g->upstream, "origin/doomed");
  EXPECT_TRUE(g->gone);
  // Unknown, not 0: the commit on doomed is on no remote any more, and a 0 would claim that it was
  // pushed.
  EXPECT_EQ(g->unpushed, std::nullopt);
  const BranchInfo* l = row(b, "local");
  EXPECT_EQ(l->upstream, std::nullopt);
  // l1 and l2 count, while m1 to m3 below them do not, because origin/main holds those.
  EXPECT_EQ(l->unpushed, 2u) << "commits no remote-tracking branch holds";
  EXPECT_EQ(l->ahead, 2u);
  EXPECT_EQ(row(b, "main")->unpushed, 0u);
  // The text has to follow the spelling of the scan's command: a run count of 0 is also what a
  // text that matches nothing would give.
  EXPECT_EQ(git_.runs("rev-list --count --not --remotes --not --end-of-options refs/heads/doomed"), 0)
      << "no count runs for a gone upstream";
}

TEST_F(RepoScan, ABranchNamedLikeATagReachesGitAsItsRef) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "a\n", "base", days_ago(5));
  r.git({"checkout", "-q", "-b", "release"});
  r.commit("a.txt", "b\n", "on release", days_ago(4));
  // A tag of the same name: the short name would read "heads/release".
  r.git({"tag", "release", "main"});
  r.git({"checkout", "-q", "main"});
  const RepoBoard b = scan_ok(r.dir());
  ASSERT_NE(row(b, "release"), nullptr) << testing::PrintToString(names(b));
  // git resolves a bare "release" to the tag before the branch. The tag sits on main's commit and
  // would give 0 ahead, while refs/heads/release is one commit further.
  EXPECT_EQ(row(b, "release")->ahead, 1u);
  EXPECT_EQ(row(b, "release")->behind, 0u);
  EXPECT_EQ(row(b, "release")->unpushed, 2u) << "no remote holds either commit";
  // Three dots select the commits found on just one of the two sides, so a single run can give
  // behind and ahead together. --end-of-options keeps git from reading the argument after it as an
  // option.
  EXPECT_GT(git_.runs("--end-of-options refs/heads/main...refs/heads/release"), 0);
}

TEST_F(RepoScan, ARepositoryWithoutCommitsStillShowsItsPullRequests) {
  GitRepo r(git_, tmp_.sub("empty"));
  gh_.answer("pr-list", R"([{"number":1,"state":"OPEN","headRefName":"main"}])");
  const RepoBoard b = scan_ok(r.dir());
  // Before the first commit HEAD names a branch that has no ref yet, so there is no row to show.
  // That counts as a successful scan, not as an error.
  EXPECT_TRUE(b.branches.empty());
  ASSERT_EQ(b.prs.size(), 1u);
  EXPECT_EQ(b.prs[0].number, 1u);
  EXPECT_EQ(b.default_branch, "main") << "from GitHub";
}

TEST_F(RepoScan, PullRequestsAndCiAttachToSameRepositoryBranches) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "a\n", "base", days_ago(5));
  // The branches all share one commit, so their rows can differ in pull request and CI only
  // through the two answers below.
  for (const char* name : {"feat", "merged", "ci-only", "fork-named", "quiet"}) r.git({"branch", name});
  // The entries cover one choice each: an open and a newer closed one for the same branch, a
  // merged one with a failed check, one from a fork, one without checks, and one whose branch does
  // not exist locally.
  gh_.answer("pr-list", R"([
    {"number":7,"state":"OPEN","headRefName":"feat","updatedAt":"2024-05-01T00:00:00Z",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"pr-ci","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://pr-ci"}]},
    {"number":9,"state":"CLOSED","headRefName":"feat","updatedAt":"2024-06-01T00:00:00Z"},
    {"number":3,"state":"MERGED","headRefName":"merged","updatedAt":"2024-04-01T00:00:00Z",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"x","conclusion":"FAILURE"}]},
    {"number":11,"state":"OPEN","headRefName":"fork-named","isCrossRepository":true,"updatedAt":"2024-06-01T00:00:00Z",
     "statusCheckRollup":[{"__typename":"CheckRun","name":"fork","conclusion":"FAILURE"}]},
    {"number":12,"state":"OPEN","headRefName":"quiet","updatedAt":"2024-06-01T00:00:00Z"},
    {"number":40,"state":"OPEN","headRefName":"elsewhere"}
  ])");
  // The runs contradict the checks on purpose: feat and merged pass here but fail above, so the
  // resulting state tells which of the two sources was used.
  gh_.answer("run-list", R"([
    {"headBranch":"merged","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2024-04-01T00:00:00Z"},
    {"headBranch":"ci-only","workflowName":"ci","status":"in_progress","conclusion":"","createdAt":"2024-04-01T00:00:00Z"},
    {"headBranch":"quiet","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2024-04-01T00:00:00Z"},
    {"headBranch":"feat","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2024-04-01T00:00:00Z"}
  ])");
  const RepoBoard b = scan_ok(r.dir());
  EXPECT_EQ(b.prs.size(), 6u) << "every pull request is listed, matched or not";
  EXPECT_EQ(row(b, "feat")->pr, 7u) << "the open one beats a newer closed one";
  EXPECT_EQ(row(b, "feat")->ci, (CiSummary{"fail", {"pr-ci"}, 1, "https://pr-ci"})) << "its checks, not the runs";
  EXPECT_EQ(row(b, "merged")->pr, 3u);
  // With nothing failed the list of names is empty, and the run in the answer carries no address,
  // so the link is nullopt.
  EXPECT_EQ(row(b, "merged")->ci, (CiSummary{"pass", {}, 1, std::nullopt})) << "a merged one's CI comes from the runs";
  EXPECT_EQ(row(b, "ci-only")->pr, std::nullopt);
  // An unfinished run has an empty conclusion, so its state has to come from the status field.
  EXPECT_EQ(row(b, "ci-only")->ci->state, "pending");
  EXPECT_EQ(row(b, "fork-named")->pr, std::nullopt) << "a fork's branch of the same name is another branch";
  // The fork's failed check must not leak into the local branch, and no run names that branch, so
  // nothing is left to show.
  EXPECT_EQ(row(b, "fork-named")->ci, std::nullopt);
  EXPECT_EQ(row(b, "quiet")->pr, 12u);
  EXPECT_EQ(row(b, "quiet")->ci->state, "fail") << "an open one without checks falls back to the runs";
  EXPECT_EQ(row(b, "main")->pr, std::nullopt);
  EXPECT_EQ(row(b, "main")->ci, std::nullopt);

  // Each call ran once in the scanned folder with its own arguments.
  const std::vector<std::string> calls = gh_.calls();
  // Three calls for a board of six branches: gh is asked per scan, not per branch.
  ASSERT_EQ(calls.size(), 3u);
  for (const GhCall c : {GhCall::kRepoView, GhCall::kPrList, GhCall::kRunList}) {
    std::string args;
    for (const std::string& a : gh_arguments(c)) args += (args.empty() ? "" : " ") + a;
    // A logged call is the folder, a tab and the arguments joined by spaces. Searching the whole
    // log leaves the order of the calls open.
    EXPECT_NE(std::find(calls.begin(), calls.end(), r.dir() + "\t" + args), calls.end()) << args;
  }
}

TEST_F(RepoScan, FailedGhCallsBecomeTheNote) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "a\n", "base", days_ago(5));
  gh_.answer("pr-list", R"([{"number":1,"state":"OPEN","headRefName":"main"}])");
  gh_.fail("run-list", "HTTP 500");
  RepoBoard b = scan_ok(r.dir());
  EXPECT_EQ(b.gh_note, std::nullopt) << "a failed run list says nothing";
  EXPECT_EQ(b.prs.size(), 1u);
  // No answer about the runs gives no CI at all, which must not look like a pass.
  EXPECT_EQ(row(b, "main")->ci, std::nullopt);

  // From here on this failure takes the place of the pull request answer set above, while the run
  // list goes on failing.
  gh_.fail("pr-list", "GraphQL: Could not resolve to a Repository");
  b = scan_ok(r.dir());
  // The note is a fixed opening followed by gh's own error text.
  EXPECT_EQ(b.gh_note, "GitHub 을 읽지 못했어요: GraphQL: Could not resolve to a Repository");
  EXPECT_TRUE(b.prs.empty());
  EXPECT_EQ(b.github, "mina/shop");

  // Both failing: the repository view's note alone.
  gh_.fail("repo-view", "To get started with GitHub CLI, please run:  gh auth login", 4);
  b = scan_ok(r.dir());
  // Exit status 4 is the one gh uses when it needs a login. The note then is the board's own
  // sentence, without the usual opening and gh's text.
  EXPECT_EQ(b.gh_note, "gh 로그인이 필요해요 — 터미널에서 gh auth login");
  EXPECT_EQ(b.github, std::nullopt);
  EXPECT_TRUE(b.prs.empty());
  EXPECT_EQ(row(b, "main")->pr, std::nullopt);
  EXPECT_EQ(b.branches.size(), 1u) << "the branches stay";
}

TEST_F(RepoScan, AGhPastItsLimitEndsWithEverythingItStarted) {
  GitRepo r(git_, tmp_.sub("r"));
  r.commit("a.txt", "a\n", "base", days_ago(5));
  gh_.hang("repo-view");
  const auto began = std::chrono::steady_clock::now();
  // The limit is in seconds, as the note checked below spells out.
  const RepoBoard b = scan_ok(r.dir(), ScanLimits{1});
  // Four seconds leave a busy machine some room over the limit of one and would still catch a scan
  // that waits for the hung gh.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4));
  EXPECT_EQ(b.gh_note, "GitHub 을 읽지 못했어요: gh 이(가) 1초 안에 끝나지 않았어요");
  const int child = gh_.hung_child("repo-view");
  // Must be checked before the kill below: to kill(), 0 or a negative number means a group of
  // processes rather than one.
  ASSERT_GT(child, 0);
  // The sleeper left the pipes alone: only the group kill reaches it.
  bool gone = false;
  // A killed process still exists for kill() until its parent has collected it, so its end is
  // awaited for up to 200 times 10 ms, about 2 s.
  for (int i = 0; i < 200 && !gone; ++i) {
    // Signal 0 delivers nothing and just reports whether the process can be signalled.
    gone = ::kill(child, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gone) << "pid " << child << " outlived the limit";
}

// The hostile repositories of the history tests: scanning one starts none of
// the programs its configuration names, in the main folder or a worktree.
TEST_F(RepoScan, AHostileRepositoryRunsNoneOfItsPrograms) {
  for (const HostileConfig& c : hostile_configs()) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp_.sub(std::string("hostile-") + c.what);
    GitRepo repo(git_, dir + "/repo");
    // The unnamed stream closes at the end of the statement, so the content is on disk before git
    // add reads it.
    std::ofstream(dir + "/repo/b.dat") << "dat\n";
    repo.git({"add", "b.dat"});
    repo.commit("a.txt", "one\n", "base", days_ago(1));
    repo.git({"branch", "side"});
    // A second worktree makes the scan count changes in a folder other than the one it was given.
    repo.git({"worktree", "add", "-q", dir + "/wt", "side"});
    write_text(dir + "/wt/a.txt", "changed\n");
    // Comes after the setup's git commands, which could otherwise start the configured programs
    // themselves.
    c.configure(repo, dir + "/markers");
    // Clears what configure may have set off, so that a marker found later can come only from the
    // scan.
    for (const std::string& m : markers_made(dir + "/markers")) fs::remove(dir + "/markers/" + m);
    const RepoBoard b = scan_ok(dir + "/repo");
    // Shows that the scan did look into the worktree; without that, the absence of markers would
    // prove nothing.
    EXPECT_EQ(row(b, "side")->dirty, 1u);
    // Whatever the number, having one shows that changes were counted in the main folder too.
    EXPECT_TRUE(row(b, "main")->dirty.has_value());
    const std::vector<std::string> ran = markers_made(dir + "/markers");
    // gtest evaluates the streamed text only when the check fails, so front() is not reached on an
    // empty list.
    EXPECT_TRUE(ran.empty()) << ran.front();
  }
}

TEST(RepoScanText, CountsWorktreeListingsAndNames) {
  const struct {
    const char* text;
    std::optional<uint32_t> want;
  } counts[] = {{"3", 3u}, {" +7\n", 7u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt}, {"", std::nullopt},
                {"+", std::nullopt}, {"-1", std::nullopt}, {"1 2", std::nullopt}, {"0x1", std::nullopt}};
  // Surrounding blanks and one leading plus are accepted. 4294967295 is the largest 32-bit value,
  // and one more gives nullopt instead of wrapping to 0; a lone sign, a minus, a second number or
  // a hexadecimal prefix is refused whole.
  for (const auto& c : counts) EXPECT_EQ(read_count(c.text), c.want) << "'" << c.text << "'";

  // A blank line closes an entry, and so does the end of the text, which is why /w/feat counts.
  // /w/never-closed is dropped because the next worktree line comes before either. Carriage
  // returns are stripped, and a branch loses just "refs/heads/", so the slash in feat/x stays.
  const std::vector<WorktreeEntry> wts = parse_worktrees(
      "worktree /w/main\nHEAD abc\nbranch refs/heads/main\n\n"
      "worktree /w/bare\nbare\n\n"
      "worktree /w/det\r\nHEAD def\r\ndetached\r\n\r\n"
      "worktree /w/never-closed\nworktree /w/feat\nHEAD 123\nbranch refs/heads/feat/x\nlocked\n");
  EXPECT_EQ(wts, (std::vector<WorktreeEntry>{{"/w/main", "main"},
                                             {"/w/bare", std::nullopt},
                                             {"/w/det", std::nullopt},
                                             {"/w/feat", "feat/x"}}));

  // A trailing slash or "/." is skipped over, but ".." is not resolved: "/w/.." gives an empty
  // name, as do the root and the empty path.
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"/w/shop", "shop"}, {"/w/shop/", "shop"}, {"/w/shop/.", "shop"}, {"/", ""}, {"/w/..", ""}, {"", ""}, {"shop", "shop"}}) {
    EXPECT_EQ(last_component(path), want) << path;
  }
}

}  // namespace
}  // namespace velmora
