// The Codex connection commands as the running app dispatches them: the plain
// commands of codex_connection.h bound to Core's codex_note and its settings.
// Run synchronously on the dispatching thread; no arguments from the UI.
#pragma once

#include "codex/codex_status.h"
#include "util/result.h"

namespace velmora {

struct Core;

// `codex_status`: the fresh status; never fails. Takes no Core lock.
CodexStatus codex_status_command(Core& core);

// `codex_connect`: writes the entries, stores the backup in codex_note (its
// lock), then sets codexWanted and saves (settings lock); never both locks.
Result<CodexStatus> codex_connect_command(Core& core);

// `codex_disconnect`: removes the entries, then clears codexWanted and saves
// (settings lock).
Result<CodexStatus> codex_disconnect_command(Core& core);

}  // namespace velmora
