// Paths as the history views compare them, and the two file-system lookups
// that turn a session's working folder into its git repository. No git runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The key under which two spellings of one path compare equal component by
// component: runs of "/" made one, "." components and a trailing "/" dropped
// ("/a//./b/" -> "/a/b"). Pure.
std::string path_key(std::string_view path);

// Paths compared component by component (a name sorts before the longer
// names that begin with it). Pure.
bool path_less(std::string_view a, std::string_view b);

// The key under which the repository board and the workshop take two folders
// for one. Linux file systems tell letter case and backslashes apart, so this
// is exactly path_key: folding case or mapping "\\" to "/" would merge two
// real folders ("/w/App" and "/w/app"). Pure.
std::string folder_key(std::string_view path);

struct RepoFound {
  std::string path;
  bool enclosing = false;  // the folder itself or one of its ancestors
  bool operator==(const RepoFound&) const = default;
};

// The repository that encloses `folder` (the nearest folder upwards holding
// an entry ".git" of any kind) alone; else, among the first 400 entries of
// `folder`, the sub-folders (links followed) holding ".git", in path order, at
// most 12. Empty when nothing qualifies or the listing fails. Never fails.
std::vector<RepoFound> find_repos(const std::string& folder);

// For a linked worktree (".git" a file whose "gitdir:" value holds
// "/.git/worktrees/"), the main repository's folder; otherwise `repo` as given.
// A relative value is taken from `repo`, the folder of the ".git" file, and
// its "." and ".." components are resolved as text.
std::string main_repo_of(const std::string& repo);

}  // namespace velmora
