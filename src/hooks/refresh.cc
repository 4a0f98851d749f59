#include "hooks/refresh.h"

#include <mutex>
#include <optional>
#include <string>

#include "codex/codex_connection.h"
#include "codex/codex_hooks.h"
#include "config/claude_dirs.h"
#include "core/claude_dir_cache.h"
#include "core/core.h"
#include "hooks/claude_hooks.h"
#include "platform/self_exe.h"

namespace velmora {

void refresh_claude_hooks(Core& core) {
  RefreshWishes wishes;
  bool codex_wanted = false;
  {
    std::lock_guard<std::mutex> lock(core.settings_mu);
    wishes.port = core.settings.port;
    wishes.token = core.settings.token;
    wishes.hooks_wanted = core.settings.hooks_wanted;
    wishes.statusline_wanted = core.settings.statusline_wanted;
    codex_wanted = core.settings.codex_wanted;
  }

  std::optional<std::string> exe;
  Result<std::string> own = own_executable_path();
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
