// The UI commands `get_transcript` and `recent_sessions` as plain functions:
// the command table reads the arguments and runs these on a blocking worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;
struct TimelineState;

// {"messages", "truncated", "size", "unchanged"} of the session, or the
// not-found text / the system's error text. Blocking; run on a worker.
Result<OJson> get_transcript_command(Core& core, AppHandle& app, const std::string& session_id,
                                     std::optional<uint64_t> known_size);

// The recent-sessions list as a JSON array; never an error. Blocking; run on a worker.
Result<OJson> recent_sessions_command(Core& core, TimelineState& timeline, AppHandle& app);

}  // namespace velmora
