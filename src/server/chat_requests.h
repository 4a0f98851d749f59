// The gate's side of the permission requests that the app's own Codex chats
// receive over the app server: they are held like a hook's request, on the
// chat's session, but answered by the chat's loop instead of an HTTP reply.
#pragma once

#include "chat/chat_deps.h"

namespace velmora {

// Records `payload` (a PermissionRequest in the hook input's shape) under
// `req_id` on its "codex" session, with `tx` as its waiter. The waiter goes
// in before the request shows, in the same hold of the journal and sessions
// locks, so a decision made the moment the UI sees it always finds its
// sender and no waiter prune can fall between the two. Takes those locks.
HeldRecord record_chat_request(Core& core, const OJson& payload, uint64_t req_id, OneShotSender<Decision> tx);

}  // namespace velmora
