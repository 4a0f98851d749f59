// The workshop's copies of the files it rewrites or removes: in the data
// folder's "backups/<category>" (0700), each copy 0600 and named by the local
// time, so the newest stay. "agents" keeps 30 copies, "mcp" 10. A failed
// copy never stops the edit it precedes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::size_t kAgentBackupsKept = 30;
inline constexpr std::size_t kMcpBackupsKept = 10;

// Copies `file` (a regular file, links followed) to
// base/backups/<category>/<%Y%m%d-%H%M%S>-<file name>; a second copy of the
// same name within one second gets ".01", ".02", ... after the stamp rather
// than replacing the first. Then deletes the oldest copies beyond the
// category's limit. The copy's path, or none when nothing was copied; every
// failure is swallowed. Blocks; no locks.
std::optional<std::string> backup_config_file(const std::string& base, std::string_view category,
                                              const std::string& file);

}  // namespace velmora
