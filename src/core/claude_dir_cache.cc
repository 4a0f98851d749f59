#include "core/claude_dir_cache.h"

#include <mutex>
#include <string>

#include "core/core.h"
#include "core/shared_settings.h"

namespace velmora {

std::vector<ClaudeDir> claude_dirs(Core& core) {
  std::vector<ClaudeDir> cached = core.claude_dir_cache.get();
  if (!cached.empty()) return cached;
  // An empty cache counts as not built, so a machine with no folder at all
  // scans again on every call; the scan is cheap and that case is rare.
  return discover_claude_dirs(core);
}

std::vector<ClaudeDir> discover_claude_dirs(Core& core) {
  std::vector<std::string> extra;
  std::vector<std::string> hidden;
  read_settings(core, [&](const Settings& s) {
    extra = s.extra_claude_dirs;
    hidden = s.hidden_claude_dirs;
  });
  std::vector<ClaudeDir> dirs = collect_claude_dirs(extra, hidden);
  // Concurrent rebuilds may race here; the last one to store wins, and both
  // lists were built from settings current at their start.
  core.claude_dir_cache.replace(dirs);
  return dirs;
}

}  // namespace velmora
