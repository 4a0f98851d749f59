// Journals a finished agent turn; called by the hook handler for every "Stop"
// event after the event has been applied to its session.
#pragma once

#include "core/core.h"
#include "util/json.h"

namespace velmora {

// Appends {ts, sid, name, cwd, kind:"turn"} for the input's "session_id" (name
// and cwd of that session, empty when unknown). Takes the sessions lock, then
// after releasing it the journal lock; call with no Core lock held.
void log_turn(Core& core, const Json& input);
void log_turn(Core& core, const OJson& input);

}  // namespace velmora
