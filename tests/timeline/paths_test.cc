// Turning a session's working folder into its repository: the enclosing one,
// or the repositories directly inside; worktrees mapped to their main folder.
#include "timeline/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

void mkrepo(const std::string& dir) { fs::create_directories(dir + "/.git"); }

TEST(TimelinePaths, KeysAndOrderCompareComponents) {
  EXPECT_EQ(path_key("/a//b/./c/"), "/a/b/c");
  EXPECT_EQ(path_key("/"), "/");
  EXPECT_EQ(path_key("rel//x"), "rel/x");
  EXPECT_TRUE(path_less("/a/b", "/a/b-c"));  // a name before the longer names that begin with it
  EXPECT_TRUE(path_less("/a/b/z", "/a/b-c"));
  EXPECT_FALSE(path_less("/a//b", "/a/b"));
}

TEST(TimelinePaths, FolderKeysKeepCaseAndBackslashes) {
  EXPECT_EQ(folder_key("/w/App/"), "/w/App");
  EXPECT_NE(folder_key("/w/App"), folder_key("/w/app"));
  EXPECT_NE(folder_key("/w/a\\b"), folder_key("/w/a/b"));
  EXPECT_EQ(folder_key("/w//app/."), folder_key("/w/app"));
}

TEST(TimelinePaths, FindReposEnclosingOrInside) {
  TempDir tmp;
  const std::string root = tmp.sub("root");
  mkrepo(root);
  fs::create_directories(root + "/x/y");
  EXPECT_EQ(find_repos(root + "/x/y"), (std::vector<RepoFound>{{root, true}}));
  // A worktree's ".git" is a file and counts as well.
  fs::create_directories(tmp.sub("wt/src"));
  std::ofstream(tmp.sub("wt/.git")) << "gitdir: " << root << "/.git/worktrees/wt\n";
  EXPECT_EQ(find_repos(tmp.sub("wt/src")), (std::vector<RepoFound>{{tmp.sub("wt"), true}}));

  const std::string home = tmp.sub("home");
  for (int i = 29; i >= 0; --i) mkrepo(home + "/r" + std::string(i < 10 ? "0" : "") + std::to_string(i));
  fs::create_directories(home + "/plain");
  std::vector<RepoFound> found = find_repos(home);
  ASSERT_EQ(found.size(), 12u);
  EXPECT_EQ(found[0], (RepoFound{home + "/r00", false}));
  EXPECT_EQ(found[11].path, home + "/r11");
  // Hidden folders and links to repositories count, under their own names.
  const std::string mixed = tmp.sub("mixed");
  mkrepo(mixed + "/.hidden");
  fs::create_directories(mixed);
  fs::create_directory_symlink(root, mixed + "/link");
  found = find_repos(mixed);
  EXPECT_EQ(found, (std::vector<RepoFound>{{mixed + "/.hidden", false}, {mixed + "/link", false}}));
  EXPECT_TRUE(find_repos(tmp.sub("missing")).empty());
}

TEST(TimelinePaths, OnlyTheFirstFourHundredEntriesAreExamined) {
  TempDir tmp;
  const std::string dir = tmp.sub("many");
  fs::create_directories(dir);
  for (int i = 0; i < 1000; ++i) std::ofstream(dir + "/f" + std::to_string(i));
  mkrepo(dir + "/zz-repo");
  // The listing order is the file system's; the repository is found only
  // when it is among the first 400 entries listed.
  std::vector<std::string> order;
  for (const auto& e : fs::directory_iterator(dir)) order.push_back(e.path().filename().string());
  const auto at = std::find(order.begin(), order.end(), "zz-repo") - order.begin();
  EXPECT_EQ(find_repos(dir).size(), at < 400 ? 1u : 0u);
}

TEST(TimelinePaths, MainRepoOfAWorktree) {
  TempDir tmp;
  const auto dotgit = [&](const std::string& name, const std::string& text) {
    fs::create_directories(tmp.sub(name));
    std::ofstream(tmp.sub(name + "/.git")) << text;
    return tmp.sub(name);
  };
  const struct {
    std::string dir;
    std::string want;
  } rows[] = {
      {dotgit("wt", "  gitdir: C:\\src\\main\\.git\\worktrees\\wt \n"), "C:/src/main"},
      {dotgit("unix", "gitdir: /src/main/.git/worktrees/x"), "/src/main"},
      {dotgit("sub", "gitdir: ../.git/modules/sub"), tmp.sub("sub")},
      {dotgit("upper", "GITDIR: /src/main/.git/worktrees/x"), tmp.sub("upper")},
      {dotgit("bad", std::string("gitdir: /a/\xff/.git/worktrees/x")), tmp.sub("bad")},
      // A relative link is taken from the folder holding the ".git" file.
      {dotgit("rel", "gitdir: ../main/.git/worktrees/rel\n"), tmp.sub("main")},
      {dotgit("deep/wt", "gitdir: ./../../main/.git/worktrees/wt"), tmp.sub("main")},
      {dotgit("relsub", "gitdir: ../main/.git/modules/relsub"), tmp.sub("relsub")},
  };
  for (const auto& row : rows) EXPECT_EQ(main_repo_of(row.dir), row.want) << row.dir;
  mkrepo(tmp.sub("main"));
  EXPECT_EQ(main_repo_of(tmp.sub("main")), tmp.sub("main"));
}

}  // namespace
}  // namespace velmora
