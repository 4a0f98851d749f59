// Applies one round's status rows (status files and in-app chats) to the
// session list: records are made and refreshed, the row's status words move
// the session, waits the agent shows in its own terminal are tracked, held
// requests the agent moved past are closed, and sessions without a row end.
// The session watcher calls both under the sessions lock and journals the
// entries after releasing it.
#pragma once

#include <cstdint>
#include <vector>

#include "core/core.h"
#include "core/requests.h"
#include "watcher/sess_file.h"

namespace velmora {

// A held request younger than this, measured to the row's own update time,
// may be one the row has not seen yet, so it stays held.
inline constexpr uint64_t kCloseGraceMs = 1'500;
// A first row of a session started less than this ago shows it as entering.
inline constexpr uint64_t kFreshSessionMs = 15'000;
// A hook-only Claude record without a row ends after this long unchanged.
inline constexpr uint64_t kHookOnlyQuietMs = 20'001;

// Applies each row in order; appends one journal entry (via "terminal") for
// each wait or request it closes. Returns whether the UI must hear of it.
// Requires: sessions lock held.
bool merge_session_rows(Sessions& sessions, const std::vector<SessionRow>& rows,
                        std::vector<DecisionEntry>& entries, uint64_t now);

// Ends Claude records that no row names: a status-file session in its second
// round without a row, a hook-only one after 20 s with nothing waiting. Held
// requests close with "closed". Returns whether the list changed.
// Requires: sessions lock held.
bool retire_missing_sessions(Sessions& sessions, const std::vector<SessionRow>& rows, uint64_t now,
                             std::vector<DecisionEntry>& entries);

}  // namespace velmora
