// The hardened git runner's own rules: which filter drivers it blanks, what
// it puts after a subcommand, that it lists the filters once per repository
// and only for subcommands that may read the work tree, and that it refuses a
// folder it cannot pin down.
#include "proc/git_runner.h"

#include <gtest/gtest.h>

#include "timeline/git_fixture.h"

namespace velmora {
namespace {

TEST(GitRunner, FilterDriversNamedInTheConfigurationAreBlanked) {
  // The driver is what lies between the first and the last dot, so "filter.a.b.process" names
  // "a.b"; the carriage return is dropped. Keys without a driver name and keys of other sections
  // give nothing.
  const std::vector<std::string> args = filter_blank_options(
      "filter.lfs.clean\nfilter.lfs.smudge\nfilter.a.b.process\r\nfilter.nodot\nfilter..clean\ncore.pager\n");
  // Sorted, with lfs once although two keys name it. Each driver gets all four settings whichever
  // were configured; required=false matters because git treats a required filter that is missing
  // as an error.
  const std::vector<std::string> want = {
      "-c", "filter.a.b.clean=", "-c", "filter.a.b.smudge=", "-c", "filter.a.b.process=", "-c", "filter.a.b.required=false",
      "-c", "filter.lfs.clean=", "-c", "filter.lfs.smudge=", "-c", "filter.lfs.process=", "-c", "filter.lfs.required=false"};
  EXPECT_EQ(args, want);
  EXPECT_TRUE(filter_blank_options("").empty());
}

TEST(GitRunner, SubcommandOptionsSwitchOffWhatEachCouldStart) {
  using V = std::vector<std::string>;
  // Git can run external diff and text conversion programs here, and would also start a git
  // process inside submodules.
  EXPECT_EQ(repo_git_subcommand_options("diff"), (V{"--no-ext-diff", "--no-textconv", "--ignore-submodules=all"}));
  EXPECT_EQ(repo_git_subcommand_options("log"), (V{"--no-show-signature", "--no-ext-diff", "--no-textconv"}));
  EXPECT_EQ(repo_git_subcommand_options("show"), repo_git_subcommand_options("log"));
  EXPECT_EQ(repo_git_subcommand_options("status"), (V{"--ignore-submodules=all"}));
  EXPECT_TRUE(repo_git_subcommand_options("rev-parse").empty());
}

TEST(GitRunner, FiltersAreListedOncePerRepositoryAndOnlyForWorkTreeReads) {
  TempDir tmp;
  GitEnv env(tmp);
  GitRepo repo(env, tmp.sub("repo"));
  repo.commit("a.txt", "1\n", "one", 1'700'000'000);
  repo.git({"config", "filter.x.clean", "cat"});
  // Forgets the git calls made by the setup, so the counts below cover only the runner's own.
  env.clear_runs();

  RepoGit git(repo.dir());
  ASSERT_TRUE(git.run({"rev-parse", "--show-toplevel"}).ok());
  ASSERT_TRUE(git.run({"log", "-n", "1"}).ok());
  EXPECT_EQ(env.runs("--get-regexp"), 0) << "objects only: no filter can run";
  ASSERT_TRUE(git.run({"diff", "HEAD"}).ok());
  // The second work-tree read must reuse the list fetched for the diff; it is kept with this
  // RepoGit object.
  ASSERT_TRUE(git.run({"ls-files", "--others"}).ok());
  EXPECT_EQ(env.runs("--get-regexp"), 1);
  // The space after "clean=" in the pattern proves that the value is empty.
  EXPECT_EQ(env.runs("-c filter.x.clean= "), 2) << "both work-tree reads carry the blanks";
  EXPECT_EQ(env.runs(" diff --no-ext-diff --no-textconv --ignore-submodules=all HEAD"), 1)
      << "the subcommand's own options come right after it";
  // Compared with the count of all runs, so the listing call itself must carry these options too.
  EXPECT_EQ(env.runs("--no-pager --no-optional-locks -c core.fsmonitor=false -c core.hooksPath="), env.runs());
}

TEST(GitRunner, AFolderThatIsNotAbsoluteIsRefusedBeforeGitRuns) {
  TempDir tmp;
  GitEnv env(tmp);
  // Each of these would depend on the process's working folder.
  for (const char* folder : {"", "relative/repo", "."}) {
    const Result<std::string> r = run_repo_git(folder, {"rev-parse", "--show-toplevel"});
    EXPECT_FALSE(r.ok()) << folder;
  }
  EXPECT_EQ(env.runs(), 0);
}

}  // namespace
}  // namespace velmora
