// Ending what a child started. An agent's tools are not in its process group
// (Claude Code starts each tool command in a group of its own), and once the
// agent has ended they are not even its descendants: they were reparented to
// the app, its subreaper (proc/reaper.h). So an end finds a tree twice over:
// by ancestry from /proc while the root lives (and the members seen so far),
// and by the tree mark VELMORA_TREE that spawn_process puts into the root's
// environment and every descendant inherits.
//
// Chats' closes, the app's exit and the update's restart call these; each
// blocks its thread for at most the grace period plus a few milliseconds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proc/child.h"

namespace velmora {

// One line of /proc/<pid>/stat, the fields an end needs.
struct ProcEntry {
  pid_t pid = 0;
  pid_t ppid = 0;
  pid_t pgid = 0;
  pid_t sid = 0;
  char state = '?';
  uint64_t start_time = 0;  // clock ticks after boot: with the pid, one process
};

// The fields of a /proc/<pid>/stat text; none when malformed. The command
// name may hold spaces and ")": the fields are read after the last ")". Pure.
std::optional<ProcEntry> parse_proc_stat(std::string_view text);

// Every process /proc lists now (those that end meanwhile are left out).
std::vector<ProcEntry> read_process_table();

// The value of VELMORA_TREE in a process's starting environment; none when
// absent or unreadable (another user's process, or one that made itself
// undumpable).
std::optional<std::string> tree_mark_of(pid_t pid);

// The tree mark of `environ` text (NUL-separated "NAME=value" entries). Pure.
std::optional<std::string> tree_mark_in(std::string_view environ_text);

// Lets a child's tree go: the exit sweep leaves it and what it started
// alone (the terminal window `start_session` opens, `xdg-open`'s browser).
void release_tree(const ChildProcess& child);

struct TreeEnd {
  std::shared_ptr<ChildProcess> root;
  int first_signal = 0;  // 0: none, straight to the kill
};

// Ends each root and everything it started: `first_signal` to each root,
// then, once every root has ended or `grace` has passed, SIGKILL to each root
// still running and to every remaining member of its tree (the descendants
// seen by ancestry since the call began, and every process carrying its
// tree mark), repeated until none is left. Roots are not reaped here beyond
// a non-blocking check; their owners' waiters do that.
void end_process_trees(const std::vector<TreeEnd>& trees, std::chrono::milliseconds grace);
void end_process_tree(const std::shared_ptr<ChildProcess>& root, int first_signal, std::chrono::milliseconds grace);

// SIGKILL to every process carrying one of this run's tree marks, except the
// released trees, and to its descendants; repeated until none is left. The
// app's last step before it exits. Returns how many were signalled.
int kill_marked_processes();

}  // namespace velmora
