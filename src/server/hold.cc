#include "server/hold.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "core/shared_settings.h"
#include "hooks/signature.h"
#include "notify/waiting.h"

namespace velmora {
namespace asio = boost::asio;

HookReply empty_answer() { return HookReply{}; }

std::vector<uint64_t> reminder_offsets(uint64_t hold_secs) {
  std::vector<uint64_t> out;
  for (uint64_t off : kReminderOffsetsSecs) {
    if (off < hold_secs) out.push_back(off);
  }
  return out;
}

OJson build_hook_answer(const Decision& d) {
  OJson decision = OJson::object();
  switch (d.kind) {
    case DecisionKind::kDeny:
      decision["behavior"] = "deny";
      decision["message"] = kDenyMessage;
      break;
    case DecisionKind::kAlways:
      decision["behavior"] = "allow";
      if (d.value) decision["updatedPermissions"] = *d.value;
      break;
    case DecisionKind::kAnswer:
      decision["behavior"] = "allow";
      if (d.value) decision["updatedInput"] = *d.value;
      break;
    case DecisionKind::kAllow:
      decision["behavior"] = "allow";
      break;
  }
  OJson inner = OJson::object();
  inner["hookEventName"] = "PermissionRequest";
  inner["decision"] = std::move(decision);
  OJson out = OJson::object();
  out["hookSpecificOutput"] = std::move(inner);
  return out;
}

HookReply signed_json_response(Core& core, const OJson& value, std::string_view nonce) {
  HookReply reply;
  reply.body = dump_compact(value);
  if (!is_valid_nonce(nonce)) return reply;
  reply.signature = answer_signature(setting(core, &Settings::sign_key), nonce, reply.body);
  return reply;
}

namespace {

// What wakes a hold: the reply channel and the caller's connection post here,
// and every wake-up runs on the connection's strand.
struct HoldWake {
  explicit HoldWake(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool peer_gone = false;
  bool watching = false;
  bool stopping = false;  // the hold is over: a finished read re-arms nothing
  std::size_t peer_bytes = 0;
  std::array<char, 4096> scratch{};
};

void start_reminder(Core& core, AppHandle& app, const std::string& name, const std::string& body,
                    uint64_t minutes) {
  try {
    std::thread([&core, &app, name, body, minutes] {
      notify_reminder(core, app, name, body, minutes);
    }).detach();
  } catch (const std::exception&) {
    // No thread to be had: this reminder is skipped; the request stays held.
  }
}

// Reads whatever the caller sends while it waits and drops it: a closed (or
// reset) connection, or one that keeps talking, ends the hold. Bytes are read
// rather than left waiting, so a close behind them is still seen and the
// socket never lingers half-closed under a hold.
void watch_peer(const std::shared_ptr<HoldWake>& w, HeldPeer* peer) {
  w->watching = true;
  peer->socket->async_read_some(
      asio::buffer(w->scratch), [w, peer](boost::system::error_code ec, std::size_t n) {
        w->watching = false;
        if (ec == asio::error::operation_aborted) {
          w->timer.cancel();
          return;
        }
        if (!ec && n > 0) {
          peer->spoke = true;
          w->peer_bytes += n;
          if (w->stopping) {
            w->timer.cancel();
            return;
          }
          if (w->peer_bytes <= kHeldPeerByteLimit) {
            watch_peer(w, peer);
            return;
          }
        }
        w->peer_gone = true;
        w->timer.cancel();
      });
}

}  // namespace

asio::awaitable<WaitResult> wait_for_decision(Core& core, AppHandle& app, std::string name,
                                              std::string reminder_body,
                                              OneShotReceiver<Decision> rx, uint64_t hold_secs,
                                              HeldPeer* peer) {
  using clock = std::chrono::steady_clock;
  auto ex = co_await asio::this_coro::executor;
  auto w = std::make_shared<HoldWake>(ex);
  rx.on_ready([w, ex] { asio::post(ex, [w] { w->timer.cancel(); }); });
  if (peer) watch_peer(w, peer);

  const clock::time_point start = clock::now();
  const clock::time_point deadline = start + std::chrono::seconds(hold_secs);
  std::vector<uint64_t> reminders = reminder_offsets(hold_secs);
  std::size_t next_reminder = 0;

  WaitResult result;
  for (;;) {
    // The channel first: a decision ready at the deadline's wake-up wins.
    OneShotWait<Decision> got = rx.poll();
    if (got.outcome == OneShotOutcome::kDecided) {
      result = {WaitOutcome::kDecided, std::move(got.value)};
      break;
    }
    if (got.outcome == OneShotOutcome::kClosed) {
      result = {WaitOutcome::kClosed, std::nullopt};
      break;
    }
    const clock::time_point now = clock::now();
    if (w->peer_gone) {
      result = {WaitOutcome::kClosed, std::nullopt};
      break;
    }
    if (next_reminder < reminders.size() &&
        now >= start + std::chrono::seconds(reminders[next_reminder])) {
      ++next_reminder;
      const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
      start_reminder(core, app, name, reminder_body, static_cast<uint64_t>(secs) / 60);
      continue;
    }
    if (next_reminder >= reminders.size() && now >= deadline) {
      result = {WaitOutcome::kTimedOut, std::nullopt};
      break;
    }
    w->timer.expires_at(next_reminder < reminders.size()
                            ? start + std::chrono::seconds(reminders[next_reminder])
                            : deadline);
    (void)co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }

  // Closing and taking in one step settles the race with a late sender: a
  // decision that landed before the close is the outcome, a later one fails.
  if (std::optional<Decision> late = rx.close_and_take()) {
    result = {WaitOutcome::kDecided, std::move(late)};
  }
  w->stopping = true;
  if (w->watching) {
    boost::system::error_code ec;
    peer->socket->cancel(ec);
    while (w->watching) {
      w->timer.expires_at(clock::time_point::max());
      (void)co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  co_return result;
}

}  // namespace velmora
