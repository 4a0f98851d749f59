// Applies an agent's hook events (everything but a permission request) to the
// session list: records are made or refreshed, status, tool, note and
// sub-agents move, and requests the user evidently answered in the agent's own
// terminal are closed. The hook request handler calls it under the sessions
// lock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/adventurer.h"
#include "core/core.h"
#include "rozid/labels.h"
#include "util/json.h"

namespace velmora {

// Journal result of a wait or request the user answered in the terminal.
inline constexpr const char kTerminalUnknown[] = "unknown";
// Note of a failed turn that reported no error text.
inline constexpr const char kApiErrorNote[] = "API 오류";

// Called once for every request or wait an event closed, at the moment it is
// closed: the session as it stands then, the request taken out of its queue
// (null for a terminal wait), the result ("unknown", "allow" or "deny") and the
// start of the wait. The handler builds the journal entry here (via
// "terminal") and logs it after releasing the sessions lock.
using TerminalCloseFn = std::function<void(const Adventurer& session, const PendingRequest* request,
                                           std::string_view result, uint64_t start_ms)>;

// Clips, in place and UTF-8-safe, the texts of a hook input that a session
// record keeps ("session_id", "agent_id", "agent_type", "tool_name" to
// kMaxHookNameBytes, "cwd" to kMaxHookFolderBytes), so every reader of the
// input agrees on them. The tool input is left whole: a held request answers
// with it, and its shown parts are cut by the summaries.
void clip_hook_input(OJson& input);

// The sub-agent `agent_id` of a session, added (since now_ms) when missing;
// marked active again and given a type it lacked when present.
Companion& companion_upsert(Adventurer& session, std::string_view agent_id,
                            std::string_view agent_type, uint64_t now_ms);

// The first sub-agent with that id, or null.
Companion* find_companion(Adventurer& session, std::string_view agent_id);

// Applies one hook event named `event` from the route's agent label; an input
// that is not an object or has no session id changes nothing. Every closing
// goes to `on_close`, in order. Requires: sessions lock held; takes no lock.
void apply_hook_event(Sessions& sessions, std::string_view agent_label, std::string_view event,
                      const OJson& input, uint64_t now_ms, const TerminalCloseFn& on_close);

}  // namespace velmora
