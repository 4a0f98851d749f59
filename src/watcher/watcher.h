// The session watcher: once a second it brings the session list in step with
// Claude Code's status files, Codex's rollouts and the app's own chats and
// terminals, ages records (entering settles, sub-agents and ended sessions
// go), reads the agents' memory, repairs missing hooks every two minutes, and
// broadcasts the list when a round changed it. Started once by the setup step.
//
// Locks: the sessions lock is held for the merge, housekeeping and memory
// step of a round and for the brief link edits; never while reading status
// files or rollouts, reading the process table, touching a registry, emitting,
// broadcasting or journalling.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chat/registry.h"
#include "config/claude_dirs.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "pty/registry.h"
#include "util/worker.h"
#include "watcher/app_links.h"
#include "watcher/hold_meter.h"

namespace velmora {

// How the watcher reaches what it does not own.
struct WatcherOptions {
  // Puts one terminal session to sleep (the typing module's
  // `sleep_terminal_session`); without it the sleep step does nothing.
  SleepSessionFn sleep_session;
  // The process map; `process_parents` unless a test replaces it.
  ProcessMapReader read_process_map = process_parents;
};

// What one round did, for tests and the benchmark.
struct RoundReport {
  uint64_t n = 0;
  bool changed = false;            // the round broadcast the list
  bool rows_present = false;       // some status folder was listed or a chat ran
  std::vector<std::string> fixed;  // display names of folders whose hooks were repaired
  std::chrono::nanoseconds longest_sessions_hold{0};
};

// True when `dir`'s settings.json carries the app's hooks exactly as they would
// be written now for `port` and `token`. Reads the file; no lock.
bool hooks_present(uint16_t port, const std::string& token, const ClaudeDir& dir);

// Ages every record: entering settles after 3.5 s, `unseen` stays only on
// returned records, finished or stale sub-agents go, leaving records go 6 s
// after their update and hook-only records with nothing held after six hours.
// Returns whether anything changed. Requires: sessions lock held.
bool tidy_sessions(std::vector<Adventurer>& list, uint64_t now);

// Resident memory in bytes of a process id; none when it cannot be read.
using MemoryReader = std::function<std::optional<uint64_t>(uint32_t pid)>;

// Re-reads each record's resident memory in whole MiB through `read`; a change
// within the same 10-MiB band is stored but does not count. Requires: sessions
// lock held, so `read` must not touch /proc (see read_memory).
bool refresh_memory(std::vector<Adventurer>& list, const MemoryReader& read);

// The resident memory of each process id, read with no lock held.
std::map<uint32_t, std::optional<uint64_t>> read_memory(const std::vector<uint32_t>& pids,
                                                        const MemoryReader& read = resident_bytes);

// The round loop's state: the round counter and what it reaches.
class SessionWatcher {
 public:
  SessionWatcher(Core& core, AppHandle& app, Terms& terms, Chats& chats, WatcherOptions options = {});

  // Advances the counter and runs that round. Call from one thread at a time
  // with no lock held; never throws.
  RoundReport tick();

  // Runs round `n` without touching the counter (tests drive chosen rounds).
  RoundReport run_round(uint64_t n);

  uint64_t rounds() const { return n_; }

 private:
  std::vector<std::string> check_hooks(const std::vector<ClaudeDir>& dirs);

  Core& core_;
  AppHandle& app_;
  Terms& terms_;
  Chats& chats_;
  WatcherOptions options_;
  uint64_t n_ = 0;
};

// Starts the session watcher as the worker "session-watch", after Core, Terms
// and Chats exist: one round at once, then one a second; rounds missed while
// one ran long follow at once. A stop ends it after its current round. Every
// reference must outlive the worker.
std::unique_ptr<Worker> start_session_watcher(Core& core, AppHandle& app, Terms& terms, Chats& chats,
                                              WatcherOptions options = {});

}  // namespace velmora
