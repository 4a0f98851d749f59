// The app's own chats and terminals in the session list: running chats become
// status rows, session records point at their newest chat and at the Claude
// terminal whose process runs them, and terminal sessions idle past the
// user's limit are put to sleep. Steps of the session watcher's round.
//
// Locks: the Chats or Terms lock and the sessions lock are taken one after the
// other, never nested; the process table is read with no lock held, and a
// terminal is never written to under any lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "platform/proc_info.h"
#include "pty/registry.h"
#include "watcher/hold_meter.h"
#include "watcher/sess_file.h"

namespace velmora {

// Reads the process map; tests count or fake the reads.
using ProcessMapReader = std::function<ProcessMap()>;
// Types the exit command into the terminal of a session and marks it slept;
// its refusal or failure is not looked at.
using SleepSessionFn = std::function<void(const std::string& sid)>;

// The deepest parent walk from a status file's process to its terminal's.
inline constexpr int kMaxParentSteps = 16;

// The row of the next running chat that is not a Codex chat at or after `it`,
// advancing `it` past it; none at `end`. Requires: Chats lock held.
template <typename It>
std::optional<SessionRow> next_chat_session(It& it, It end) {
  for (; it != end; ++it) {
    const ChatInfo& c = it->second.info;
    if (c.exited || c.agent == "codex") continue;
    SessionRow r;
    r.session_id = c.sid;
    r.cwd = c.cwd;
    r.kind = "chat";
    r.status = c.busy ? "busy" : "idle";
    r.account = c.account;
    r.entrypoint = "chat";
    r.last_update = c.last_event < 0 ? 0 : static_cast<uint64_t>(c.last_event);
    r.started_at = c.started < 0 ? 0 : static_cast<uint64_t>(c.started);
    r.pid = c.pid.value_or(0);
    ++it;
    return r;
  }
  return std::nullopt;
}

// Marks rows whose session holds a request ("waiting"/"permission prompt") or
// a question ("waiting"/"input needed"). Requires: sessions lock held.
void mark_waiting_chat_rows(const std::vector<Adventurer>& list, std::vector<SessionRow>& rows);

// The rows of the running non-Codex chats, marked. Takes the Chats lock, then
// (after releasing it) the sessions lock.
std::vector<SessionRow> chat_session_rows(Chats& chats, Core& core, HoldMeter* meter = nullptr);

// Points each record's `chat` at the highest live chat of its session, or
// clears it. Takes the Chats lock (via list_chats), then the sessions lock.
bool link_chats(Chats& chats, Core& core, HoldMeter* meter = nullptr);

// True when `pid` is `ancestor` or reaches it within 16 parent steps. Pure.
bool descends_from(uint32_t pid, uint32_t ancestor, const ProcessMap& parents);

// Teaches live Claude terminals the session id of the row whose process they
// run (announcing the terminal list when one changed), then points each
// record's `term` at its terminal or clears it. Reads the process map only
// when some live Claude terminal lacks its session id. Takes the Terms lock
// and the sessions lock one after the other; the map is read with no lock held.
bool link_terminals(Terms& terms, AppHandle& app, const std::vector<SessionRow>& rows, Core& core,
                    const ProcessMapReader& read_map, HoldMeter* meter = nullptr);

// The session ids to put to sleep: live, unslept Claude terminals with no
// unsent text and no input since the cutoff, whose idle or returned session
// holds nothing and was last updated before the cutoff. Takes the Terms lock
// for a copy, then the sessions lock; the two are never held together.
std::vector<std::string> idle_terminal_sessions(Terms& terms, Core& core, uint32_t limit_min, uint64_t now,
                                                HoldMeter* meter = nullptr);

// Puts every idle terminal session to sleep through `sleep`, with no lock held.
void sleep_idle_terminals(Terms& terms, Core& core, uint32_t limit_min, uint64_t now, const SleepSessionFn& sleep,
                          HoldMeter* meter = nullptr);

}  // namespace velmora
