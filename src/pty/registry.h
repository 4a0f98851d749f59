// The registry of the app's own terminals (`Terms`): one lock around the map
// from terminal id to entry, the id counter, the public view `TermInfo` and the
// "term://list" event. The terminal module (pty/terminal.h) opens, pumps and
// ends the entries; session tracking links them to sessions and puts idle
// ones to sleep.
//
// Lock order: the sessions lock of Core may be held while this lock is taken,
// never the reverse; a backlog's own lock is never held while this one is
// taken. Hold it only for a copy or an edit: writes to a terminal copy
// `writer` out and run after release, snapshots copy `backlog` out.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "pty/backlog.h"
#include "pty/fd_writer.h"
#include "pty/pty_process.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

// One terminal. Removing it from the registry closes its master and writer;
// the output pump keeps its own reader and its share of the backlog.
struct TermEntry {
  uint32_t id = 0;
  std::string kind;  // "shell", "claude", "codex", "login-claude", ...
  std::string title;
  std::string cwd;
  std::optional<std::string> sid;  // agent session id, once known
  std::optional<uint32_t> pid;     // the process the terminal started
  int64_t started = 0;
  std::optional<int64_t> exited;  // absent while the process runs
  std::optional<uint32_t> code;
  bool slept = false;
  int64_t last_input = 0;
  // Written by the output pump without the registry lock.
  std::shared_ptr<std::atomic<int64_t>> last_output = std::make_shared<std::atomic<int64_t>>(0);
  bool unsent_input = false;
  std::shared_ptr<FdWriter> writer;  // absent once the terminal has ended
  std::shared_ptr<PtyMaster> master;  // absent once the terminal has ended
  std::shared_ptr<ChildProcess> process;  // the program at `pid`; SIGHUP ends it
  // Shared with the output pump; locked on its own.
  std::shared_ptr<TermBacklog> backlog = std::make_shared<TermBacklog>();
};

// What the UI sees of one terminal; JSON keys in this order.
struct TermInfo {
  uint32_t id = 0;
  std::string kind;
  std::string title;
  std::string cwd;
  std::optional<uint32_t> pid;
  int64_t started = 0;
  std::optional<int64_t> exited;
  std::optional<uint32_t> code;
  std::optional<std::string> sid;
  bool slept = false;
  int64_t last_output = 0;
  int64_t last_input = 0;
  bool operator==(const TermInfo&) const = default;
};

struct Terms {
  std::mutex mu;
  std::map<uint32_t, TermEntry> entries GUARDED_BY(mu);
  std::atomic<uint32_t> next_id{0};       // the first terminal gets 1
};

// A fresh terminal id (1 first, never reused). Lock-free.
uint32_t next_terminal_id(Terms& terms);

// The public view of one entry. Requires: registry lock held (reads `last_output` atomically).
TermInfo term_info(const TermEntry& entry);

// {"id", "kind", "title", "cwd", "pid", "started", "exited", "code", "sid", "slept",
// "lastOutput", "lastInput"} of one terminal. Pure.
OJson term_info_json(const TermInfo& info);

// Every terminal's view, by id ascending. Takes the registry lock.
std::vector<TermInfo> list_terminals(Terms& terms);

// Emits "term://list" with list_terminals; call with no lock held.
void emit_term_list(Terms& terms, AppHandle& app);

}  // namespace velmora
