// Codex chats: `codex app-server` speaking JSON-RPC 2.0 over its standard
// input and output. The start handshake, the event loop that turns Codex's
// messages into the chat's state, the exit waiter, and the approvals Codex
// asks for, which go through the gate's held-request flow.
#pragma once

#include "chat/chat_deps.h"
#include "chat/open.h"
#include "util/result.h"

namespace velmora {

// Starts a Codex chat and runs its handshake (up to 20 s and 30 s). On
// failure the chat leaves the registry and its process is killed and reaped.
Result<ChatInfo> open_codex_chat(ChatDeps deps, const ChatOpenArgs& args, bool fork);

}  // namespace velmora
