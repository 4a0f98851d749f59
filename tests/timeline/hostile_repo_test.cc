// Repositories whose own configuration names programs (signature checkers,
// hooks, filter drivers, text conversion, external diff, fsmonitor, pager,
// and the same inside a submodule): the history and changes views read them
// through git and none of those programs may start. Each configuration is
// first shown to start its program under plain git, so the fixture is known
// to bite.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "proc/git_runner.h"
#include "proc/run.h"
#include "timeline/changes.h"
#include "timeline/git_fixture.h"
#include "timeline/git_history.h"
#include "util/clock.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class HostileRepo : public ::testing::Test {
 protected:
  HostileRepo() : git_(tmp_) {}

  // A repository with a.txt and b.dat committed yesterday, then `config`.
  std::string make(const HostileConfig& config, const std::string& name) {
    const std::string dir = tmp_.sub(name);
    GitRepo repo(git_, dir + "/repo");
    std::ofstream(dir + "/repo/b.dat") << "dat\n";
    repo.git({"add", "b.dat"});
    repo.commit("a.txt", "one\n", "base", now_ms() / 1000 - 86'400);
    config.configure(repo, dir + "/markers");
    for (const std::string& m : markers_made(dir + "/markers")) fs::remove(dir + "/markers/" + m);
    return dir;
  }

  TempDir tmp_;
  GitEnv git_;
};

// What the history and changes views asked git for before the hardened
// runner, run exactly like that: the control.
void plain_git_reads(const std::string& repo) {
  (void)run_git(repo, {"log", "--all", "--no-merges", "-n", "3000", "--format=%x1e%h%x1f%ct%x1f%an%x1f%ae%x1f%s",
                       "--shortstat"});
  (void)run_git(repo, {"diff", "HEAD", "--no-color", "-M", "--unified=3"});
  (void)run_git(repo, {"ls-files", "--others", "--exclude-standard", "--full-name", "-z", "--", ":/"});
}

TEST_F(HostileRepo, NoConfiguredProgramStartsFromTheHistoryOrTheChangesView) {
  for (const HostileConfig& c : hostile_configs()) {
    SCOPED_TRACE(c.what);
    const std::string guarded = make(c, std::string("guarded-") + c.what);
    const std::vector<Commit> commits = git_commits(guarded + "/repo");
    EXPECT_FALSE(commits.empty()) << "the guarded log still reads the history";
    const Result<GitChanges> changes = working_tree_diff(guarded + "/repo");
    EXPECT_TRUE(changes.ok()) << (changes.ok() ? "" : changes.error());
    const std::vector<std::string> ran = markers_made(guarded + "/markers");
    EXPECT_TRUE(ran.empty()) << ran.front();

    if (!c.plain_git_starts_it) continue;
    const std::string plain = make(c, std::string("plain-") + c.what);
    plain_git_reads(plain + "/repo");
    EXPECT_TRUE(fs::exists(plain + "/markers/ran-" + c.what)) << "plain git does not start it: the row proves nothing";
  }
}

// A hook dropped into the app's own hooks folder makes the runner fall back
// to a folder that can hold none.
TEST_F(HostileRepo, AHookInTheAppsOwnFolderDoesNotRunEither) {
  const std::string own = tmp_.sub("no-git-hooks");
  set_git_hooks_folder(own);
  const std::string dir = tmp_.sub("own");
  GitRepo repo(git_, dir + "/repo");
  repo.commit("a.txt", "one\n", "base", now_ms() / 1000 - 86'400);
  const std::vector<std::string> prefix = repo_git_prefix();
  EXPECT_NE(std::find(prefix.begin(), prefix.end(), "core.hooksPath=" + own), prefix.end());

  fs::copy_file(hostile_script(dir + "/markers", "hook", touch_marker(dir + "/markers", "own-folder")),
                own + "/post-index-change");
  stat_dirty(dir + "/repo/a.txt");
  const std::vector<std::string> with_hook = repo_git_prefix();
  EXPECT_NE(std::find(with_hook.begin(), with_hook.end(), "core.hooksPath=/dev/null"), with_hook.end());
  EXPECT_TRUE(working_tree_diff(dir + "/repo").ok());
  EXPECT_FALSE(fs::exists(dir + "/markers/ran-own-folder"));
  set_git_hooks_folder("");
}

}  // namespace
}  // namespace velmora
