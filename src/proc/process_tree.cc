/*
 * Finds and ends process trees by scanning /proc again and again, since new processes can appear
 * between two scans. Each scan becomes a table keyed by pid, from which a tree gains members by
 * parent links and by environment mark. Before a member is killed, its pid and start time must
 * still name the same process. The kill rounds stop when one signals nothing or the round limit is
 * reached. Released tags are shared state behind a mutex and matter only to the sweep over marked
 * processes.
 */
#include "proc/process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "proc/spawn.h"
#include "util/fs.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

constexpr auto kGraceStep = std::chrono::milliseconds(25);
// Gives a SIGKILL time to take effect before the next scan. Over the 20 rounds below, these pauses
// add up to at most 200 ms.
constexpr auto kKillRoundPause = std::chrono::milliseconds(10);
// Rounds of the final kill: each catches what forked during the last.
constexpr int kKillRounds = 20;
constexpr std::size_t kEnvironLimit = 1 << 20;

std::optional<std::string> read_proc_file(pid_t pid, const char* name, std::size_t limit) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return read_fd(fd.get(), limit);
}

// Strict decimal parse: after an optional '-' the whole text must be digits, so "42" gives 42,
// while "", "-", "4x" and "self" give none. read_process_table relies on this to pick the pid
// folders out of /proc.
std::optional<int64_t> number(std::string_view w) {
  if (w.empty()) return std::nullopt;
  bool negative = false;
  if (w.front() == '-') {
    negative = true;
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  int64_t v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    // Checked before the multiplication, so that v * 10 + 9 still fits; the few largest int64_t
    // values are refused too.
    if (v > (INT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

struct Released {
  std::mutex mu;
  std::set<std::string> tags GUARDED_BY(mu);
};

Released& released() {
  static Released* const r = new Released;  // outlives every thread that asks
  return *r;
}

bool is_released(const std::string& tag) {
  Released& r = released();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.tags.count(tag) != 0;
}

// A zombie (Z) or dead (X) process has nothing left to kill. Counting one as signalled would keep
// the kill rounds going until somebody reaps it.
bool live(const ProcEntry& e) { return e.state != 'Z' && e.state != 'X'; }

using Table = std::map<pid_t, ProcEntry>;

Table table_by_pid() {
  Table t;
  for (const ProcEntry& e : read_process_table()) t.emplace(e.pid, e);
  return t;
}

// Adds to `members` every process of `t` below one of `parents` (by pid and
// start time), transitively.
void add_descendants(const Table& t, std::map<pid_t, uint64_t>& members, const std::vector<pid_t>& parents) {
  std::multimap<pid_t, const ProcEntry*> children;
  for (const auto& [pid, e] : t) children.emplace(e.ppid, &e);
  std::vector<pid_t> todo = parents;
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    const auto [lo, hi] = children.equal_range(p);
    for (auto it = lo; it != hi; ++it) {
      const ProcEntry& c = *it->second;
      // emplace succeeds only for a pid not yet in `members`, so each find is queued once and the
      // walk ends. New children of an existing member are reached only if the caller lists that
      // member in `parents`, as grow does.
      if (members.emplace(c.pid, c.start_time).second) todo.push_back(c.pid);
    }
  }
}

// SIGKILL to `pid` if it is still the process that started at `start`: the
// pidfd pins it while its identity is checked.
bool kill_if_same(pid_t pid, uint64_t start) {
  const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) return false;
  // Read after the pidfd is open. If the pid was reused before that, the start time differs and
  // nothing is sent; if the process ends later, the pidfd does not pass to a newcomer with the
  // same pid.
  const std::optional<std::string> stat = read_proc_file(pid, "stat", 4096);
  const std::optional<ProcEntry> e = stat ? parse_proc_stat(*stat) : std::nullopt;
  if (!e || e->start_time != start || !live(*e)) return false;
  return ::syscall(SYS_pidfd_send_signal, pidfd.get(), SIGKILL, nullptr, 0) == 0;
}

struct Tree {
  std::shared_ptr<ChildProcess> root;
  std::map<pid_t, uint64_t> members;  // pid to start time
  uint64_t root_start = 0;
};

bool root_running(const Tree& tree) { return !tree.root->try_wait().has_value(); }

// Members by ancestry: below a running root, and below every member seen.
void grow(Tree& tree, const Table& t) {
  std::vector<pid_t> parents;
  // Only a running root may lend its pid: once try_wait has reaped it, the kernel can give the
  // number to an unrelated process. The start time is noted here because add_marked still needs it
  // after the root is gone.
  if (root_running(tree)) {
    parents.push_back(tree.root->pid());
    const auto it = t.find(tree.root->pid());
    if (it != t.end() && tree.root_start == 0) tree.root_start = it->second.start_time;
  }
  for (const auto& [pid, start] : tree.members) {
    // A different start time means a reused pid: with 812 recorded at 5000 and listed now at 9300,
    // it adds no parent.
    const auto it = t.find(pid);
    if (it != t.end() && it->second.start_time == start) parents.push_back(pid);
  }
  add_descendants(t, tree.members, parents);
}

// Members by mark: every process started after the root that carries its tag.
void add_marked(Tree& tree, const Table& t) {
  if (tree.root->tag().empty()) return;
  for (const auto& [pid, e] : t) {
    // The cheap checks come first, since tree_mark_of opens a file per process. A process older
    // than the root cannot have inherited its mark; while root_start is still 0, the age check
    // excludes nobody.
    if (pid == tree.root->pid() || !live(e) || e.start_time < tree.root_start) continue;
    if (tree.members.count(pid) != 0) continue;
    if (tree_mark_of(pid) == tree.root->tag()) tree.members.emplace(pid, e.start_time);
  }
}

}  // namespace

std::optional<ProcEntry> parse_proc_stat(std::string_view text) {
  const std::size_t open = text.find('(');
  // In "42 (a) b) S 1 42 42 ..." the last ")" ends the name, so the fields begin at "S".
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcEntry e;
  const std::optional<int64_t> pid = number(text.substr(0, text.find(' ')));
  if (!pid || *pid <= 0) return std::nullopt;
  e.pid = static_cast<pid_t>(*pid);
  // Fields from the third on: state ppid pgrp session tty_nr tpgid flags
  // minflt cminflt majflt cmajflt utime stime cutime cstime priority nice
  // num_threads itrealvalue starttime.
  std::vector<std::string_view> f;
  std::string_view rest = text.substr(close + 1);
  std::size_t i = 0;
  while (i < rest.size() && f.size() < 20) {
    while (i < rest.size() && rest[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n') ++i;
    if (i > start) f.push_back(rest.substr(start, i - start));
    if (i < rest.size() && rest[i] == '\n') break;
  }
  // The list begins at the line's third field, so the start time, field 22, sits at f[19]. With
  // fewer than 20 entries it is missing.
  if (f.size() < 20 || f[0].size() != 1) return std::nullopt;
  e.state = f[0][0];
  const auto ppid = number(f[1]), pgid = number(f[2]), sid = number(f[3]), start = number(f[19]);
  if (!ppid || !pgid || !sid || !start || *start < 0) return std::nullopt;
  e.ppid = static_cast<pid_t>(*ppid);
  e.pgid = static_cast<pid_t>(*pgid);
  e.sid = static_cast<pid_t>(*sid);
  e.start_time = static_cast<uint64_t>(*start);
  return e;
}

std::vector<ProcEntry> read_process_table() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  std::vector<pid_t> pids;
  while (const dirent* d = ::readdir(dir)) {
    if (const std::optional<int64_t> n = number(d->d_name); n && *n > 0) pids.push_back(static_cast<pid_t>(*n));
  }
  ::closedir(dir);
  out.reserve(pids.size());
  for (const pid_t pid : pids) {
    const std::optional<std::string> stat = read_proc_file(pid, "stat", 4096);
    if (!stat) continue;
    if (std::optional<ProcEntry> e = parse_proc_stat(*stat)) out.push_back(*e);
  }
  return out;
}

std::optional<std::string> tree_mark_in(std::string_view env) {
  // The "=" belongs to the key, so a longer variable name that merely begins like the mark's does
  // not match.
  const std::string key = std::string(kTreeMarkName) + "=";
  std::size_t i = 0;
  while (i < env.size()) {
    std::size_t end = env.find('\0', i);
    if (end == std::string_view::npos) end = env.size();
    const std::string_view entry = env.substr(i, end - i);
    if (entry.starts_with(key)) return std::string(entry.substr(key.size()));
    i = end + 1;
  }
  return std::nullopt;
}

std::optional<std::string> tree_mark_of(pid_t pid) {
  const std::optional<std::string> env = read_proc_file(pid, "environ", kEnvironLimit);
  if (!env) return std::nullopt;
  return tree_mark_in(*env);
}

void release_tree(const ChildProcess& child) {
  if (child.tag().empty()) return;
  Released& r = released();
  std::lock_guard<std::mutex> lock(r.mu);
  r.tags.insert(child.tag());
}

void end_process_trees(const std::vector<TreeEnd>& ends, std::chrono::milliseconds grace) {
  std::vector<Tree> trees;
  for (const TreeEnd& end : ends) {
    if (end.root) trees.push_back(Tree{end.root, {}, 0});
  }
  if (trees.empty()) return;
  {
    // Taken before any signal: when a root dies, its children are reparented, and only members
    // recorded by then can still be followed by ancestry.
    const Table t = table_by_pid();
    for (Tree& tree : trees) grow(tree, t);
  }
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (ends[i].first_signal != 0) (void)trees[i].root->signal(ends[i].first_signal);
  }
  const auto until = std::chrono::steady_clock::now() + grace;
  // A zero grace skips this loop. Otherwise it ends as soon as no root is running, so descendants
  // left behind do not get the rest of the grace.
  while (std::chrono::steady_clock::now() < until) {
    const bool any_running = std::any_of(trees.begin(), trees.end(), root_running);
    if (!any_running) break;
    std::this_thread::sleep_for(kGraceStep);
    // Tools started or reparented during the grace are followed as they come.
    const Table t = table_by_pid();
    for (Tree& tree : trees) grow(tree, t);
  }
  for (int round = 0; round < kKillRounds; ++round) {
    const Table t = table_by_pid();
    int signalled = 0;
    for (Tree& tree : trees) {
      if (root_running(tree) && tree.root->signal(SIGKILL)) ++signalled;
      grow(tree, t);
      add_marked(tree, t);
      for (const auto& [pid, start] : tree.members) {
        if (kill_if_same(pid, start)) ++signalled;
      }
    }
    if (signalled == 0) break;
    std::this_thread::sleep_for(kKillRoundPause);
  }
}

void end_process_tree(const std::shared_ptr<ChildProcess>& root, int first_signal, std::chrono::milliseconds grace) {
  end_process_trees({TreeEnd{root, first_signal}}, grace);
}

int kill_marked_processes() {
  const std::string& prefix = tree_mark_prefix();
  const pid_t self = ::getpid();
  int total = 0;
  for (int round = 0; round < kKillRounds; ++round) {
    const Table t = table_by_pid();
    // Rebuilt in each round, so marks and releases are judged afresh and late forks are included.
    std::map<pid_t, uint64_t> victims;
    std::vector<pid_t> marked;
    for (const auto& [pid, e] : t) {
      if (pid == self || !live(e)) continue;
      const std::optional<std::string> mark = tree_mark_of(pid);
      if (!mark || !mark->starts_with(prefix) || is_released(*mark)) continue;
      victims.emplace(pid, e.start_time);
      marked.push_back(pid);
    }
    // What a marked process started without the mark (an emptied
    // environment) goes with it.
    add_descendants(t, victims, marked);
    int signalled = 0;
    for (const auto& [pid, start] : victims) {
      const auto it = t.find(pid);
      if (it == t.end() || !live(it->second)) continue;
      // A descendant reached by ancestry may carry a released tag of its own and is then spared. A
      // missing or unreadable mark does not spare it.
      if (const std::optional<std::string> mark = tree_mark_of(pid); mark && is_released(*mark)) continue;
      if (kill_if_same(pid, start)) ++signalled;
    }
    total += signalled;
    if (signalled == 0) break;
    std::this_thread::sleep_for(kKillRoundPause);
  }
  return total;
}

}  // namespace velmora
