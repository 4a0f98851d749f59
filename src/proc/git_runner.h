// The one way to run git on a folder that came from outside: a session's
// folder read from a transcript, a repository found beside it. Such a
// repository's own configuration can name programs that git starts on its
// own (pager, fsmonitor, hooks, filter drivers, text conversion, external
// diff, signature checkers, and all of these again inside its submodules),
// so every run switches each of them off; the history views, the changes
// view and the repository board reach git only through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmora {

// The folder handed to git as core.hooksPath: the app's own empty folder,
// created 0700 here. Until it is set, or whenever it is no longer an empty
// folder, "/dev/null" stands in, under which no hook can exist. Called once
// by the app's start; any thread.
void set_git_hooks_folder(const std::string& folder);

// The global options and configuration overrides in front of every
// subcommand. Reads the hooks folder (a directory listing); any thread.
std::vector<std::string> repo_git_prefix();

// The options that go right after `subcommand` where it knows them: no
// external diff, text conversion or signature check, submodules ignored. Pure.
std::vector<std::string> repo_git_subcommand_options(std::string_view subcommand);

// The overrides that blank every filter driver named in `config_names` (the
// output of `git config --name-only --get-regexp ^filter\.`). Pure.
std::vector<std::string> filter_blank_options(std::string_view config_names);

// git in one repository folder. The filter drivers it configures are listed
// once, at the first subcommand that may read work-tree files, and blanked
// for that run and every later one. Not shared between threads.
class RepoGit {
 public:
  explicit RepoGit(std::string folder);

  // Runs git with `args` (the subcommand first) in the folder, hardened as
  // above, with run_git's limit; git's standard output, or its error text.
  // An empty or relative folder is refused before git runs. Blocks.
  Result<std::string> run(const std::vector<std::string>& args);

 private:
  const std::vector<std::string>& filter_blanks();

  std::string folder_;
  std::optional<std::vector<std::string>> filters_;
};

// One hardened run: RepoGit(folder).run(args). Blocks.
Result<std::string> run_repo_git(const std::string& folder, const std::vector<std::string>& args);

}  // namespace velmora
