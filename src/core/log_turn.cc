/*
 * Both overloads read the session id from their own JSON type and share one helper, which copies
 * the session's name and cwd out before it touches the journal, so the two locks are never nested.
 */
#include "core/log_turn.h"

#include <mutex>
#include <string>

#include "util/clock.h"

namespace velmora {
namespace {

void log_turn_of(Core& core, std::string sid) {
  Entry entry;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == sid) {
        entry.name = a.name;
        entry.cwd = a.cwd;
        break;
      }
    }
  }
  entry.ts = wall_now();
  // Moved only here, because the search above still compares against it.
  entry.sid = std::move(sid);
  entry.kind = kEntryKindTurn;
  std::lock_guard<std::mutex> lock(core.journal_mu);
  append_decision_log(core.journal, std::move(entry));
}

}  // namespace

void log_turn(Core& core, const Json& input) { log_turn_of(core, text_at(input, "session_id")); }
void log_turn(Core& core, const OJson& input) { log_turn_of(core, text_at(input, "session_id")); }

}  // namespace velmora
