// The history's state: the transcript index behind the timeline views, the
// diary, recent sessions and the repository board, with the commit lists read
// for them, and the lock that guards it. Built by the setup step beside Core
// and kept as long as the app runs; absent (not yet read) until the first
// update_timeline_cache of the run loads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/adventurer.h"
#include "util/thread_annotations.h"

namespace velmora {

// One event of a transcript as the history views show it.
struct Ev {
  int64_t ts = 0;    // ms of the line that gave it
  std::string k;     // "prompt", "stop", "answer", "error", "question"
  std::string text;  // already shortened
  bool operator==(const Ev&) const = default;
};

// What the history knows of one transcript file; every text empty, every
// list empty and every number 0 until lines are read.
struct FileIdx {
  uint64_t offset = 0;  // bytes consumed; 0 or just after a line feed
  std::string sid;
  std::string cwd;
  std::string branch;
  std::string title;     // the user's title
  std::string ai_title;  // the agent's generated title
  std::string account;   // label of the Claude folder holding the file
  int64_t first = 0;     // ms of the earliest timed line
  int64_t last = 0;      // ms of the latest timed line
  std::vector<std::pair<int64_t, int64_t>> spans;  // active periods, in opening order
  std::vector<Ev> events;                          // file order
  std::vector<Goal> goals;                         // the agent's current to-do list
  int64_t goals_at = 0;   // ms of the line that last changed `goals`
  uint32_t goal_seq = 0;  // tasks created so far through the task tool
  bool operator==(const FileIdx&) const = default;
};

// One commit of a repository's recent history.
struct Commit {
  std::string hash;
  std::string author;
  std::string email;
  std::string subject;
  int64_t ts = 0;  // committer time, ms
  uint32_t added = 0;
  uint32_t removed = 0;
  bool mine = true;
  bool operator==(const Commit&) const = default;
};

// One repository's commits and the monotonic time they were read.
struct CommitEntry {
  int64_t read_mono_ms = 0;
  std::vector<Commit> commits;
  std::string error;  // why the reading gave nothing (git ran out of time); empty otherwise
};

// The transcript index shared by the history views and recent sessions, with
// the commit lists read for them. Both maps are keyed by path_key of the path
// (timeline/paths.h), so "a//b/" and "a/b" are one key.
struct TimelineCache {
  std::string path;  // timeline-cache.json in the data folder
  std::map<std::string, FileIdx> files;
  std::map<std::string, CommitEntry> commit_store;  // never saved
};

// The timeline cache and its lock. The lock is held for a whole update or
// build, git reading included, and never taken with a Core lock held.
struct TimelineState {
  std::mutex mu;
  std::optional<TimelineCache> cache GUARDED_BY(mu);
};

}  // namespace velmora
