// Held requests and their waiters: the one owner of the reply senders (the
// `Waiters` registry in Core) and of the rules every part of the app uses to
// end a request: take it out of its session's queue, make its journal entry,
// release its waiter and journal it. The hook handler, `decide` and
// `answer_question`, the hook events, the session watcher and the chats end
// requests only through these.
//
// A sender removed from the registry is dropped only after the registry's
// lock is released: dropping it wakes its hold, which may at once take the
// lock again.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/adventurer.h"
#include "core/decision.h"
#include "core/oneshot.h"
#include "journal/entry.h"
#include "util/json.h"
#include "util/thread_annotations.h"

namespace velmora {

struct Core;

// The session id of the app's own connection test; never journalled.
inline constexpr const char kTestSessionId[] = "sorvane-connection-test";

// End reasons and channel of holds that ended without a decision.
inline constexpr const char kResultTimeout[] = "timeout";
inline constexpr const char kResultClosed[] = "closed";
inline constexpr const char kViaTerminal[] = "terminal";

// The reply sender of every held request, by request id. Owns its lock; never
// takes another lock while holding it, so it may be used under any Core lock.
class Waiters {
 public:
  // A point in the order of insertions; see prune().
  using Mark = uint64_t;

  // Stores `tx` under `id`. A sender already there is dropped (after the
  // lock), which ends that older hold as closed.
  void insert(uint64_t id, OneShotSender<Decision> tx);

  // Takes the sender of `id` out, if any; the caller sends or drops it.
  std::optional<OneShotSender<Decision>> take(uint64_t id);

  // Drops the senders of these ids: their holds end as closed.
  void remove(uint64_t id);
  void remove_all(const std::vector<uint64_t>& ids);

  // The latest insertion so far. Read it while the open requests are listed:
  // a waiter inserted after it belongs to a request recorded after the list
  // was taken, so prune() leaves it alone.
  Mark mark() const;

  // Drops every waiter inserted up to `mark` whose id is not in `open`.
  void prune(const std::vector<uint64_t>& open, Mark mark);

  bool contains(uint64_t id) const;
  bool empty() const { return size() == 0; }
  std::size_t size() const;
  std::vector<uint64_t> ids() const;

 private:
  struct Slot {
    OneShotSender<Decision> tx;
    Mark inserted = 0;
  };
  mutable std::mutex mu_;
  std::map<uint64_t, Slot> slots_ GUARDED_BY(mu_);
  std::atomic<Mark> inserted_{0};   // written under mu_, read anywhere
};

// A journal entry together with the request it ended, if any. The request id
// lets `log_decisions` drop that request's waiter.
struct DecisionEntry {
  Entry entry;
  std::optional<uint64_t> req_id;
};

// The journal entry of a request's (or, without one, a session's) end. Pure.
DecisionEntry make_decision_entry(const Adventurer& session, const PendingRequest* request,
                                  std::string_view result, std::string_view via, uint64_t start,
                                  uint64_t now);

// What `resolve_pending` took out of a queue.
struct Resolved {
  DecisionEntry entry;
  std::optional<OJson> suggestions;
};

// Takes request `id` out of the first queue that holds it; the session goes
// back to questing when its queue emptied while awaiting. Requires: sessions
// lock held.
std::optional<Resolved> resolve_pending(std::vector<Adventurer>& list, uint64_t id,
                                        std::string_view result, std::string_view via,
                                        uint64_t now);

// Takes request `id` out of its queue as timed out: when it was the last, the
// session stays awaiting and shows the wait in the terminal ("timeout").
// Returns its "timeout" / "terminal" entry. Requires: sessions lock held.
std::optional<DecisionEntry> time_out_pending(std::vector<Adventurer>& list, uint64_t id,
                                              uint64_t now);

// The request ids still open: every pending request and every held question.
// Requires: sessions lock held.
std::vector<uint64_t> open_request_ids(const std::vector<Adventurer>& list);

// Drops the waiters of the entries' requests, then appends every entry but
// the connection test's to the journal. Takes the waiters lock, then (after
// releasing it) the journal lock; call with no Core lock held.
void log_decisions(Core& core, std::vector<DecisionEntry> entries);

// Drops every waiter whose request is no longer open, which ends its hold as
// closed. A request recorded while this runs keeps its waiter. Takes the
// sessions lock, then (after releasing it) the waiters lock.
void prune_waiters(Core& core);

}  // namespace velmora
