// The Claude folder list as the running app sees it: the cached list in Core,
// rebuilt from the settings' extra and hidden folders. Every subsystem that
// works per Claude folder asks here; the command-line modes use
// collect_claude_dirs directly.
#pragma once

#include <vector>

#include "config/claude_dirs.h"

namespace velmora {

struct Core;

// The cached list when it is not empty, else a fresh discover_claude_dirs().
// Takes the folder-list lock for the copy; any thread. May be empty.
std::vector<ClaudeDir> claude_dirs(Core& core);

// Rebuilds the list: copies the extra and hidden folders under the settings
// lock, scans with no lock held, replaces the cache whole. Any thread; call
// with no Core lock held.
std::vector<ClaudeDir> discover_claude_dirs(Core& core);

}  // namespace velmora
