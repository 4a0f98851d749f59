/*
 * Holds a request open until it is decided, times out or loses its caller, and keeps the sessions
 * in step. The record functions turn hook input into a pending request or question and need the
 * sessions lock held by the caller. wait_for_decision then sleeps on one timer, which the decision
 * channel and the connection's reader cancel to wake it. build_hook_answer and
 * signed_json_response turn a decision into the reply, while the guards' finish() settles what was
 * left undecided in the sessions.
 */
#include "server/held.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "core/shared_settings.h"
#include "hooks/signature.h"
#include "journal/redact.h"
#include "notify/waiting.h"
#include "rozid/labels.h"
#include "rozid/text.h"
#include "util/clock.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace asio = boost::asio;

namespace {

std::string first_chars(const std::string& text, std::size_t n) {
  return std::string(utf8_prefix(text, n));
}

}  // namespace

HookReply empty_answer() { return HookReply{}; }

// The setting 0 asks for the longest hold. Other values are kept between 5 seconds and
// kLongHoldSecs, so 3 becomes 5.
uint64_t hold_timeout_for_wait_secs(uint64_t w) {
  if (w == 0) return kLongHoldSecs;
  if (w <= 5) return 5;
  return std::min<uint64_t>(w, kLongHoldSecs);
}

uint64_t hold_timeout_secs(Core& core) {
  return hold_timeout_for_wait_secs(setting(core, &Settings::wait_secs));
}

std::vector<uint64_t> reminder_offsets(uint64_t hold_secs) {
  std::vector<uint64_t> out;
  for (uint64_t off : kReminderOffsetsSecs) {
    // An offset equal to the hold is left out, as the hold ends at that moment: for 60 seconds, 59
    // stays and 60 goes.
    if (off < hold_secs) out.push_back(off);
  }
  return out;
}

// A plain allow becomes {"hookSpecificOutput": {"hookEventName": "PermissionRequest", "decision":
// {"behavior": "allow"}}}. An always-allow without a value comes out the same.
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
  // The signature covers these exact bytes, so the body is serialized once and must be sent
  // unchanged. Without a valid nonce the reply goes out unsigned.
  reply.body = dump_compact(value);
  if (!is_valid_nonce(nonce)) return reply;
  reply.signature = answer_signature(setting(core, &Settings::sign_key), nonce, reply.body);
  return reply;
}

// Needs the journal lock as well as the sessions lock, since it counts past decisions in the
// journal's entries.
RecordedRequest record_permission_request(const DecisionJournal& journal, Sessions& sessions,
                                          std::string_view agent, const OJson& input,
                                          uint64_t req_id, uint64_t now) {
  const std::string sid = text_at(input, "session_id");
  const std::string cwd = text_at(input, "cwd");
  const std::size_t idx = upsert_hook_session(sessions, agent, sid, cwd, now);
  Adventurer& s = sessions.list[idx];

  PendingRequest req;
  req.req_id = req_id;
  req.tool_name = text_at(input, "tool_name");
  req.tool = tool_display_name(req.tool_name);
  if (input.is_object() && input.contains("tool_input")) req.input = input["tool_input"];
  req.summary = summarize_tool_input(req.tool_name, req.input);

  if (input.is_object() && input.contains("permission_suggestions") &&
      input["permission_suggestions"].is_array()) {
    // Of [{"type": "setMode"}, {"type": "addRules"}] only the second is kept. Suggestions that
    // describe_suggestions cannot label are dropped whole, so stored suggestions always come with
    // a label.
    OJson kept = OJson::array();
    for (const auto& sug : input["permission_suggestions"]) {
      if (!sug.is_object()) continue;
      const std::string type = text_at(sug, "type");
      if (type == "addRules" || type == "addDirectories") kept.push_back(sug);
    }
    if (!kept.empty()) {
      req.always_label = describe_suggestions(kept);
      if (req.always_label) req.suggestions = std::move(kept);
    }
  }
  req.risks = risk_labels(req.tool_name, req.input, s.cwd);
  const PastDecisions past =
      count_past_decisions(journal.entries, req.tool, redact_secrets(req.summary));
  req.prior_allows = past.allows;
  req.prior_denies = past.denies;
  // Three past allows, no denial, a label and no serious risk turn this on; two allows, or ten
  // with one denial, do not.
  req.suggest_always = req.always_label.has_value() && req.prior_denies == 0 &&
                       req.prior_allows >= 3 && !has_serious_risk(req.risks);

  // A question without a request id is only shown, not answerable in the app, so the new request
  // replaces it; one that still has an id keeps its place.
  if (s.question && !s.question->req_id) s.question.reset();
  s.terminal_why.clear();
  s.terminal_wait = false;

  req.since = now;
  req.detail = summarize_request(req.tool_name, req.input);
  req.share_key = random_hex_id();

  // Copied before the move on the next line empties req; s.tool is taken from out for the same
  // reason.
  RecordedRequest out{s.name, req.tool, req.summary};
  s.pending.push_back(std::move(req));
  s.status = AdventurerStatus::kAwaiting;
  s.tool = out.tool;
  s.updated = now;
  return out;
}

PendingQuestion parse_questions(const OJson& input, uint64_t now) {
  PendingQuestion q;
  const bool is_obj = input.is_object();
  const OJson* questions = nullptr;
  if (is_obj) {
    auto it = input.find("questions");
    if (it != input.end() && it->is_array()) questions = &*it;
  }
  const OJson* first = (questions && !questions->empty()) ? &(*questions)[0] : nullptr;

  std::string raw = kDefaultQuestionText;
  if (first && first->is_object()) {
    auto it = first->find("question");
    if (it != first->end() && it->is_string()) raw = it->get<std::string>();
  }
  if (first && first->is_object()) {
    auto it = first->find("options");
    if (it != first->end() && it->is_array()) {
      for (const auto& opt : *it) {
        // Six accepted labels at most; entries without a text label are skipped and do not count.
        if (q.options.size() >= 6) break;
        if (!opt.is_object() || !opt.contains("label") || !opt["label"].is_string()) continue;
        q.options.push_back(one_line(opt["label"].get<std::string>(), 40));
      }
    }
  }
  if (!is_obj) {
    q.text = one_line(raw, 220);
  } else {
    // Without an array n is 1 and with an empty one 0, and neither gets the suffix. Three
    // questions give the first one's text and "(외 2개)", meaning two more; the shorter cut of 200
    // leaves room for it.
    const std::size_t n = questions ? questions->size() : 1;
    if (n > 1) {
      q.text = one_line(raw, 200) + " (외 " + std::to_string(n - 1) + "개)";
    } else {
      q.text = one_line(raw, 220);
    }
    if (questions) {
      std::size_t count = 0;
      for (const auto& el : *questions) {
        // Entries that are not objects count too and give an empty item, so an item's index stays
        // the question's index in the input.
        if (count++ >= 8) break;
        QuestionItem item;
        if (el.is_object()) {
          item.question = first_chars(text_at(el, "question"), 500);
          item.header = first_chars(text_at(el, "header"), 40);
          auto m = el.find("multiSelect");
          item.multi = m != el.end() && m->is_boolean() && m->get<bool>();
          auto opts = el.find("options");
          if (opts != el.end() && opts->is_array()) {
            std::size_t k = 0;
            for (const auto& o : *opts) {
              if (k++ >= 12) break;
              item.options.push_back(QuestionOption{first_chars(text_at(o, "label"), 120),
                                                    first_chars(text_at(o, "description"), 400)});
            }
          }
        }
        q.items.push_back(std::move(item));
      }
    }
  }
  q.since = now;
  return q;
}

std::string record_question(Sessions& sessions, std::string_view agent, const OJson& input,
                            std::optional<uint64_t> req_id, uint64_t now) {
  const std::size_t idx =
      upsert_hook_session(sessions, agent, text_at(input, "session_id"), text_at(input, "cwd"), now);
  Adventurer& s = sessions.list[idx];
  const OJson tool_input =
      (input.is_object() && input.contains("tool_input")) ? input["tool_input"] : OJson();
  PendingQuestion q = parse_questions(tool_input, now);
  q.req_id = req_id;
  // A second question during the same wait keeps the first start time: asked at 100 and again at
  // 150, wait_since stays 100. The minimum of 1 keeps 0 from being stored.
  if (!s.terminal_wait) {
    s.wait_since = std::max<uint64_t>(now, 1);
    s.terminal_wait = true;
  }
  s.question = std::move(q);
  s.status = AdventurerStatus::kAwaiting;
  s.updated = now;
  return s.name;
}

namespace {

// What wakes a hold: the reply channel and the caller's connection post here,
// and every wake-up runs on the connection's strand.
struct HoldWake {
  explicit HoldWake(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool peer_gone = false;
  // True while a read is outstanding; wait_for_decision must not return before it is false again.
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
        // The wait cancelled this read on its way out; cancelling the timer wakes its drain loop.
        if (ec == asio::error::operation_aborted) {
          w->timer.cancel();
          return;
        }
        if (!ec && n > 0) {
          peer->spoke = true;
          w->peer_bytes += n;
          // The read finished just before the cancel took hold. Starting another would leave the
          // drain loop waiting for a read that nothing cancels.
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
  // The sender may be on another thread and the timer is not thread-safe, so the cancel is posted
  // to the connection's executor.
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
    // Looked at after the channel, so a decision already sent counts even if the caller has gone.
    if (w->peer_gone) {
      result = {WaitOutcome::kClosed, std::nullopt};
      break;
    }
    // One reminder per pass, then the channel is polled again. Woken at 605 seconds, it reports
    // 605 / 60 = 10 minutes.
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
    // Nothing suspends between the poll above and this wait, so a cancel posted meanwhile runs
    // only once the wait is pending and is not lost. as_tuple hands back the cancelled wait's
    // error code instead of throwing.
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
    // The cancelled read still completes through its handler, which uses peer and clears watching.
    // Returning sooner would leave the socket with a read pending. A timer set to max ends only by
    // a cancel, and an unrelated wake-up just goes round again.
    while (w->watching) {
      w->timer.expires_at(clock::time_point::max());
      (void)co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
  co_return result;
}

void finish_held_request(Core& core, AppHandle& app, uint64_t req_id, bool timed_out) {
  core.waiters.remove(req_id);
  std::optional<DecisionEntry> entry;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    const uint64_t now = wall_now();
    if (timed_out) {
      entry = time_out_pending(core.sessions.list, req_id, now);
    } else if (auto r = resolve_pending(core.sessions.list, req_id, kResultClosed, kViaTerminal, now)) {
      entry = std::move(r->entry);
    }
  }
  // No entry means there was nothing left to settle under this id, so nothing is logged or
  // broadcast.
  if (!entry) return;
  std::vector<DecisionEntry> one;
  one.push_back(std::move(*entry));
  log_decisions(core, std::move(one));
  broadcast_state(core, app);
}

// The question's counterpart of finish_held_request: it writes no journal entry and changes a
// session only where the question still carries this id, so one that replaced it meanwhile is left
// alone.
void finish_pending(Core& core, AppHandle& app, uint64_t req_id, bool timed_out) {
  core.waiters.remove(req_id);
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& s : core.sessions.list) {
      if (!s.question || s.question->req_id != req_id) continue;
      changed = true;
      if (timed_out) {
        // The agent was told to ask in its terminal: the question stays
        // shown there, no longer answerable in the app.
        s.question->req_id.reset();
        continue;
      }
      // The caller went away (answered in the terminal, or gone for good):
      // nothing is asked any more, and nothing of it is left behind.
      s.question.reset();
      s.terminal_wait = false;
      // A permission request still pending on the session keeps it awaiting.
      if (s.pending.empty() && s.status == AdventurerStatus::kAwaiting) s.status = AdventurerStatus::kQuesting;
      s.updated = wall_now();
    }
  }
  if (changed) broadcast_state(core, app);
}

void PermissionGuard::finish() {
  // Clearing the flag before the clean-up makes a second finish() do nothing.
  if (!armed_) return;
  armed_ = false;
  finish_held_request(core_, app_, req_id_, timed_out_);
}

void QuestionGuard::finish() {
  if (!armed_) return;
  armed_ = false;
  finish_pending(core_, app_, req_id_, timed_out_);
}

}  // namespace velmora
