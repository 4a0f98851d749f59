// Held requests: a permission request or question that waits on its HTTP
// connection until the user decides, the hook caller goes away or the hold
// time-out passes. Owns the records on the session, the wait itself, the
// signed answer. The hook request handler runs the holds; the rules that end
// a request and journal it live with the waiters (core/requests.h).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "core/core.h"
#include "core/decision.h"
#include "core/oneshot.h"
#include "core/requests.h"
#include "journal/entry.h"
#include "journal/journal.h"
#include "util/json.h"

namespace velmora {

// The fixed message of every denial answer.
inline constexpr const char kDenyMessage[] =
    "사용자가 벨모라(Velmora) 앱에서 이 요청을 거절했어요. (Denied by the user in Velmora.)";
// Text of a question whose first question has no text.
inline constexpr const char kDefaultQuestionText[] = "질문이 있어요";
// The longest hold: main Claude agents, connection tests and the app's chats.
inline constexpr uint64_t kLongHoldSecs = 86'340;
// Reminder offsets after the hold began, kept only when before the deadline.
inline constexpr uint64_t kReminderOffsetsSecs[] = {300, 600};

// One HTTP answer of the hook route. An empty body is the empty answer: no
// decision, the agent asks in its own terminal. A body goes as
// application/json.
struct HookReply {
  int status = 200;
  std::string body;
  std::optional<std::string> signature;  // "x-sorvane-sig"
  bool operator==(const HookReply&) const = default;
};

// 200, empty body, no further headers.
HookReply empty_answer();

// The hold time-out from `waitSecs`: 0 -> 86,340; 1..5 -> 5; up to 86,340
// itself; capped at 86,340. Takes the settings lock for the copy.
uint64_t hold_timeout_secs(Core& core);
uint64_t hold_timeout_for_wait_secs(uint64_t wait_secs);

// The reminder offsets (seconds) that lie strictly before a deadline of
// `hold_secs`, in order. Pure.
std::vector<uint64_t> reminder_offsets(uint64_t hold_secs);

// {"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":...}}
// for the decision. Pure.
OJson build_hook_answer(const Decision& decision);

// 200 with the compact body and its signature under the settings' signKey,
// bound to the request's `nonce`. Without a valid nonce (an HTTP hook of the
// agent, which reads the body itself) the body goes unsigned: a signature over
// the body alone could be replayed to any later request. Takes the settings
// lock for the key copy.
HookReply signed_json_response(Core& core, const OJson& value, std::string_view nonce);

// Texts the handler needs of a freshly recorded request.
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

// The question record of an AskUserQuestion tool input (req_id absent). Pure.
PendingQuestion parse_questions(const OJson& input, uint64_t now);

// Finds or makes the session of a question, shows the question (held under
// `req_id` when given) and marks the session awaiting; returns its name.
// Requires: sessions lock held.
std::string record_question(Sessions& sessions, std::string_view agent, const OJson& input,
                            std::optional<uint64_t> req_id, uint64_t now);

// The caller's connection while its request is held: watched so that its
// close ends the hold, whatever it sent after the request.
struct HeldPeer {
  boost::asio::ip::tcp::socket* socket = nullptr;
  bool spoke = false;  // it sent bytes during the hold; they were read and dropped
};

// The most a held caller may send after its request before the hold counts
// it as gone: no client of ours sends anything while it waits.
inline constexpr std::size_t kHeldPeerByteLimit = 64 * 1024;

enum class WaitOutcome { kDecided, kClosed, kTimedOut };

struct WaitResult {
  WaitOutcome outcome = WaitOutcome::kClosed;
  std::optional<Decision> decision;  // present exactly when decided
};

// Waits, on the connection's strand, for whichever comes first: a decision on
// `rx`, the sender dropped, the hook caller gone from `peer` (may be null; it
// is gone when it closes, fails, or sends more than kHeldPeerByteLimit), or
// `hold_secs`. Sends reminders at the kept offsets on detached threads. The
// receiver is closed on every exit; a decision sent before that close wins.
// Holds no lock of Core.
boost::asio::awaitable<WaitResult> wait_for_decision(Core& core, AppHandle& app, std::string name,
                                                     std::string reminder_body,
                                                     OneShotReceiver<Decision> rx,
                                                     uint64_t hold_secs, HeldPeer* peer);

// Ends a held permission request that got no decision: removes its waiter and,
// when it is still queued, takes it out and journals "timeout" (with the
// session's terminal-wait marks) or "closed". Does nothing once disarmed. Call
// with no Core lock held; takes them one at a time.
class PermissionGuard {
 public:
  PermissionGuard(Core& core, AppHandle& app, uint64_t req_id)
      : core_(core), app_(app), req_id_(req_id) {}
  PermissionGuard(const PermissionGuard&) = delete;
  PermissionGuard& operator=(const PermissionGuard&) = delete;
  ~PermissionGuard() { finish(); }

  void disarm() { armed_ = false; }
  void mark_timed_out() { timed_out_ = true; }
  // Runs the release now (at most once).
  void finish();

 private:
  Core& core_;
  AppHandle& app_;
  uint64_t req_id_;
  bool armed_ = true;
  bool timed_out_ = false;
};

// Ends a held question that got no answer: removes its waiter; a question
// that timed out stays shown without its request id, one whose caller went
// away is dropped. No journal entry.
class QuestionGuard {
 public:
  QuestionGuard(Core& core, AppHandle& app, uint64_t req_id)
      : core_(core), app_(app), req_id_(req_id) {}
  QuestionGuard(const QuestionGuard&) = delete;
  QuestionGuard& operator=(const QuestionGuard&) = delete;
  ~QuestionGuard() { finish(); }

  void disarm() { armed_ = false; }
  void mark_timed_out() { timed_out_ = true; }
  void finish();

 private:
  Core& core_;
  AppHandle& app_;
  uint64_t req_id_;
  bool armed_ = true;
  bool timed_out_ = false;
};

// The guards' release as plain functions (also used by tests).
void finish_held_request(Core& core, AppHandle& app, uint64_t req_id, bool timed_out);
void finish_pending(Core& core, AppHandle& app, uint64_t req_id, bool timed_out);

}  // namespace velmora
