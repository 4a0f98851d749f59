// The one shared state of the running desktop app, built once by the setup
// step and reached from every command, worker thread and hook handler; and the
// broadcast of its session list to the UI ("rozid://state"), the tray and the
// phone relay loop. Core keeps what the gate itself needs: the sessions, the
// waiters of held requests, the settings and the journal. Each subsystem keeps
// its own state beside it (cost/cost_state.h, timeline/timeline_state.h,
// team/team_state.h, phone/phone_state.h, board/board_state.h), built by the
// same setup step.
//
// Lock order, where two are held at once: the journal lock before the sessions
// lock; the sessions lock before the terminal registry's lock (Terms). Every
// other operation takes one lock at a time, only for the copy, lookup or edit
// at hand; serialising, emitting, file and network work run after release.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/claude_dirs.h"
#include "config/settings.h"
#include "core/adventurer.h"
#include "core/app_handle.h"
#include "core/claude_dir_cache.h"
#include "core/decision.h"
#include "core/oneshot.h"
#include "core/requests.h"
#include "core/tray_order.h"
#include "core/wake_channel.h"
#include "journal/journal.h"
#include "util/thread_annotations.h"

namespace velmora {

// Where each session id was last found in a session list: the hint behind
// find_session, which every hook event asks. A hint is checked against the
// record it names before it is used, so an edit of the list that moves
// records (an erase, a reorder) costs the next lookups a walk of the list,
// never a wrong answer, and no writer of the list has to keep it in step.
class SessionPositions {
 public:
  std::optional<std::size_t> hint(std::string_view id) const;
  void remember(std::string_view id, std::size_t at);
  void forget(std::string_view id);
  // Drops the hints of ids no longer in a list of `live` records once they
  // outnumber the live ones (sessions that came and went).
  void trim(const std::vector<Adventurer>& list);
  std::size_t size() const { return at_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> at_;
};

// The decision journal in memory and its file.
using JournalState = DecisionJournal;

// The session list with the name of this PC.
struct Sessions {
  std::vector<Adventurer> list;  // insertion order; ids unique
  std::string machine;           // the settings' machineName, copied at start
  SessionPositions positions;    // lookup hints for `list`; see find_session
  // Per folder name: how many session names were handed out for it, so the
  // next new session's number is known without scanning every name again.
  std::unordered_map<std::string, uint64_t> names_given;
};

// The position in `sessions.list` of the record with this id, or none. Takes
// a hint first and walks the list only when the hint is missing or stale.
// Requires the sessions lock (it updates the hints).
std::optional<std::size_t> find_session(Sessions& sessions, std::string_view id);

struct Core {
  // Every field the setup step gives; the rest start empty, `next_req_id` at 1.
  Core(std::string data_dir, Settings settings, JournalState journal);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The app data folder; never changes, so no lock.
  const std::string data_dir;

  // Sessions lock: taken after the journal lock, before the Terms lock.
  std::mutex sessions_mu;
  Sessions sessions GUARDED_BY(sessions_mu);

  // The reply sender of every held request by request id, behind its own
  // lock. Removing an entry drops its sender, which ends the hold as closed.
  Waiters waiters;

  // Request ids, never reused within a run; see next_request_id().
  std::atomic<uint64_t> next_req_id{1};

  // Settings lock: held for a copy or a change only, never across the file
  // write (see core/shared_settings.h, the way to read and change them).
  // Holds the hook token (`token`) and the answer-signing key (`sign_key`).
  std::mutex settings_mu;
  Settings settings GUARDED_BY(settings_mu);
  uint64_t settings_generation GUARDED_BY(settings_mu) = 0;  // numbers each change

  // Save lock: one writer of config.json at a time, after settings_mu is released.
  std::mutex save_mu;
  uint64_t saved_generation GUARDED_BY(save_mu) = 0;  // the newest change on disk

  // The backup path of the last rewrite of Codex's hooks.json.
  std::mutex codex_note_mu;
  std::optional<std::string> codex_note GUARDED_BY(codex_note_mu);

  // Why the local hook server is not serving.
  std::mutex server_error_mu;
  std::optional<std::string> server_error GUARDED_BY(server_error_mu);

  // The backup path of the last successful hook rewrite.
  std::mutex hooks_backup_mu;
  std::optional<std::string> hooks_backup GUARDED_BY(hooks_backup_mu);

  // Journal lock: taken before the sessions lock.
  std::mutex journal_mu;
  JournalState journal GUARDED_BY(journal_mu);

  // The folder-list lock lives inside the cache; never held with the settings lock.
  ClaudeDirCache claude_dir_cache;

  // Runs the broadcasts of broadcast_state, coalesced. Last, so it
  // is joined before anything else of Core goes away.
  TrayWorker tray_worker;
};

// A new request id (1 first). Lock-free; any thread.
uint64_t next_request_id(Core& core);

// Sends the session list everywhere after a change: wakes the state listener
// at once, then Core's broadcast worker copies the list under the sessions
// lock, refreshes the tray (numbered by the tray counter) and emits
// "rozid://state". Broadcasts that come while one waits are covered by it, so
// a burst of hook events costs one snapshot, not one per event; the UI sees
// the newest list within a moment. Call with no Core lock held; any thread.
// `app` must outlive Core's tray worker.
void broadcast_state(Core& core, AppHandle& app);

// Sends one empty message to the installed state listener, if any; a failed
// send is ignored. Takes only the process-wide listener slot's lock.
void wake_state_listener();

// Creates the state-listener channel, puts its sender into the process-wide
// slot (dropping any earlier one) and returns the receiver for the phone relay loop.
WakeReceiver install_state_listener();

// Empties the process-wide slot, which closes the installed listener.
void uninstall_state_listener();

// The state snapshot of the current list (the `get_state` command). Takes the
// sessions lock for the copy only.
std::string get_state(Core& core);

}  // namespace velmora
