#include "codex/codex_commands.h"

#include <mutex>

#include "codex/codex_connection.h"
#include "config/config_file.h"
#include "core/core.h"
#include "core/shared_settings.h"

namespace velmora {
namespace {

CodexConnectionEffects core_effects(Core& core) {
  CodexConnectionEffects effects;
  effects.store_note = [&core](const std::string& backup) {
    std::lock_guard<std::mutex> lock(core.codex_note_mu);
    core.codex_note = backup;
  };
  effects.set_codex_wanted = [&core](bool wanted) {
    // A failed save keeps the wish for this run; the next saved change of the
    // settings carries it to the file.
    (void)change_settings(core, [wanted](Settings& s) { s.codex_wanted = wanted; });
  };
  return effects;
}

}  // namespace

CodexStatus codex_status_command(Core& core) { return codex_status(); }

Result<CodexStatus> codex_connect_command(Core& core) { return codex_connect(core_effects(core)); }

Result<CodexStatus> codex_disconnect_command(Core& core) { return codex_disconnect(core_effects(core)); }

}  // namespace velmora
