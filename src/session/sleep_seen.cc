/*
 * Ends an in-app terminal's agent by typing its exit command, and clears unseen marks. Both
 * routines change shared entries under a lock and notify the UI after releasing it.
 */
#include "session/sleep_seen.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/core.h"
#include "session/terminal_input.h"

namespace velmora {

Status sleep_terminal_session(Terms& terms, AppHandle& app, std::string_view session_id) {
  const auto terminal = find_session_terminal(terms, session_id);
  if (!terminal) return Status::Err(kSleepNeedsAppTerminal);
  {
    // Must come before the typing: "/exit" would otherwise be appended to the user's unfinished
    // text and submitted with it.
    std::lock_guard<std::mutex> lock(terms.mu);
    auto it = terms.entries.find(*terminal);
    if (it != terms.entries.end() && it->second.unsent_input) return Status::Err(kSleepUnsentInput);
  }
  if (Status s = write_to_terminal(terms, *terminal, "/exit"); !s.ok()) return s;
  // A real pause: the agent's input reader must see the text settle first.
  std::this_thread::sleep_for(std::chrono::milliseconds(kSubmitDelayMs));
  if (Status s = write_to_terminal(terms, *terminal, "\r"); !s.ok()) return s;
  {
    // The lock was free during the writes and the pause, so the entry is looked up again and may
    // be gone.
    std::lock_guard<std::mutex> lock(terms.mu);
    auto it = terms.entries.find(*terminal);
    if (it != terms.entries.end()) it->second.slept = true;
  }
  emit_term_list(terms, app);
  return Status::Ok();
}

void mark_seen(Core& core, AppHandle& app, std::string_view session_id) {
  bool cleared = false;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& a : core.sessions.list) {
      // An entry with the id but no mark is passed over, so a later duplicate can still be
      // cleared.
      if (a.id == session_id && a.unseen) {
        a.unseen = false;
        cleared = true;
        break;
      }
    }
  }
  if (cleared) broadcast_state(core, app);
}

}  // namespace velmora
