// Held requests as the gate keeps them: a permission request or question
// recorded on its session with the waiter that will answer it, the hold limit,
// and the rules that end one that got no decision. Below every channel that
// holds or answers a request: the hook server's holds (server/hold.h), the
// app's own Codex chats, and the team and phone loops, which call down here
// and into decide and answer_question (gate/decisions.h). The rules that
// resolve a queued request and journal it live with the waiters
// (core/requests.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/decision.h"
#include "core/oneshot.h"
#include "core/requests.h"
#include "journal/journal.h"
#include "util/json.h"

namespace velmora {

// Text of a question whose first question has no text.
inline constexpr const char kDefaultQuestionText[] = "질문이 있어요";
// The longest hold: main Claude agents, connection tests and the app's chats.
inline constexpr uint64_t kLongHoldSecs = 86'340;

// The hold time-out from `waitSecs`: 0 -> 86,340; 1..5 -> 5; up to 86,340
// itself; capped at 86,340. Takes the settings lock for the copy.
uint64_t hold_timeout_secs(Core& core);
uint64_t hold_timeout_for_wait_secs(uint64_t wait_secs);

// Texts the holder needs of a freshly recorded request.
struct RecordedRequest {
  std::string name;     // the session's display name
  std::string tool;     // the tool's display name
  std::string summary;  // the one-line summary of the input
};

// Appends the held request `req_id` to its session's queue (made on first
// sight) and marks the session awaiting. Requires: the journal lock and then
// the sessions lock held, in that order.
RecordedRequest record_permission_request(const DecisionJournal& journal, Sessions& sessions,
                                          std::string_view agent, const OJson& input,
                                          uint64_t req_id, uint64_t now);

// Records `payload` (a PermissionRequest in the hook input's shape) under
// `req_id` on its "codex" session, with `tx` as its waiter: an approval request
// of one of the app's own Codex chats, answered by the chat's loop instead of
// an HTTP reply. The waiter goes in before the request shows, in the same
// hold of the journal and sessions locks, so a decision made the moment the
// UI sees it always finds its sender and no waiter prune can fall between the
// two. Takes those locks.
RecordedRequest record_chat_request(Core& core, const OJson& payload, uint64_t req_id, OneShotSender<Decision> tx);

// The question record of an AskUserQuestion tool input (req_id absent). Pure.
PendingQuestion parse_questions(const OJson& input, uint64_t now);

// Finds or makes the session of a question, shows the question (held under
// `req_id` when given) and marks the session awaiting; returns its name.
// Requires: sessions lock held.
std::string record_question(Sessions& sessions, std::string_view agent, const OJson& input,
                            std::optional<uint64_t> req_id, uint64_t now);

// Runs `release` for a held item once, when finished or at the latest on
// destruction, unless disarmed first. Call with no Core lock held.
class HeldGuard {
 public:
  using Release = void (*)(Core& core, AppHandle& app, uint64_t req_id, bool timed_out);
  HeldGuard(Core& core, AppHandle& app, uint64_t req_id, Release release)
      : core_(core), app_(app), req_id_(req_id), release_(release) {}
  HeldGuard(const HeldGuard&) = delete;
  HeldGuard& operator=(const HeldGuard&) = delete;
  ~HeldGuard() { finish(); }

  void disarm() { armed_ = false; }
  void mark_timed_out() { timed_out_ = true; }
  // Runs the release now (at most once).
  void finish() {
    if (!armed_) return;
    armed_ = false;
    release_(core_, app_, req_id_, timed_out_);
  }

 private:
  Core& core_;
  AppHandle& app_;
  uint64_t req_id_;
  Release release_;
  bool armed_ = true;
  bool timed_out_ = false;
};

// The guards' release as plain functions (also used by tests).
void finish_held_request(Core& core, AppHandle& app, uint64_t req_id, bool timed_out);
void finish_pending(Core& core, AppHandle& app, uint64_t req_id, bool timed_out);

// Ends a held permission request that got no decision: removes its waiter and,
// when it is still queued, takes it out and journals "timeout" (with the
// session's terminal-wait marks) or "closed". Takes the Core locks one at a time.
class PermissionGuard : public HeldGuard {
 public:
  PermissionGuard(Core& core, AppHandle& app, uint64_t req_id) : HeldGuard(core, app, req_id, finish_held_request) {}
};

// Ends a held question that got no answer: removes its waiter; a question
// that timed out stays shown without its request id, one whose caller went
// away is dropped. No journal entry.
class QuestionGuard : public HeldGuard {
 public:
  QuestionGuard(Core& core, AppHandle& app, uint64_t req_id) : HeldGuard(core, app, req_id, finish_pending) {}
};

}  // namespace velmora
