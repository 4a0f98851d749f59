/*
 * Decides from the session list, under its lock, whether text may go to a session.
 */
#include "session/input_guard.h"

#include <mutex>

#include "core/core.h"

namespace velmora {

std::optional<std::string> input_blocked_reason(Core& core, std::string_view session_id) {
  std::lock_guard<std::mutex> lock(core.sessions_mu);
  for (const Adventurer& a : core.sessions.list) {
    if (a.id != session_id) continue;
    if (!a.pending.empty() || a.question.has_value() || a.terminal_wait ||
        a.status == AdventurerStatus::kAwaiting) {
      return std::string(kInputBlocked);
    }
    // The first entry with the id decides; later duplicates are not looked at.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace velmora
