/*
 * Each row is matched to its record by session id, a record being made if there is none, and its
 * facts are copied over. The row's status words count only when the row is newer than the record's
 * `updated`; one helper then chooses between a wait in the agent's terminal, a wait on a held
 * request, and work or rest. Waits and requests that close become journal entries in the caller's
 * vector. The retire pass depends on `from_file` and `missed_rounds`, which the merge sets for
 * each row, so it belongs after the merge and on the same rows.
 */
#include "watcher/merge.h"

#include <string_view>
#include <unordered_set>

#include "rozid/hook_events.h"
#include "rozid/labels.h"

namespace velmora {

namespace {

// A time ahead of `now` counts as age 0; plain unsigned subtraction would wrap to a huge age.
uint64_t since(uint64_t t, uint64_t now) { return t > now ? 0 : now - t; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Callers run this before they clear the wait's fields, since the entry is built from the record
// as it stands.
void append_wait_entry(const Adventurer& a, std::vector<DecisionEntry>& entries, uint64_t now) {
  entries.push_back(make_decision_entry(a, nullptr, kTerminalUnknown, kViaTerminal, a.wait_since, now));
}

// Takes out every held request `close` selects, in order, journalling each
// with `result`. Returns whether any was taken.
template <typename Pred>
bool close_requests(Adventurer& a, Pred close, std::string_view result, std::vector<DecisionEntry>& entries,
                    uint64_t now) {
  std::vector<PendingRequest> kept;
  bool any = false;
  for (PendingRequest& r : a.pending) {
    if (close(r)) {
      entries.push_back(make_decision_entry(a, &r, result, kViaTerminal, r.since, now));
      any = true;
    } else {
      kept.push_back(std::move(r));
    }
  }
  a.pending = std::move(kept);
  return any;
}

// The row's state on a record it is newer than. Returns whether a request
// or the question went away, which the UI must hear of even when the status
// itself stays.
bool apply_row_state(Adventurer& a, const SessionRow& row, bool existed, std::vector<DecisionEntry>& entries,
                     uint64_t now) {
  const AdventurerStatus old_status = a.status;
  bool dropped = false;
  const bool waiting = row.status == "waiting";
  // A "waiting" row that names neither word falls to the last branch and is treated as rest, like
  // "idle".
  const bool asks = waiting && (contains(row.waiting_for, "input") || contains(row.waiting_for, "permission"));
  if (asks && a.pending.empty()) {
    // The agent asks in its own terminal and the app holds nothing for it.
    if (!a.terminal_wait) a.wait_since = row.last_update;
    a.terminal_wait = true;
    // A "timeout" reason set earlier is kept. Text with both words gives "question", because
    // "input" is tested first.
    if (a.terminal_why != "timeout") a.terminal_why = contains(row.waiting_for, "input") ? "question" : "permission";
    a.status = AdventurerStatus::kAwaiting;
  } else if (asks) {
    // The app holds the request the agent waits for.
    if (a.terminal_wait) append_wait_entry(a, entries, now);
    if (a.question && !a.question->req_id) {
      a.question.reset();
      dropped = true;
    }
    a.terminal_wait = false;
    a.terminal_why.clear();
    a.status = AdventurerStatus::kAwaiting;
  } else {
    if (a.terminal_wait) append_wait_entry(a, entries, now);
    // A question survives only if it has a request id and the row still says "waiting".
    if (a.question && !(waiting && a.question->req_id)) {
      a.question.reset();
      dropped = true;
    }
    a.terminal_wait = false;
    a.terminal_why.clear();
    // The agent moved past these in its terminal; younger ones may be newer
    // than what the row reports.
    dropped |= close_requests(
        a, [&](const PendingRequest& r) { return r.since + kCloseGraceMs < row.last_update; }, kTerminalUnknown,
        entries, now);
    // The close above is strict: at row time 11,501 a request from 10,000 goes (11,500 < 11,501)
    // and one from 10,001 stays. While such a request is held, a busy row leaves the status alone.
    if (row.status == "busy" || row.status == "shell") {
      if (a.pending.empty()) a.status = AdventurerStatus::kQuesting;
    } else if (row.status == "idle" || waiting) {
      // A record made idle by this same row stays idle, so a long-resting session seen for the
      // first time does not show as just returned.
      a.status = (existed || old_status != AdventurerStatus::kIdle) ? AdventurerStatus::kReturned
                                                                    : AdventurerStatus::kIdle;
      if (old_status == AdventurerStatus::kQuesting || old_status == AdventurerStatus::kAwaiting) a.unseen = true;
      // No grace applies here: once the agent rests, even the youngest request is closed.
      dropped |= close_requests(a, [](const PendingRequest&) { return true; }, kTerminalUnknown, entries, now);
    }
  }
  return dropped;
}

void end_session(Adventurer& a, std::vector<DecisionEntry>& entries, uint64_t now) {
  a.status = AdventurerStatus::kLeaving;
  a.tool.reset();
  if (a.terminal_wait) append_wait_entry(a, entries, now);
  a.question.reset();
  a.terminal_wait = false;
  a.terminal_why.clear();
  // The leaving time that `tidy_sessions` measures starts here.
  a.updated = now;
  close_requests(a, [](const PendingRequest&) { return true; }, kResultClosed, entries, now);
}

}  // namespace

bool merge_session_rows(Sessions& sessions, const std::vector<SessionRow>& rows,
                        std::vector<DecisionEntry>& entries, uint64_t now) {
  bool changed = false;
  for (const SessionRow& row : rows) {
    bool existed = false;
    // Must come before the upsert, after which the id is in the list either way.
    for (const Adventurer& a : sessions.list) existed |= a.id == row.session_id;
    const std::size_t index = upsert_hook_session(sessions, "claude@" + row.account, row.session_id, row.cwd, now);
    // Taken after the upsert, which may grow the list and move its elements.
    Adventurer& a = sessions.list[index];
    if (!existed) {
      // A missing start time is 0 and so counts as old. An entering record is stamped `now`, so
      // this row's status is skipped below unless its time lies ahead.
      if (since(row.started_at, now) < kFreshSessionMs) {
        a.status = AdventurerStatus::kEntering;
        a.updated = now;
      } else {
        // Updated 0 lets this row's own status apply below.
        a.status = AdventurerStatus::kIdle;
        a.updated = 0;
      }
      changed = true;
    }
    a.from_file = true;
    a.missed_rounds = 0;
    a.pid = row.pid;
    a.kind = row.kind;

    std::optional<std::string> host;
    if (!row.host_session_id.empty()) host = row.host_session_id;
    if (a.entry != row.entrypoint || a.host_id != host || a.can_type) {
      a.entry = row.entrypoint;
      a.host_id = host;
      a.can_type = false;
      changed = true;
    }
    if (!row.name.empty() && row.name != a.name) {
      a.name = row.name;
      changed = true;
    }

    // Strictly newer, so an unchanged file is not applied again each round: after a row of time
    // 5,000, another 5,000 does nothing. A leaving session is not revived.
    if (row.last_update > a.updated && a.status != AdventurerStatus::kLeaving) {
      const AdventurerStatus old_status = a.status;
      const bool old_wait = a.terminal_wait;
      const bool dropped = apply_row_state(a, row, existed, entries, now);
      a.updated = row.last_update;
      if (dropped || a.status != old_status || a.terminal_wait != old_wait) changed = true;
    }
  }
  return changed;
}

bool retire_missing_sessions(Sessions& sessions, const std::vector<SessionRow>& rows, uint64_t now,
                             std::vector<DecisionEntry>& entries) {
  // The views point into `rows`, which must stay unchanged while the set is in use.
  std::unordered_set<std::string_view> named;
  for (const SessionRow& r : rows) named.insert(r.session_id);
  bool changed = false;
  for (Adventurer& a : sessions.list) {
    if (a.agent != "claude" || a.status == AdventurerStatus::kLeaving || named.count(a.id)) continue;
    bool end = false;
    if (a.from_file) {
      // One missed round is forgiven: the count ends the session at 2, and the merge sets it back
      // to 0 when a row returns.
      if (a.missed_rounds < 255) ++a.missed_rounds;
      end = a.missed_rounds >= 2;
    } else {
      end = since(a.updated, now) >= kHookOnlyQuietMs && a.pending.empty() && !a.question;
    }
    if (end) {
      end_session(a, entries, now);
      changed = true;
    }
  }
  return changed;
}

}  // namespace velmora
