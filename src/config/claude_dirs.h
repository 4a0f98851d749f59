// Which Claude Code configuration folders the system knows, in which order and
// under which account label, and where the Codex data folder is. The pure rule
// lives here; Core keeps the cached list (core/claude_dir_cache).
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/home_dir.h"
#include "util/thread_annotations.h"

namespace velmora {

// One known Claude Code configuration folder.
struct ClaudeDir {
  std::string label;    // account label, unique in a list; "기본" for the default
  std::string dir;      // the folder as found or configured, not normalised
  std::string display;  // short name for the user
  bool auto_found = false;  // JSON key "auto"
  bool operator==(const ClaudeDir&) const = default;
};

// The cached list held by Core behind its own lock (the folder-list lock).
// An empty list counts as not built.
class ClaudeDirCache {
 public:
  std::vector<ClaudeDir> get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dirs_;
  }
  void replace(std::vector<ClaudeDir> dirs) {
    std::lock_guard<std::mutex> lock(mu_);
    dirs_ = std::move(dirs);
  }

 private:
  mutable std::mutex mu_;
  std::vector<ClaudeDir> dirs_ GUARDED_BY(mu_);
};

// TESSARK_CLAUDE_DIR, then CLAUDE_CONFIG_DIR, else ~/.claude; none without home.
std::optional<std::string> default_claude_dir();

// The whole rule of the list, without Core: default folder, siblings of the
// home folder (unless TESSARK_CLAUDE_DIR is set), then the existing `extra`
// folders. Touches the file system; call without locks held.
std::vector<ClaudeDir> collect_claude_dirs(const std::vector<std::string>& extra,
                                           const std::vector<std::string>& hidden);

// The paths of the home folder's ".claude-*" entries that look like a Claude
// Code folder, in listing order; empty when the folder cannot be listed.
std::vector<std::string> find_sibling_claude_dirs(const std::string& home);

// Appends `candidate` to `list` under a unique label, or drops it when it is
// already listed or (for found folders) hidden. No locks, no file access.
void add_claude_dir(std::vector<ClaudeDir>& list, const std::vector<std::string>& hidden,
                    const std::string& default_dir, const std::string& candidate, bool auto_found);

// The base account label of a folder ("기본" for the default folder).
std::string claude_account_label(const std::string& path, const std::optional<std::string>& default_dir);

// The comparison form of a path: backslashes as "/", trailing "/" removed.
std::string normalize_slashes(const std::string& path);

// The Codex data folder: CODEX_HOME when it names a directory, else ~/.codex.
std::optional<std::string> codex_home();

}  // namespace velmora
