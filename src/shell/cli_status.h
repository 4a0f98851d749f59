// The UI's view of the agent CLIs: where `claude` and `codex` were found, the
// home folder, and whether Codex has stored a login. Runs on a blocking worker.
#pragma once

#include "util/json.h"

namespace velmora {

// {"claude", "codex", "home", "claudeLogin", "codexLogin"} in this order:
// found paths as display text or null, the home folder or "", always null,
// and whether ~/.codex/auth.json exists (null without a home folder).
// Searches the file system again on every call; no locks.
OJson cli_status();

}  // namespace velmora
