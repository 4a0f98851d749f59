#include "proc/git_runner.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "proc/run.h"
#include "util/fs.h"
#include "util/text_lines.h"
#include "util/thread_annotations.h"

namespace velmora {
namespace {

// A path under which nothing can be created: the stand-in hooks folder.
constexpr char kNoFolder[] = "/dev/null";
constexpr char kNotAbsolute[] = "git 을(를) 실행하지 못했어요(절대 경로가 아닌 폴더예요)";

std::mutex g_hooks_mu;
std::string g_hooks_folder GUARDED_BY(g_hooks_mu);

// Subcommands that read objects and refs only, never a work-tree file, so no
// filter driver can come into play and listing them can be skipped.
constexpr std::array<std::string_view, 19> kObjectOnly = {
    "log",    "show",        "rev-parse", "config",  "for-each-ref", "branch",   "rev-list",
    "remote", "cat-file",    "symbolic-ref", "shortlog", "tag",      "ls-remote", "name-rev",
    "merge-base", "show-ref", "var",      "version", "count-objects"};

bool empty_folder(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

std::string hooks_folder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_hooks_mu);
    folder = g_hooks_folder;
  }
  // Something put into the folder would run as a hook: then none at all.
  return !folder.empty() && empty_folder(folder) ? folder : std::string(kNoFolder);
}

}  // namespace

void set_git_hooks_folder(const std::string& folder) {
  // Made once; a failure leaves "/dev/null" in its place.
  if (!folder.empty()) (void)ensure_dir(folder, 0700);
  std::lock_guard<std::mutex> lock(g_hooks_mu);
  g_hooks_folder = folder;
}

std::vector<std::string> repo_git_prefix() {
  return {
      "--no-pager",
      // No index refresh written behind the user's back (and so no
      // post-index-change hook); passed on to every git that git starts.
      "--no-optional-locks",
      "-c", "core.fsmonitor=false",
      "-c", "core.hooksPath=" + hooks_folder(),
      "-c", "log.showSignature=false",
      // Should anything still ask for a signature check, it gets a program
      // of the system that checks nothing, never one the repository names.
      "-c", "gpg.program=/bin/false",
      "-c", "gpg.ssh.program=/bin/false",
      "-c", "gpg.x509.program=/bin/false",
      // A submodule is a repository of its own with its own configuration:
      // git must not look inside it.
      "-c", "diff.ignoreSubmodules=all",
      "-c", "status.submoduleSummary=false",
      "-c", "submodule.recurse=false",
  };
}

std::vector<std::string> repo_git_subcommand_options(std::string_view subcommand) {
  if (subcommand == "diff") return {"--no-ext-diff", "--no-textconv", "--ignore-submodules=all"};
  if (subcommand == "log" || subcommand == "show") return {"--no-show-signature", "--no-ext-diff", "--no-textconv"};
  if (subcommand == "status") return {"--ignore-submodules=all"};
  return {};
}

std::vector<std::string> filter_blank_options(std::string_view config_names) {
  std::set<std::string> names;
  for (std::string_view key : split_lines(config_names)) {
    if (!key.starts_with("filter.")) continue;
    key.remove_prefix(7);
    // The driver's name may itself hold dots; the setting is the last part.
    const std::size_t dot = key.rfind('.');
    if (dot == std::string_view::npos || dot == 0) continue;
    names.emplace(key.substr(0, dot));
  }
  std::vector<std::string> args;
  for (const std::string& n : names) {
    for (const char* part : {"clean", "smudge", "process"}) {
      args.push_back("-c");
      args.push_back("filter." + n + "." + part + "=");
    }
    args.push_back("-c");
    args.push_back("filter." + n + ".required=false");
  }
  return args;
}

RepoGit::RepoGit(std::string folder) : folder_(std::move(folder)) {}

const std::vector<std::string>& RepoGit::filter_blanks() {
  if (!filters_) {
    std::vector<std::string> list = repo_git_prefix();
    list.insert(list.end(), {"config", "--name-only", "--get-regexp", "^filter\\."});
    const Result<std::string> listed = run_git(folder_, list);
    // No filters configured makes git exit 1, like any failure: none to blank.
    filters_ = listed.ok() ? filter_blank_options(*listed) : std::vector<std::string>{};
  }
  return *filters_;
}

Result<std::string> RepoGit::run(const std::vector<std::string>& args) {
  // Without an absolute folder git would run wherever the app stands.
  if (folder_.empty() || folder_.front() != '/') return Result<std::string>::Err(kNotAbsolute);
  std::vector<std::string> all = repo_git_prefix();
  if (args.empty()) return run_git(folder_, all);
  const std::string& sub = args.front();
  bool object_only = false;
  for (const std::string_view s : kObjectOnly) object_only = object_only || sub == s;
  if (!object_only) {
    const std::vector<std::string>& blanks = filter_blanks();
    all.insert(all.end(), blanks.begin(), blanks.end());
  }
  all.push_back(sub);
  for (std::string& o : repo_git_subcommand_options(sub)) all.push_back(std::move(o));
  all.insert(all.end(), args.begin() + 1, args.end());
  return run_git(folder_, all);
}

Result<std::string> run_repo_git(const std::string& folder, const std::vector<std::string>& args) {
  return RepoGit(folder).run(args);
}

}  // namespace velmora
