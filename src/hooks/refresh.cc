#include "hooks/refresh.h"

#include <mutex>
#include <optional>
#include <string>

#include "codex/codex_connection.h"
#include "codex/codex_hooks.h"
#include "config/claude_dirs.h"
#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "core/shared_settings.h"
#include "hooks/claude_hooks.h"
#include "platform/self_exe.h"

namespace velmora {

void refresh_claude_hooks(Core& core) {
  RefreshWishes wishes;
  bool codex_wanted = false;
  read_settings(core, [&](const Settings& s) {
    wishes.port = s.port;
    wishes.token = s.token;
    wishes.hooks_wanted = s.hooks_wanted;
    wishes.statusline_wanted = s.statusline_wanted;
    codex_wanted = s.codex_wanted;
  });

  std::optional<std::string> exe;
  Result<std::string> own = hook_executable_path();
  if (own.ok()) {
    exe = own.value();
  } else if (own.kind() == ErrorKind::kTransientLocation) {
    // Running from a mount that vanishes: every path written now would be dead.
    return;
  }

  refresh_codex_hooks(codex_wanted, codex_home(), exe);

  const RefreshOutcome outcome = refresh_claude_folders(claude_dirs(core), wishes, exe);
  if (outcome.rewrote_hooks) {
    std::lock_guard<std::mutex> lock(core.hooks_backup_mu);
    core.hooks_backup = outcome.last_backup;
  }
}

}  // namespace velmora
