// What the chat threads and commands reach: the shared state (data folder,
// sessions, held requests), the event bus and the chat registry. All three
// live as long as the process.
#pragma once

#include <string>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "core/decision.h"
#include "core/oneshot.h"

namespace velmora {

// What the gate says of a permission request it has just recorded.
struct HeldRecord {
  std::string name;     // the session's display name
  std::string tool;     // the tool's display name
  std::string summary;  // one line about the input
};

// Enters a PermissionRequest payload into the gate's pending flow under
// `req_id`: the waiter `tx` and the request on its session, in one hold of
// the journal and sessions locks. The gate provides it (a lower layer cannot
// reach the gate itself); takes those locks.
using RecordChatRequest = HeldRecord (*)(Core& core, const OJson& payload, uint64_t req_id,
                                         OneShotSender<Decision> tx);

struct ChatDeps {
  Core& core;
  AppHandle& app;
  Chats& chats;
  // Null: Codex's approval requests are declined at once.
  RecordChatRequest record_request = nullptr;
};

}  // namespace velmora
