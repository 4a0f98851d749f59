#include "gate/decisions.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/requests.h"
#include "util/clock.h"

namespace velmora {
namespace {


const PendingRequest* find_request(const std::vector<Adventurer>& list, uint64_t req_id) {
  for (const Adventurer& s : list) {
    for (const PendingRequest& r : s.pending) {
      if (r.req_id == req_id) return &r;
    }
  }
  return nullptr;
}

void log_one(Core& core, DecisionEntry entry) {
  entry.req_id.reset();  // its waiter is already spent
  std::vector<DecisionEntry> one;
  one.push_back(std::move(entry));
  log_decisions(core, std::move(one));
}

}  // namespace

// The decision is sent while the sessions lock is held, and the request leaves
// its queue only once the hold has accepted it. A hold that ended first (time-
// out, caller gone) therefore still finds its request queued and journals that
// end itself: every request gets exactly one journal line, whoever wins.
Status decide(Core& core, AppHandle& app, uint64_t req_id, DecisionKind kind, std::string_view via) {
  if (kind == DecisionKind::kAnswer) return Status::Err(kAnswerThroughQuestion, ErrorKind::kInvalid);
  std::optional<OneShotSender<Decision>> tx = core.waiters.take(req_id);
  if (!tx) return Status::Err(kRequestAlreadyOver, ErrorKind::kConflict);

  bool found = false;
  bool delivered = false;
  std::optional<DecisionEntry> entry;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    if (const PendingRequest* req = find_request(core.sessions.list, req_id)) {
      found = true;
      Decision d{kind, std::nullopt};
      if (kind == DecisionKind::kAlways) d.value = req->suggestions;
      delivered = tx->send(std::move(d));
      if (delivered) {
        if (auto r = resolve_pending(core.sessions.list, req_id, decision_kind_word(kind), via,
                                     wall_now())) {
          entry = std::move(r->entry);
        }
      }
    }
  }
  broadcast_state(core, app);
  if (!found) {
    tx.reset();  // ends the hold as closed; its guard cleans up
    return Status::Err(kRequestAlreadyOver, ErrorKind::kConflict);
  }
  if (!delivered) return Status::Err(kRequestEndedMeanwhile, ErrorKind::kConflict);
  if (entry) log_one(core, std::move(*entry));
  return Status::Ok();
}

Status answer_question(Core& core, AppHandle& app, uint64_t req_id, const OJson& answers,
                       std::string_view via) {
  if (!answers.is_object() || answers.empty()) return Status::Err(kPickAnAnswer, ErrorKind::kInvalid);
  std::optional<OneShotSender<Decision>> tx = core.waiters.take(req_id);

  bool found = false;
  bool delivered = false;
  std::optional<DecisionEntry> entry;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& s : core.sessions.list) {
      if (!s.question || s.question->req_id != req_id) continue;
      found = true;
      // No waiter: the hold is ending and its release is about to take the
      // request id off the question, which stays shown while the terminal
      // asks. Only a delivered answer takes the question away.
      if (!tx) break;
      // The hold puts the answers into the tool input it keeps.
      delivered = tx->send(Decision{DecisionKind::kAnswer, answers});
      // Not delivered: the hold ended first and its guard takes the request
      // id off the question, which stays shown for the terminal's answer.
      if (!delivered) break;
      PendingQuestion q = std::move(*s.question);
      s.question.reset();
      s.terminal_wait = false;
      if (s.pending.empty() && s.status == AdventurerStatus::kAwaiting) {
        s.status = AdventurerStatus::kQuesting;
      }
      const uint64_t now = wall_now();
      s.updated = now;
      DecisionEntry e = make_decision_entry(s, nullptr, "answer", via, q.since, now);
      e.entry.tool = "AskUserQuestion";
      e.entry.key = q.text;
      entry = std::move(e);
      break;
    }
  }
  broadcast_state(core, app);
  if (found && tx && !delivered) return Status::Err(kQuestionEndedMeanwhile, ErrorKind::kConflict);
  if (!found || !tx) {
    tx.reset();
    return Status::Err(kQuestionAlreadyOver, ErrorKind::kConflict);
  }
  if (entry) log_one(core, std::move(*entry));
  return Status::Ok();
}

}  // namespace velmora
