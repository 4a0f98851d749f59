#include "hooks/refresh.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

Status move_claude_hooks(Core& core, uint16_t from, uint16_t to) {
  const std::string token = setting(core, &Settings::token);
  std::vector<ClaudeDir> moved;
  std::optional<std::string> last_backup;
  for (const ClaudeDir& dir : claude_dirs(core)) {
    if (!claude_hooks_state(dir).installed) continue;
    Result<HookWriteResult> written = write_claude_hooks(dir.dir, claude_hook_url(to, token, dir.label));
    if (!written.ok()) {
      // Half the folders on one port and half on the other would leave some
      // agents asking a port nobody answers: the rewritten ones go back.
      for (const ClaudeDir& back : moved) {
        (void)write_claude_hooks(back.dir, claude_hook_url(from, token, back.label));  // best effort
      }
      return Status::Err(written.error());
    }
    moved.push_back(dir);
    last_backup = written.value().backup;
  }
  if (last_backup) {
    std::lock_guard<std::mutex> lock(core.hooks_backup_mu);
    core.hooks_backup = last_backup;
  }
  return Status::Ok();
}

}  // namespace velmora
