// The app's refresh of its installed hooks: brings Codex's and every Claude
// folder's own entries up to the current port, token and executable. Called at
// start, after the server moved port, after an account was added and by the
// session watcher's repair.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace velmora {

struct Core;

// Rewrites what is stale, installs what the user wished for and removes
// nothing; every failure is skipped. Takes the settings lock only to copy the
// wishes and the hooks_backup lock only to store one path; file work runs with
// no Core lock held. Any thread except the event loop.
void refresh_claude_hooks(Core& core);

// Points every Claude folder's installed hooks from port `from` to port `to`,
// all or none: when one folder cannot be rewritten, the folders already
// rewritten get their `from` hooks back and the write's error is returned.
// Folders without the app's hooks are left as they are. Takes the settings
// lock only to copy the token. Any thread except the event loop.
Status move_claude_hooks(Core& core, uint16_t from, uint16_t to);

}  // namespace velmora
