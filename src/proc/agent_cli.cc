/*
 * Finds an agent's executable by joining its name to each folder of an ordered list and taking the
 * first path that passes is_cli_candidate. The finders differ in the list they build; PATH folders
 * come first in each, so a copy there wins over one in the home or system folders.
 */
#include "proc/agent_cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "proc/search_path.h"
#include "util/fs.h"
#include "util/home_dir.h"

namespace velmora {
namespace {

constexpr char kSystemBin[] = "/usr/local/bin";

std::optional<std::string> first_candidate(const std::vector<std::string>& dirs, std::string_view name) {
  for (const std::string& dir : dirs) {
    std::string path = join_path(dir, name);
    if (is_cli_candidate(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

bool is_cli_candidate(const std::string& path) {
  struct stat st{};
  // The file type is checked as well, since access with X_OK also succeeds for a folder the user
  // may enter.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::vector<std::string> absolute_path_dirs() { return search_path_dirs(); }

std::optional<std::string> find_on_path(const std::string& name) {
  return first_candidate(absolute_path_dirs(), name);
}

std::optional<std::string> find_claude_cli() {
  // PATH is searched before the home folder is asked for, so a hit here needs no home.
  if (auto found = first_candidate(absolute_path_dirs(), "claude")) return found;
  const std::optional<std::string> home = home_dir();
  if (!home) return std::nullopt;
  return first_candidate({join_path(*home, ".local/bin"), join_path(*home, ".claude/local"),
                          join_path(*home, ".npm-global/bin"), kSystemBin},
                         "claude");
}

std::optional<std::string> find_codex_cli(const std::string& name) {
  std::vector<std::string> dirs = absolute_path_dirs();
  if (const std::optional<std::string> home = home_dir()) {
    dirs.push_back(join_path(*home, ".local/bin"));
    dirs.push_back(join_path(*home, ".codex/bin"));
    dirs.push_back(join_path(*home, ".npm-global/bin"));
  }
  dirs.emplace_back(kSystemBin);
  return first_candidate(dirs, name);
}

}  // namespace velmora
