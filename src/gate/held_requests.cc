/*
 * Turns the JSON that agents send into requests and questions waiting in the sessions list, and
 * clears them when the wait ends without a decision from the app. Recording finds or makes the
 * session, fills in the entry and marks the session as awaiting. Ending removes the waiter first,
 * then changes the entry under the sessions lock; the request id ties the two together. The end of
 * a permission request is journaled here, that of a question is not. Functions that take Sessions
 * directly do no locking of their own.
 */
#include "gate/held_requests.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/shared_settings.h"
#include "journal/redact.h"
#include "rozid/labels.h"
#include "rozid/text.h"
#include "util/clock.h"
#include "util/random.h"
#include "util/utf8.h"

namespace velmora {
namespace {

std::string first_chars(const std::string& text, std::size_t n) {
  return std::string(utf8_prefix(text, n));
}

}  // namespace

// Zero asks for the longest hold, not for none. Otherwise 3 becomes 5, and a value above
// kLongHoldSecs is cut to it.
uint64_t hold_timeout_for_wait_secs(uint64_t w) {
  if (w == 0) return kLongHoldSecs;
  if (w <= 5) return 5;
  return std::min<uint64_t>(w, kLongHoldSecs);
}

uint64_t hold_timeout_secs(Core& core) {
  return hold_timeout_for_wait_secs(setting(core, &Settings::wait_secs));
}

// Reads the journal and changes the sessions without locking, so the caller must hold both locks,
// as record_chat_request does.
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
    OJson kept = OJson::array();
    for (const auto& sug : input["permission_suggestions"]) {
      if (!sug.is_object()) continue;
      const std::string type = text_at(sug, "type");
      if (type == "addRules" || type == "addDirectories") kept.push_back(sug);
    }
    // Suggestions are kept only when they can be described. `decide` sends them along with an
    // "always", so without a label there must be no rules that the user was not shown.
    if (!kept.empty()) {
      req.always_label = describe_suggestions(kept);
      if (req.always_label) req.suggestions = std::move(kept);
    }
  }
  req.risks = risk_labels(req.tool_name, req.input, s.cwd);
  // The lookup uses the redacted summary; the request itself keeps the full one.
  const PastDecisions past =
      count_past_decisions(journal.entries, req.tool, redact_secrets(req.summary));
  req.prior_allows = past.allows;
  req.prior_denies = past.denies;
  // Three earlier allows and no denial are enough; ten allows with one denial are not, nor is any
  // count when a risk is serious.
  req.suggest_always = req.always_label.has_value() && req.prior_denies == 0 &&
                       req.prior_allows >= 3 && !has_serious_risk(req.risks);

  // A question without an id can no longer be answered in the app, so the new request clears it;
  // one with an id stays.
  if (s.question && !s.question->req_id) s.question.reset();
  s.terminal_why.clear();
  s.terminal_wait = false;

  req.since = now;
  req.detail = summarize_request(req.tool_name, req.input);
  req.share_key = random_hex_id();

  // Copied before the move below, which leaves req's strings unspecified; s.tool is therefore set
  // from this copy.
  RecordedRequest out{s.name, req.tool, req.summary};
  s.pending.push_back(std::move(req));
  s.status = AdventurerStatus::kAwaiting;
  s.tool = out.tool;
  s.updated = now;
  return out;
}

RecordedRequest record_chat_request(Core& core, const OJson& payload, uint64_t req_id, OneShotSender<Decision> tx) {
  // Journal before sessions: code that holds both must keep this order, or two threads could block
  // each other.
  std::lock_guard<std::mutex> journal_lock(core.journal_mu);
  std::lock_guard<std::mutex> sessions_lock(core.sessions_mu);
  // The waiter goes in before the request can be seen. Otherwise a quick decision would find no
  // waiter and report the request as already over.
  core.waiters.insert(req_id, std::move(tx));
  return record_permission_request(core.journal, core.sessions, "codex", payload, req_id, wall_now());
}

// Builds two views of one input: a short text with plain options from the first question, and
// items with details for up to eight questions. Malformed parts are skipped or left blank, so the
// result can still be shown.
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
        // Counts kept options only: malformed ones are skipped and use up none of the six places.
        if (q.options.size() >= 6) break;
        if (!opt.is_object() || !opt.contains("label") || !opt["label"].is_string()) continue;
        q.options.push_back(one_line(opt["label"].get<std::string>(), 40));
      }
    }
  }
  if (!is_obj) {
    q.text = one_line(raw, 220);
  } else {
    // A missing list counts as one question. With three, the first is cut with the tighter limit
    // of 200 and " (외 2개)" is added.
    const std::size_t n = questions ? questions->size() : 1;
    if (n > 1) {
      q.text = one_line(raw, 200) + " (외 " + std::to_string(n - 1) + "개)";
    } else {
      q.text = one_line(raw, 220);
    }
    if (questions) {
      std::size_t count = 0;
      for (const auto& el : *questions) {
        if (count++ >= 8) break;
        // An element that is no object still adds an empty item, so items keep the positions of
        // the input.
        QuestionItem item;
        if (el.is_object()) {
          item.question = first_chars(text_at(el, "question"), 500);
          item.header = first_chars(text_at(el, "header"), 40);
          auto m = el.find("multiSelect");
          // Only a real JSON true counts; the text "true" or the number 1 leaves the question
          // single-choice.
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
  // Without tool_input this is null, for which parse_questions gives the default text and no
  // items.
  const OJson tool_input =
      (input.is_object() && input.contains("tool_input")) ? input["tool_input"] : OJson();
  PendingQuestion q = parse_questions(tool_input, now);
  q.req_id = req_id;
  // A further question during the same wait keeps the first start time. The maximum keeps a
  // recorded start from being 0.
  if (!s.terminal_wait) {
    s.wait_since = std::max<uint64_t>(now, 1);
    s.terminal_wait = true;
  }
  s.question = std::move(q);
  s.status = AdventurerStatus::kAwaiting;
  s.updated = now;
  return s.name;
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
  // No entry means the request was already settled, for example by `decide`, which writes its own
  // journal line; a second one must not follow.
  if (!entry) return;
  // Logged after the sessions lock is released, since taking the journal lock under it would
  // reverse the order used in record_chat_request.
  std::vector<DecisionEntry> one;
  one.push_back(std::move(*entry));
  log_decisions(core, std::move(one));
  broadcast_state(core, app);
}

// Ends a held question; permission requests go through finish_held_request.
void finish_pending(Core& core, AppHandle& app, uint64_t req_id, bool timed_out) {
  core.waiters.remove(req_id);
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    for (Adventurer& s : core.sessions.list) {
      // An empty id never equals req_id, so a question already left to the terminal is not
      // touched.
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
      // The session stays awaiting while a permission request is still queued in it.
      if (s.pending.empty() && s.status == AdventurerStatus::kAwaiting) s.status = AdventurerStatus::kQuesting;
      s.updated = wall_now();
    }
  }
  if (changed) broadcast_state(core, app);
}

}  // namespace velmora
