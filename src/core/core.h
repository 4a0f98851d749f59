// The one shared state of the running desktop app, built once by the setup
// step and reached from every command, worker thread and hook handler; and the
// broadcast of its session list to the UI ("rozid://state"), the tray and the
// phone relay loop.
//
// Lock order, where two are held at once: the journal lock before the sessions
// lock; the sessions lock before the terminal registry's lock (Terms). Every
// other operation takes one lock at a time, only for the copy, lookup or edit
// at hand; serialising, emitting, file and network work run after release.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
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
#include "core/core_groups.h"
#include "core/decision.h"
#include "core/oneshot.h"
#include "core/requests.h"
#include "core/tray_order.h"
#include "core/wake_channel.h"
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

// The session list with the name of this PC.
struct Sessions {
  std::vector<Adventurer> list;  // insertion order; ids unique
  std::string machine;           // the settings' machineName, copied at start
  SessionPositions positions;    // lookup hints for `list`; see find_session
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

  // Cost summary lock.
  std::mutex vault_mu;
  CostSummaryState vault GUARDED_BY(vault_mu);

  // Settings lock: held for a copy or a change only, never across the file
  // write (see core/shared_settings.h, the way to read and change them).
  // Holds the hook token (`token`) and the answer-signing key (`sign_key`).
  std::mutex settings_mu;
  Settings settings GUARDED_BY(settings_mu);
  uint64_t settings_generation GUARDED_BY(settings_mu) = 0;  // numbers each change

  // Save lock: one writer of config.json at a time, after settings_mu is released.
  std::mutex save_mu;
  uint64_t saved_generation GUARDED_BY(save_mu) = 0;  // the newest change written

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

  std::mutex limits_mu;
  LimitsState limits GUARDED_BY(limits_mu);

  // The folder-list lock lives inside the cache; never held with the settings lock.
  ClaudeDirCache claude_dir_cache;

  // Usage-limit warnings already given.
  std::mutex limit_alerts_mu;
  std::vector<std::string> limit_alerts GUARDED_BY(limit_alerts_mu);

  // Wakes the cost loop.
  std::mutex vault_wake_mu;
  std::optional<WakeSender> vault_wake GUARDED_BY(vault_wake_mu);

  // Set when the cost worker's first pass has ended; see wait_first_cost_pass().
  std::mutex first_cost_pass_mu;
  std::condition_variable first_cost_pass_cv;
  bool first_cost_pass_done GUARDED_BY(first_cost_pass_mu) = false;

  std::mutex team_mu;
  TeamViewState team GUARDED_BY(team_mu);

  // Wakes the relay loop.
  std::mutex team_wake_mu;
  std::optional<WakeSender> team_wake GUARDED_BY(team_wake_mu);

  // Each queue carries its own lock.
  RelayQueues relay;

  // Timeline cache lock: held for a whole update or build, git reading
  // included; never taken with another Core lock held.
  std::mutex timeline_mu;
  std::optional<TimelineCache> timeline_cache GUARDED_BY(timeline_mu);

  std::mutex board_mu;
  BoardCache board GUARDED_BY(board_mu);

  // Runs the broadcasts of broadcast_state, coalesced. Last, so it
  // is joined before anything else of Core goes away.
  TrayWorker tray_worker;
};

// Marks the cost worker's first pass as ended and wakes its waiters. Any thread.
void end_first_cost_pass(Core& core);

// Waits until the cost worker's first pass has ended, at most `limit`; true
// when it has. The history's first read of the same transcripts waits for it:
// two whole reads of the tree at once share the disk and hold both their
// memory at the start. Call with no Core lock held.
bool wait_first_cost_pass(Core& core, std::chrono::milliseconds limit);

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
