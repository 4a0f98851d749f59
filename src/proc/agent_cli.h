// The one place that decides where the agent executables `claude` and `codex`
// are. Chats, terminals and the CLI status report all ask here, so an agent is
// started from the same file the UI says is installed.
//
// No state and no cache: every call searches again (an installation made while
// the app runs is found by the next call), and any thread may call at any time.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Whether `path` is something the app may start: it exists, is a regular file
// once links are followed, and the current user may execute it. Folders,
// dangling links and files without the execute bit do not count.
bool is_cli_candidate(const std::string& path);

// The absolute folders of the app's PATH as repaired at start
// (proc/search_path.h; waits while the repair runs), in order. Empty and relative entries are left
// out: they name the app's working folder, so `claude` would run from wherever
// the app happened to be started.
std::vector<std::string> absolute_path_dirs();

// The first candidate named `name` in an absolute PATH folder; none when
// there is none. For the other programs the app starts by name.
std::optional<std::string> find_on_path(const std::string& name);

// The `claude` executable: the PATH folders, then (with a home folder)
// ~/.local/bin, ~/.claude/local, ~/.npm-global/bin and /usr/local/bin. None
// when nothing passes; without a home folder only PATH is searched.
std::optional<std::string> find_claude_cli();

// The executable `name` (called with "codex", and with "claude" as the status
// report's second try): the PATH folders, then ~/.local/bin, ~/.codex/bin and
// ~/.npm-global/bin when the home folder is known, then /usr/local/bin always.
// CODEX_HOME is not consulted. None when nothing passes.
std::optional<std::string> find_codex_cli(const std::string& name);

}  // namespace velmora
