/*
 * Passes each chat lookup straight to the matching finder and returns its answer unchanged.
 */
#include "chat/agent_cli.h"

#include "proc/agent_cli.h"

namespace velmora {

std::optional<std::string> chat_claude_cli() { return find_claude_cli(); }
std::optional<std::string> chat_codex_cli() { return find_codex_cli("codex"); }

}  // namespace velmora
