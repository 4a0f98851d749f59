/*
 * Answers one hook call, from refusal to reply. After the origin and token checks and JSON
 * parsing, a call takes one of four paths: status-line reports, ordinary events applied to the
 * sessions, questions, or permission requests. The last two, unless turned away early, are
 * recorded in the sessions, given a waiter under a new request id and held in wait_for_decision. A
 * guard then cleans up what was not decided. Locks are released before each co_await, and detached
 * threads send the notifications.
 */
#include "server/handler.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "chat/registry.h"
#include "codex/codex_connection.h"
#include "core/oneshot.h"
#include "core/requests.h"
#include "core/shared_settings.h"
#include "cost/limits_feed.h"
#include "gate/held_requests.h"
#include "core/log_turn.h"
#include "notify/waiting.h"
#include "rozid/hook_events.h"
#include "rozid/labels.h"
#include "util/clock.h"
#include "util/json_depth.h"

namespace velmora {
namespace {

// Any label that begins with "codex" counts, so one with an account suffix such as "codex@work"
// does too.
bool is_codex_label(std::string_view agent) { return agent.size() >= 5 && agent.starts_with("codex"); }

// Whether one of the app's own chats runs this session (none without a registry).
bool has_live_chat(Chats* chats, const std::string& sid) {
  return chats != nullptr && find_chat_by_session(*chats, sid).has_value();
}

// The thread is detached and fn is moved into it, so fn must own copies of short-lived data, and
// what it holds by reference, here core and app, must outlive it.
template <typename Fn>
void on_own_thread(Fn fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::exception&) {
    // No thread to be had: the notification is skipped, the answer is not.
  }
}

}  // namespace

bool token_matches(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char acc = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // A difference leaves bits set for good: 'a' ^ 'c' is 0x02, and no later OR clears it.
    acc |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return acc == 0;
}

bool is_background_session(Sessions& sessions, std::string_view sid) {
  const auto at = find_session(sessions, sid);
  return at && sessions.list[*at].kind == "bg";
}

boost::asio::awaitable<HookReply> handle_hook(Core& core, AppHandle& app, HookCall call,
                                              HeldPeer* peer, Chats* chats, CostState* cost) {
  if (call.has_origin) co_return HookReply{403, {}, std::nullopt};
  if (!token_matches(call.token, setting(core, &Settings::token))) co_return HookReply{403, {}, std::nullopt};
  // Nesting beyond any real hook input would overflow the stack when the
  // value is later written or compared: treat it like a body that is not JSON.
  if (!json_nesting_within(call.body)) co_return empty_answer();
  // With exceptions off, a malformed body yields a discarded value instead of a throw.
  OJson input = OJson::parse(call.body, nullptr, false);
  if (input.is_discarded()) co_return empty_answer();
  const std::string& agent = call.agent;

  if (agent == "statusline" || agent.starts_with("statusline@")) {
    std::optional<std::string> account;
    const auto at = agent.find('@');
    // "statusline@work" names an account; a bare "statusline" or "statusline@" leaves it unset.
    if (at != std::string::npos && at + 1 < agent.size()) account = split_agent_label(agent).second;
    if (cost) record_statusline_limits(core, *cost, app, account, input);
    co_return empty_answer();
  }

  clip_hook_input(input);
  const std::string event = text_at(input, "hook_event_name");
  if (is_codex_label(agent)) (void)clear_codex_trust_pending();

  if (event != "PermissionRequest") {
    // Entries are gathered under the sessions lock and logged once it is released, which keeps the
    // journal's work out of that hold.
    std::vector<DecisionEntry> closed;
    {
      std::lock_guard<std::mutex> lock(core.sessions_mu);
      const uint64_t now = wall_now();
      apply_hook_event(core.sessions, agent, event, input, now,
                       [&](const Adventurer& s, const PendingRequest* r, std::string_view result,
                           uint64_t start) {
                         closed.push_back(make_decision_entry(s, r, result, kViaTerminal, start, now));
                       });
    }
    log_decisions(core, std::move(closed));
    prune_waiters(core);
    if (event == "Stop") {
      log_turn(core, input);
      // input is copied into the closure because this call may return before the thread has run.
      on_own_thread([&core, &app, input] { notify_finished(core, app, input); });
    }
    broadcast_state(core, app);
    if (cost && (event == "Stop" || event == "StopFailure" || event == "SessionEnd")) wake_vault(*cost);
    co_return empty_answer();
  }

  const std::string sid = text_at(input, "session_id");
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    // Checked before anything is recorded: a background session's request gets the empty answer at
    // once and is not shown as pending.
    if (is_background_session(core.sessions, sid)) co_return empty_answer();
  }
  // Only a JSON true marks a test; the string "true" or the number 1 does not.
  const bool test = input.is_object() && input.contains("sorvane_test") &&
                    input["sorvane_test"].is_boolean() && input["sorvane_test"].get<bool>();
  const bool chat = !sid.empty() && has_live_chat(chats, sid);
  // Such a chat's requests are held through record_chat_request, so holding the hook's copy too
  // would show them twice.
  if (chat && agent.starts_with("codex")) co_return empty_answer();
  const bool question = text_at(input, "tool_name") == "AskUserQuestion";

  if (!test && !chat) {
    const uint64_t quiet_until = setting(core, &Settings::quiet_until);
    // While quiet, nothing is held: a permission request is not recorded, and a question is
    // recorded without a request id, so it cannot be answered in the app.
    if (wall_now() < quiet_until) {
      if (question) {
        {
          std::lock_guard<std::mutex> lock(core.sessions_mu);
          (void)record_question(core.sessions, agent, input, std::nullopt, wall_now());
        }
        broadcast_state(core, app);
      }
      co_return empty_answer();
    }
  }
  const bool sub_agent = !text_at(input, "agent_id").empty();

  if (question) {
    const uint64_t req_id = next_request_id(core);
    auto [tx, rx] = make_oneshot<Decision>();
    // Only a sub-agent outside the app's chats gets the configured wait here; unlike permission
    // requests, a main agent's Codex question takes the long hold.
    const uint64_t hold = (chat || !sub_agent) ? kLongHoldSecs : hold_timeout_secs(core);
    std::string name;
    {
      std::lock_guard<std::mutex> lock(core.sessions_mu);
      name = record_question(core.sessions, agent, input, req_id, wall_now());
    }
    core.waiters.insert(req_id, std::move(tx));
    QuestionGuard guard(core, app, req_id);
    broadcast_state(core, app);
    const OJson tool_input =
        input.contains("tool_input") ? input["tool_input"] : OJson();
    const std::string text = parse_questions(tool_input, wall_now()).text;
    on_own_thread([&core, &app, name, text] { notify_request(core, app, name, "질문", text); });

    WaitResult r = co_await wait_for_decision(core, app, name, text, std::move(rx), hold, peer);
    HookReply reply = empty_answer();
    if (r.outcome == WaitOutcome::kDecided && r.decision) {
      guard.disarm();
      // The answers go into the tool input as the agent sent it, which only
      // this hold keeps.
      Decision d = std::move(*r.decision);
      if (d.kind == DecisionKind::kAnswer && d.value) {
        OJson updated = tool_input;
        // An input {"questions": [...]} goes back as {"questions": [...], "answers": {...}}.
        if (updated.is_object()) updated["answers"] = std::move(*d.value);
        d.value = std::move(updated);
      }
      reply = signed_json_response(core, build_hook_answer(d), call.nonce);
    } else if (r.outcome == WaitOutcome::kTimedOut) {
      guard.mark_timed_out();
    }
    guard.finish();
    co_return reply;
  }

  const uint64_t req_id = next_request_id(core);
  auto [tx, rx] = make_oneshot<Decision>();
  RecordedRequest rec;
  {
    std::lock_guard<std::mutex> journal_lock(core.journal_mu);
    std::lock_guard<std::mutex> sessions_lock(core.sessions_mu);
    rec = record_permission_request(core.journal, core.sessions, agent, input, req_id, wall_now());
  }
  core.waiters.insert(req_id, std::move(tx));
  PermissionGuard guard(core, app, req_id);
  broadcast_state(core, app);
  on_own_thread([&core, &app, rec] { notify_request(core, app, rec.name, rec.tool, rec.summary); });
  const std::string reminder = rec.tool + " · " + rec.summary;
  // With a wait setting of 3, a Codex or sub-agent request outside a chat is held for 5 seconds,
  // the floor; tests, chats and other main agents get the long hold.
  const bool long_hold = test || chat || (!sub_agent && !agent.starts_with("codex"));
  const uint64_t hold = long_hold ? kLongHoldSecs : hold_timeout_secs(core);

  WaitResult r = co_await wait_for_decision(core, app, rec.name, reminder, std::move(rx), hold, peer);
  HookReply reply = empty_answer();
  switch (r.outcome) {
    case WaitOutcome::kDecided: {
      guard.disarm();
      Decision d = r.decision.value_or(Decision{});
      // Codex takes no rule updates: an always-allow is a plain allow there.
      if (is_codex_label(agent) && d.kind == DecisionKind::kAlways) d = Decision{DecisionKind::kAllow, {}};
      reply = signed_json_response(core, build_hook_answer(d), call.nonce);
      break;
    }
    case WaitOutcome::kTimedOut:
      guard.mark_timed_out();
      if (test) reply = signed_json_response(core, OJson{{"velmoraTest", "timeout"}}, call.nonce);
      break;
    // The guard stays armed here, so finish() below closes the request; after a decision that call
    // does nothing.
    case WaitOutcome::kClosed:
      break;
  }
  guard.finish();
  co_return reply;
}

}  // namespace velmora
