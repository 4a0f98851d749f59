// The hold of one hook request on its HTTP connection: the wait until a
// decision comes, the caller goes away or the time limit passes (with the
// reminders on the way), and the signed answer the agent gets. The hook
// request handler runs the holds; what a request is on its session and the
// rules that end one live in the gate (gate/held_requests.h).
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
#include "util/json.h"

namespace velmora {

// The fixed message of every denial answer.
inline constexpr const char kDenyMessage[] =
    "사용자가 벨모라(Velmora) 앱에서 이 요청을 거절했어요. (Denied by the user in Velmora.)";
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

}  // namespace velmora
