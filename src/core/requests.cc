/*
 * Ends held requests in two halves: functions over the session list take a request out and build
 * its journal entry, while the registry gives up the sender its hold waits on. The entry is built
 * under the sessions lock and handed to log_decisions after that lock is released; its req_id ties
 * the halves together. prune_waiters instead compares the registry with the list and drops what
 * the list no longer has. An insertion counter keeps that sweep from dropping a waiter newer than
 * the list it was given.
 */
#include "core/requests.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/core.h"
#include "journal/journal.h"

namespace velmora {
namespace {

// Unsigned subtraction would wrap if the clock stepped back: start 1000 and now 990 give 0, while
// now 1500 gives 500.
uint64_t since_until(uint64_t start, uint64_t now) { return start > now ? 0 : now - start; }

}  // namespace

void Waiters::insert(uint64_t id, OneShotSender<Decision> tx) {
  std::optional<OneShotSender<Decision>> older;
  std::lock_guard<std::mutex> lock(mu_);
  // Numbers start at 1, so a mark of 0 covers no waiter. A relaxed load is enough because the
  // counter is written only here, under mu_.
  const Mark at = inserted_.load(std::memory_order_relaxed) + 1;
  inserted_.store(at, std::memory_order_seq_cst);
  auto it = slots_.find(id);
  if (it != slots_.end()) {
    // Assigning over the slot directly would close the old sender inside the move assignment,
    // running its ready callback with mu_ held.
    older.emplace(std::move(it->second.tx));
    it->second = Slot{std::move(tx), at};
  } else {
    slots_.emplace(id, Slot{std::move(tx), at});
  }
  // `older` is declared before the lock guard, so it is dropped after unlocking.
}

std::optional<OneShotSender<Decision>> Waiters::take(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  // The move leaves the slot's sender empty, so the erase closes nothing and the hold keeps
  // waiting.
  OneShotSender<Decision> tx = std::move(it->second.tx);
  slots_.erase(it);
  return tx;
}

void Waiters::remove(uint64_t id) { remove_all({id}); }

void Waiters::remove_all(const std::vector<uint64_t>& ids) {
  std::vector<OneShotSender<Decision>> dropped;
  std::lock_guard<std::mutex> lock(mu_);
  for (uint64_t id : ids) {
    auto it = slots_.find(id);
    // Unknown and repeated ids are skipped, so a request whose sender was already taken can be
    // passed again.
    if (it == slots_.end()) continue;
    dropped.push_back(std::move(it->second.tx));
    slots_.erase(it);
  }
}

Waiters::Mark Waiters::mark() const { return inserted_.load(std::memory_order_seq_cst); }

void Waiters::prune(const std::vector<uint64_t>& open, Mark mark) {
  const std::set<uint64_t> keep(open.begin(), open.end());
  std::vector<OneShotSender<Decision>> dropped;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = slots_.begin(); it != slots_.end();) {
    // With mark 5 and only id 7 open, id 8 inserted as number 5 is dropped, while id 9 inserted as
    // number 6 stays although it is not listed.
    if (it->second.inserted > mark || keep.count(it->first) != 0) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(it->second.tx));
    it = slots_.erase(it);
  }
}

bool Waiters::contains(uint64_t id) const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.count(id) != 0;
}

std::size_t Waiters::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.size();
}

std::vector<uint64_t> Waiters::ids() const {
  std::vector<uint64_t> out;
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [id, slot] : slots_) out.push_back(id);
  return out;
}

DecisionEntry make_decision_entry(const Adventurer& session, const PendingRequest* request,
                                  std::string_view result, std::string_view via, uint64_t start,
                                  uint64_t now) {
  DecisionEntry d;
  d.entry.ts = now;
  d.entry.sid = session.id;
  d.entry.name = session.name;
  d.entry.cwd = session.cwd;
  d.entry.kind = kEntryKindDecision;
  if (request) {
    d.entry.tool = request->tool;
    d.entry.key = request->summary;
    d.req_id = request->req_id;
  } else {
    // With no request, key and req_id stay unset, so log_decisions has no waiter to drop for this
    // entry.
    d.entry.tool = session.tool;
  }
  d.entry.result = std::string(result);
  d.entry.via = std::string(via);
  d.entry.wait_ms = since_until(start, now);
  return d;
}

namespace {

// The first queued request `id` in list and queue order, with its session.
std::pair<Adventurer*, std::vector<PendingRequest>::iterator> find_queued(std::vector<Adventurer>& list,
                                                                          uint64_t id) {
  for (Adventurer& s : list) {
    auto it = std::find_if(s.pending.begin(), s.pending.end(),
                           [&](const PendingRequest& r) { return r.req_id == id; });
    if (it != s.pending.end()) return {&s, it};
  }
  // The iterator here belongs to no queue; callers must test the session pointer before using it.
  return {nullptr, {}};
}

}  // namespace

std::optional<Resolved> resolve_pending(std::vector<Adventurer>& list, uint64_t id,
                                        std::string_view result, std::string_view via,
                                        uint64_t now) {
  auto [s, it] = find_queued(list, id);
  if (!s) return std::nullopt;
  PendingRequest req = std::move(*it);
  s->pending.erase(it);
  // A session with requests still queued, or in another status, keeps its status.
  if (s->pending.empty() && s->status == AdventurerStatus::kAwaiting) {
    s->status = AdventurerStatus::kQuesting;
  }
  s->updated = now;
  return Resolved{make_decision_entry(*s, &req, result, via, req.since, now), req.suggestions};
}

std::optional<DecisionEntry> time_out_pending(std::vector<Adventurer>& list, uint64_t id, uint64_t now) {
  auto [s, it] = find_queued(list, id);
  if (!s) return std::nullopt;
  PendingRequest req = std::move(*it);
  s->pending.erase(it);
  if (s->pending.empty()) {
    s->status = AdventurerStatus::kAwaiting;
    // A terminal wait already running keeps its start time; only the reason below is replaced.
    if (!s->terminal_wait) {
      s->terminal_wait = true;
      s->wait_since = now;
    }
    s->terminal_why = kResultTimeout;
  }
  s->updated = now;
  return make_decision_entry(*s, &req, kResultTimeout, kViaTerminal, req.since, now);
}

// An id left out here loses its waiter at the next prune, so every kind of held request must be
// listed.
std::vector<uint64_t> open_request_ids(const std::vector<Adventurer>& list) {
  std::vector<uint64_t> ids;
  for (const auto& s : list) {
    for (const auto& r : s.pending) ids.push_back(r.req_id);
    if (s.question && s.question->req_id) ids.push_back(*s.question->req_id);
  }
  return ids;
}

void log_decisions(Core& core, std::vector<DecisionEntry> entries) {
  if (entries.empty()) return;
  std::vector<uint64_t> ids;
  for (const auto& e : entries) {
    if (e.req_id) ids.push_back(*e.req_id);
  }
  // Holds are released before the journal lock is awaited, and the connection test's waiter is
  // dropped too, though its entry is skipped below.
  core.waiters.remove_all(ids);
  std::lock_guard<std::mutex> lock(core.journal_mu);
  for (auto& e : entries) {
    if (e.entry.sid == kTestSessionId) continue;
    append_decision_log(core.journal, std::move(e.entry));
  }
}

void prune_waiters(Core& core) {
  // Every hook event asks; with no request held there is nothing to drop,
  // and the walk of every session below need not be paid.
  if (core.waiters.empty()) return;
  std::vector<uint64_t> open;
  Waiters::Mark mark;
  {
    // The mark is read under the sessions lock: every request recorded before
    // it is in `open`, and every one recorded after it inserts its waiter
    // past the mark (recording happens before the insertion).
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    open = open_request_ids(core.sessions.list);
    mark = core.waiters.mark();
  }
  core.waiters.prune(open, mark);
}

}  // namespace velmora
