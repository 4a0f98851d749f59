// What the chat threads and commands reach: the shared state (data folder,
// sessions, held requests), the event bus and the chat registry. All three
// live as long as the process.
#pragma once

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"

namespace velmora {

struct ChatDeps {
  Core& core;
  AppHandle& app;
  Chats& chats;
  // Codex's approval requests are held by the gate (gate/held_requests.h)
  // for the user to decide; false declines them at once (the fuzz harness).
  bool hold_approvals = true;
};

}  // namespace velmora
