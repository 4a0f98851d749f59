// Reading a repository's recent commits and keeping them for a minute, over
// generated repositories with fixed commit dates.
#include "timeline/git_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "timeline/git_fixture.h"
#include "timeline/paths.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// Checks how recent commits are read from a repository and cached, using real git on generated
// repositories. The fixture installs a fake clock that the code under test shares, so commit dates
// are set relative to it and cache expiry is driven by advancing it. The tests cover the list
// git_commits returns, parse_git_log on hand-made text, the number of git runs behind the cache,
// and a repository whose configuration names programs. Run counts come from the log kept by the
// wrapper in GitEnv, while the repository helpers call /usr/bin/git directly and so don't add to
// it.
class GitHistory : public ::testing::Test {
 protected:
  GitHistory() : git_(tmp_) { set_clock_for_test(&clock_); }
  ~GitHistory() override { set_clock_for_test(nullptr); }

  // Gives seconds, as git dates need, while the clock and Commit::ts use milliseconds.
  int64_t days_ago(int d) const { return clock_.now_ms() / 1000 - d * 86'400; }

  // Must stay before git_, whose constructor creates its wrapper and log inside this folder.
  TempDir tmp_;
  GitEnv git_;
  FakeClock clock_{now_ms()};
};

TEST_F(GitHistory, CommitsOfAllBranchesWithoutMergesWithTheirLineCounts) {
  GitRepo repo(git_, tmp_.sub("repo"));
  repo.git({"config", "user.email", "ME@Example.com"});
  repo.commit("old.txt", "z\n", "too old", days_ago(91));  // older than the window: left out
  repo.commit("a.txt", "1\n2\n3\n", "first, with commas,  and  blanks", days_ago(3));
  repo.commit("a.txt", "1\n", "shrink", days_ago(2), "me@example.COM");
  repo.git({"checkout", "-q", "-b", "side"});
  // Sixty seconds after "shrink", so the newest-first order across both branches is fixed: this
  // commit lands just before it in the list.
  repo.commit("b.txt", "x\n", "on the side", days_ago(2) + 60, "other@example.com", "Other");
  repo.git({"checkout", "-q", "main"});
  repo.commit("c.txt", "y\n", std::string(210, 's'), days_ago(1));
  // git() sets no date itself, so without this call the merge would reuse the time and identity of
  // the commit before it.
  repo.at(days_ago(1) + 60);
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  repo.at(days_ago(1) + 120);
  repo.git({"commit", "-q", "--allow-empty", "-m", "nothing changed"});

  const std::vector<Commit> commits = git_commits(repo.dir());
  std::vector<std::string> subjects;
  for (const Commit& c : commits) subjects.push_back(c.subject.substr(0, 20));
  // The merge and the 91-day-old commit are absent. Subjects are cut to 20 characters here, which
  // leaves the trailing space after "commas,".
  EXPECT_EQ(subjects, (std::vector<std::string>{"nothing changed", std::string(20, 's'), "on the side", "shrink",
                                                "first, with commas, "}));
  ASSERT_EQ(commits.size(), 5u);
  EXPECT_EQ(commits[0].added, 0u);
  EXPECT_EQ(commits[0].removed, 0u);
  EXPECT_EQ(commits[1].subject, std::string(200, 's') + "…");
  EXPECT_EQ(commits[2].author, "Other");
  EXPECT_FALSE(commits[2].mine);
  EXPECT_EQ(commits[3].added, 0u);
  EXPECT_EQ(commits[3].removed, 2u);
  EXPECT_TRUE(commits[3].mine);  // e-mail differs only in letter case
  EXPECT_EQ(commits[3].email, "me@example.COM");
  EXPECT_EQ(commits[4].subject, "first, with commas,  and  blanks");
  EXPECT_EQ(commits[4].added, 3u);
  EXPECT_EQ(commits[4].ts, days_ago(3) * 1000);
  EXPECT_GE(commits[4].hash.size(), 7u);
}

TEST_F(GitHistory, WithoutAConfiguredEmailEveryCommitIsMineAndFailuresGiveNothing) {
  // GitEnv turns off the global and system configuration and nothing sets user.email here, so
  // there is no address to compare authors with.
  GitRepo repo(git_, tmp_.sub("repo"));
  repo.commit("a.txt", "1\n", "one", days_ago(1), "someone@else.org");
  const std::vector<Commit> commits = git_commits(repo.dir());
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_TRUE(commits[0].mine);
  GitRepo empty(git_, tmp_.sub("empty"));
  EXPECT_TRUE(git_commits(empty.dir()).empty());
  fs::create_directories(tmp_.sub("plain"));
  EXPECT_TRUE(git_commits(tmp_.sub("plain")).empty());
}

TEST(GitLogParse, OddPiecesAndNumbers) {
  // The literals are split because a hex escape takes in every hex digit after it: "\x1f12" would
  // be one escape. Text before the first \x1e and the record with only two fields are dropped, and
  // the extra field after "sub" is ignored.
  const std::string out =
      "junk before\x1e"
      "abc\x1f" "12\x1f" "A\x1f" "a@x\x1fsub\x1f" "extra\n\n 2 files changed, +5 insertions(+), 1 deletion(-)\r\n"
      "\x1e" "short\x1f" "1\n"
      "\x1e" "def\x1fnan\x1f" "B\x1f" "b@x\x1f" "s\n 1 file changed, 99999999999 insertions(+)\n";
  const std::vector<Commit> c = parse_git_log(out);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].hash, "abc");
  EXPECT_EQ(c[0].ts, 12'000);
  EXPECT_EQ(c[0].subject, "sub");
  EXPECT_EQ(c[0].added, 5u);
  EXPECT_EQ(c[0].removed, 1u);
  EXPECT_EQ(c[1].ts, 0);
  EXPECT_EQ(c[1].added, 0u);  // beyond 32 bits: not a number
}

TEST_F(GitHistory, OneGitRunPerRepositoryPerMinute) {
  std::vector<std::string> repos;
  for (int i = 0; i < 9; ++i) {
    GitRepo r(git_, tmp_.sub("r" + std::to_string(i)));
    r.commit("a.txt", "1\n", "c" + std::to_string(i), days_ago(1));
    repos.push_back(r.dir());
  }
  fs::create_directories(tmp_.sub("not-a-repo"));
  repos.push_back(tmp_.sub("not-a-repo"));
  git_.clear_runs();
  TimelineCache cache;
  scan_repos_parallel(cache, repos);
  // Nine repositories plus the plain folder; the failed read is cached as well, so it isn't
  // retried within the minute.
  EXPECT_EQ(git_.runs(" log "), 10);
  EXPECT_EQ(cache.commit_store.size(), 10u);
  // Within the minute nothing runs; a trailing separator names the same repository.
  const auto first = repo_commits(cache, repos[0] + "/");
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->size(), 1u);
  const auto plain = repo_commits(cache, tmp_.sub("not-a-repo"));
  ASSERT_TRUE(plain.ok());  // not a repository: an empty list, not the error
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(git_.runs(" log "), 10);
  // At 59,999 ms the entries still count as fresh; the next millisecond makes 60,000 and expires
  // them. Only repos[3] is then asked for, hence 11 runs rather than 20.
  clock_.advance(59'999);
  scan_repos_parallel(cache, repos);
  EXPECT_EQ(git_.runs(" log "), 10);
  clock_.advance(1);
  ASSERT_TRUE(repo_commits(cache, repos[3]).ok());
  EXPECT_EQ(git_.runs(" log "), 11);
  scan_repos_parallel(cache, {});
  EXPECT_EQ(git_.runs(" log "), 11);
}

TEST_F(GitHistory, AHostileRepositoryRunsNoneOfItsPrograms) {
  GitRepo repo(git_, tmp_.sub("repo"));
  repo.commit("a.txt", "1\n", "one", days_ago(2));
  repo.commit("a.txt", "1\n2\n", "two", days_ago(1));
  const std::string markers = tmp_.sub("markers");
  // Comes after the commits, since adding a.txt with the clean filter configured would start it
  // and leave a marker before the read under test.
  make_hostile(repo, markers);
  std::ofstream(repo.dir() + "/a.txt") << "changed\n";
  const std::vector<Commit> commits = git_commits(repo.dir());
  EXPECT_EQ(commits.size(), 2u);
  EXPECT_TRUE(markers_made(markers).empty());
  // Every run carries the guard.
  EXPECT_EQ(git_.runs("--no-pager --no-optional-locks -c core.fsmonitor=false"), git_.runs("-c core.quotepath=off"));
}

}  // namespace
}  // namespace velmora
