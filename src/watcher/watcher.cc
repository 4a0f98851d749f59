/*
 * Each round gathers its input first (status files, chats, rollouts, memory), then applies it to
 * the session list in one locked stretch, and afterwards links chats and terminals, journals and
 * broadcasts. The round number alone decides which of the slower steps run, so they are spread
 * over different rounds. Between rounds the watcher itself keeps just that counter; the session
 * list lives in `Core`, shared with other threads under its lock. The list steps take the list and
 * the time as arguments and report whether they changed anything, and those answers add up to the
 * decision to broadcast.
 */
#include "watcher/watcher.h"


#include <algorithm>
#include <map>

#include "core/claude_dir_cache.h"
#include "core/shared_settings.h"
#include "hooks/claude_hooks.h"
#include "hooks/refresh.h"
#include "platform/proc_info.h"
#include "rozid/hook_events.h"
#include "core/requests.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/thread_annotations.h"
#include "watcher/codex_rollouts.h"
#include "watcher/merge.h"
#include "watcher/sess_file.h"

namespace velmora {

namespace {

// Times may come from files and lie ahead of `now`; they count as age 0 instead of wrapping.
uint64_t since(uint64_t t, uint64_t now) { return t > now ? 0 : now - t; }

// Limits in milliseconds. Those ending in 1 are compared with `>=` and `kLeavingGoneMs` with `>`,
// so in each case a record exactly at the round figure still stays: 6,000 ms keeps a leaving
// session, 6,001 removes it.
constexpr uint64_t kEnteringSettleMs = 3'501;
constexpr uint64_t kDoneCompanionMs = 8'001;
constexpr uint64_t kStaleCompanionMs = 60'001;
constexpr uint64_t kLeavingGoneMs = 6'000;
constexpr uint64_t kHookOnlyGoneMs = 21'600'001;

}  // namespace

// Installed hooks that carry another port, token or label count as absent, because the URL they
// should call is compared too.
bool hooks_present(uint16_t port, const std::string& token, const ClaudeDir& dir) {
  if (!claude_hooks_state(dir).installed) return false;
  return !hooks_need_rewrite(dir.dir, claude_hook_url(port, token, dir.label));
}

bool tidy_sessions(std::vector<Adventurer>& list, uint64_t now) {
  bool changed = false;
  for (Adventurer& a : list) {
    // `updated` is left alone, as settling is no news from the agent; row times are still compared
    // with the real last update.
    if (a.status == AdventurerStatus::kEntering && since(a.updated, now) >= kEnteringSettleMs) {
      a.status = AdventurerStatus::kIdle;
      changed = true;
    }
    if (a.unseen && a.status != AdventurerStatus::kReturned) {
      a.unseen = false;
      changed = true;
    }
    // A session at rest keeps no sub-agent past a minute, finished or not.
    const bool at_rest = a.status == AdventurerStatus::kIdle || a.status == AdventurerStatus::kReturned ||
                         a.status == AdventurerStatus::kLeaving;
    // Runs after the settling above, so a session that has just become idle counts as at rest. A
    // finished sub-agent goes at 8,001 ms in any session; an unfinished one stays however old
    // while its session is questing.
    const auto gone = [&](const Companion& c) {
      const uint64_t age = since(c.since, now);
      return (c.done && age >= kDoneCompanionMs) || (at_rest && age >= kStaleCompanionMs);
    };
    const auto before = a.companions.size();
    a.companions.erase(std::remove_if(a.companions.begin(), a.companions.end(), gone), a.companions.end());
    changed |= a.companions.size() != before;
  }
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const Adventurer& a) {
                              // The leaving rule comes first, so held requests do not keep an
                              // ended session. Records backed by a status file are exempt from the
                              // six-hour rule.
                              const uint64_t age = since(a.updated, now);
                              if (a.status == AdventurerStatus::kLeaving && age > kLeavingGoneMs) return true;
                              return age >= kHookOnlyGoneMs && a.pending.empty() && !a.from_file;
                            }),
             list.end());
  changed |= list.size() != before;
  return changed;
}

bool refresh_memory(std::vector<Adventurer>& list, const MemoryReader& read) {
  bool changed = false;
  for (Adventurer& a : list) {
    // No process id or an empty `read` gives no reading, which clears a stored value below.
    const std::optional<uint64_t> bytes = a.pid && read ? read(*a.pid) : std::nullopt;
    if (bytes) {
      // 127 to 129 MiB stays in band 12 and is silent; 129 to 130 enters band 13 and counts.
      // Storing the silent steps does not hide slow growth, since crossing a band edge still
      // shows.
      const uint64_t mb = *bytes >> 20;
      // Drift inside one 10-MiB band is stored but not announced.
      if (!a.mem_mb || mb / 10 != *a.mem_mb / 10) changed = true;
      a.mem_mb = mb;
    } else if (a.mem_mb) {
      a.mem_mb.reset();
      changed = true;
    }
  }
  return changed;
}

std::map<uint32_t, std::optional<uint64_t>> read_memory(const std::vector<uint32_t>& pids, const MemoryReader& read) {
  std::map<uint32_t, std::optional<uint64_t>> out;
  for (uint32_t pid : pids) {
    // A repeated id is read once, and a failed reading is kept as none, so it is not tried again.
    // `read` must not be empty here.
    if (!out.count(pid)) out.emplace(pid, read(pid));
  }
  return out;
}

SessionWatcher::SessionWatcher(Core& core, AppHandle& app, Terms& terms, Chats& chats, WatcherOptions options)
    : core_(core), app_(app), terms_(terms), chats_(chats), options_(std::move(options)) {}

RoundReport SessionWatcher::tick() {
  // Counted before the round runs, so the first round is 1 and a failed one still uses up its
  // number: if round 60 fails before its hook check, the next check is in round 180.
  ++n_;
  try {
    return run_round(n_);
  } catch (...) {
    // A round that failed leaves its part undone; the next one tries again.
    RoundReport r;
    r.n = n_;
    return r;
  }
}

std::vector<std::string> SessionWatcher::check_hooks(const std::vector<ClaudeDir>& dirs) {
  if (!setting(core_, &Settings::hooks_wanted)) return {};
  uint16_t port = 0;
  std::string token;
  // Port and token are copied in one read, so they belong to the same settings.
  read_settings(core_, [&](const Settings& s) {
    port = s.port;
    token = s.token;
  });
  std::vector<bool> ok;
  ok.reserve(dirs.size());
  for (const ClaudeDir& d : dirs) ok.push_back(hooks_present(port, token, d));
  // Also true for an empty folder list, which ends the check here.
  if (std::all_of(ok.begin(), ok.end(), [](bool b) { return b; })) return {};
  refresh_claude_hooks(core_);
  std::vector<std::string> fixed;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    // Only folders that failed before and pass now are reported; one that the refresh could not
    // repair is left out.
    if (!ok[i] && hooks_present(port, token, dirs[i])) fixed.push_back(dirs[i].display);
  }
  return fixed;
}

RoundReport SessionWatcher::run_round(uint64_t n) {
  RoundReport report;
  report.n = n;
  HoldMeter meter;

  // Folders are searched for anew in rounds 1, 31, 61 and so on.
  const std::vector<ClaudeDir> dirs = n % 30 == 1 ? discover_claude_dirs(core_) : claude_dirs(core_);

  // Rounds 60, 180, 300: the first check comes about a minute after the start.
  if (n % 120 == 60) {
    report.fixed = check_hooks(dirs);
    if (!report.fixed.empty()) {
      std::string names;
      for (const std::string& d : report.fixed) names += (names.empty() ? "" : ", ") + d;
      app_.emit_event("rozid://hooks-fixed", OJson(names));
    }
  }

  // None and empty differ: none means no folder could be listed, and without chats the merge and
  // the retiring are then skipped, so sessions do not end for that reason. An empty list does
  // count as a missed round.
  std::optional<std::vector<SessionRow>> rows = read_session_files(dirs);
  std::vector<SessionRow> chat_rows = chat_session_rows(chats_, core_, &meter);
  if (!chat_rows.empty()) {
    if (!rows) rows.emplace();
    for (SessionRow& r : chat_rows) rows->push_back(std::move(r));
  }
  report.rows_present = rows.has_value();

  // The rollouts are read before the sessions lock is taken, so their file
  // reads never hold up the hook server; only the merge runs under the lock.
  std::optional<std::vector<CodexRollout>> rollouts;
  if (n % 5 == 3) {
    if (const std::optional<std::string> home = codex_home()) {
      const std::string sessions_dir = join_path(*home, "sessions");
      // A home without a "sessions" folder gives an empty list, which is still merged; no home at
      // all skips the merge.
      rollouts = is_dir(sessions_dir) ? scan_codex_rollouts(sessions_dir, now_ms()) : std::vector<CodexRollout>{};
    }
  }

  // Memory readings come from /proc, so they are taken before the sessions
  // lock, for every process the list or this round's rows name (the merge
  // takes process ids from the rows only).
  const bool memory_round = n % 5 == 1;
  std::map<uint32_t, std::optional<uint64_t>> memory;
  if (memory_round) {
    std::vector<uint32_t> pids;
    {
      // Held only to copy the ids; the block ends before any memory is read.
      MeteredLock lock(core_.sessions_mu, &meter);
      for (const Adventurer& a : core_.sessions.list) {
        if (a.pid) pids.push_back(*a.pid);
      }
    }
    if (rows) {
      for (const SessionRow& r : *rows) pids.push_back(r.pid);
    }
    memory = read_memory(pids);
  }

  bool changed = false;
  std::vector<DecisionEntry> entries;
  {
    MeteredLock lock(core_.sessions_mu, &meter);
    // Read once the lock is held, so waiting for it does not make the time stale.
    const uint64_t now = wall_now();
    Sessions& sessions = core_.sessions;
    if (rows) {
      changed |= merge_session_rows(sessions, *rows, entries, now);
      changed |= retire_missing_sessions(sessions, *rows, now, entries);
    }
    // A session retired just above was stamped `now`, so it stays listed as leaving for its six
    // seconds.
    changed |= tidy_sessions(sessions.list, now);
    if (memory_round) {
      changed |= refresh_memory(sessions.list, [&memory](uint32_t pid) -> std::optional<uint64_t> {
        // An id that joined the list after the ids were collected has no reading yet and gives
        // none.
        const auto it = memory.find(pid);
        return it == memory.end() ? std::nullopt : it->second;
      });
    }
    if (rollouts) changed |= merge_codex_rollouts(sessions, *rollouts, now);
  }

  // Kept outside the block above: the link steps lock the sessions for their own edits, and
  // `std::mutex` cannot be locked twice by one thread.
  changed |= link_chats(chats_, core_, &meter);
  if (rows) changed |= link_terminals(terms_, app_, *rows, core_, options_.read_process_map, &meter);

  const uint32_t sleep_idle_min = setting(core_, &Settings::sleep_idle_min);
  // A setting of 0 turns sleeping off.
  if (sleep_idle_min != 0 && n % 30 == 0) {
    sleep_idle_terminals(terms_, core_, sleep_idle_min, wall_now(), options_.sleep_session, &meter);
  }

  log_decisions(core_, std::move(entries));
  prune_waiters(core_);
  if (changed) broadcast_state(core_, app_);
  report.changed = changed;
  report.longest_sessions_hold = meter.longest();
  return report;
}

std::unique_ptr<Worker> start_session_watcher(Core& core, AppHandle& app, Terms& terms, Chats& chats,
                                              WatcherOptions options) {
  auto watcher = std::make_shared<SessionWatcher>(core, app, terms, chats, std::move(options));
  return std::make_unique<Worker>("session-watch", [watcher](StopSignal& stop) {
    // Ticks are kept on a fixed schedule: a round that ran long is followed at
    // once by the ones it delayed.
    auto next = std::chrono::steady_clock::now();
    while (stop.sleep_until(next)) {
      watcher->tick();
      // Counted from the schedule, not from the end of the round: if the round due at 0 s takes
      // 2.5 s, those due at 1 s and 2 s run at once.
      next += std::chrono::seconds(1);
    }
  });
}

}  // namespace velmora
