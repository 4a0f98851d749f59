/*
 * Settles which folders the workshop works in and where their files lie. The project list is built
 * afresh on each call: candidates are copied out under the locks and filtered afterwards, so slow
 * disk checks do not hold up other users of those locks. Building the list and testing a root
 * against it both compare by folder_key, so they agree on what counts as the same folder.
 */
#include "workshop/roots.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "config/claude_dirs.h"
#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "timeline/paths.h"
#include "timeline/timeline_state.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/home_dir.h"

namespace velmora {
namespace {

bool is_regular_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<std::string> primary_claude_dir(Core& core) {
  const std::vector<ClaudeDir> dirs = claude_dirs(core);
  if (dirs.empty()) return Result<std::string>::Err(kNoClaudeFolder);
  return Result<std::string>::Ok(dirs.front().dir);
}

std::vector<std::string> known_project_dirs(Core& core, TimelineState& timeline) {
  std::vector<std::string> offered;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) offered.push_back(a.cwd);
  }
  {
    // The pointers refer to strings inside the timeline cache, so they must be copied into
    // `offered` before this block releases the lock.
    std::vector<std::pair<int64_t, const std::string*>> recent;
    const int64_t since = now_ms() - kRecentSessionMs;
    std::lock_guard<std::mutex> lock(timeline.mu);
    if (timeline.cache) {
      for (const auto& [path, f] : timeline.cache->files) {
        // The limit is 14 × 86,400,000 ms, and a transcript exactly that old still counts.
        if (f.last >= since) recent.emplace_back(f.last, &f.cwd);
      }
      std::stable_sort(recent.begin(), recent.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
      for (const auto& [last, cwd] : recent) offered.push_back(*cwd);
    }
  }
  std::vector<std::string> dirs;
  for (const std::string& dir : offered) {
    // Counts accepted folders, not offered ones: duplicates and missing folders use up no place.
    if (dirs.size() >= kMaxProjectDirs) break;
    add_project_dir(dirs, dir);
  }
  return dirs;
}

void add_project_dir(std::vector<std::string>& list, const std::string& dir) {
  // A relative folder would name wherever the app itself was started.
  if (list.size() >= kMaxProjectDirs || dir.empty() || dir.front() != '/') return;
  if (is_listed_root(list, dir) || !is_dir(dir)) return;
  list.push_back(dir);
}

bool is_listed_root(const std::vector<std::string>& roots, std::string_view dir) {
  const std::string key = folder_key(dir);
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& r) { return folder_key(r) == key; });
}

std::string claude_json_path(const std::string& claude_dir) {
  std::string candidate = join_path(claude_dir, ".claude.json");
  const std::optional<std::string> default_dir = default_claude_dir();
  if (!default_dir || path_key(*default_dir) != path_key(claude_dir)) return candidate;
  // A variable set to an empty text still counts as set here.
  if (std::getenv("CLAUDE_CONFIG_DIR") != nullptr) return candidate;
  const std::optional<std::string> home = home_dir();
  if (!home) return candidate;
  std::string in_home = join_path(*home, ".claude.json");
  // The fallback is returned without checking that it exists; readers treat a missing file as
  // having no servers.
  return is_regular_file(in_home) ? in_home : candidate;
}

std::string agents_dir_of(std::string_view scope, const std::string& root) {
  return scope == "user" ? join_path(root, "agents") : join_path(root, ".claude/agents");
}

std::string skills_dir_of(std::string_view scope, const std::string& root) {
  return scope == "user" ? join_path(root, "skills") : join_path(root, ".claude/skills");
}

}  // namespace velmora
