/*
 * Turns one hook event into changes on one session record. `apply_hook_event` finds or makes the
 * record, clears waits the main agent has left behind, closes held requests, and only then
 * branches on the event name to move status, tool, note and companions. That order matters, since
 * the later steps look at whether `pending` is empty and at what was blocking before the clearing.
 * Closings leave through the callback while the session is being changed. `clip_hook_input` is a
 * separate step that `apply_hook_event` does not run itself.
 */
#include "rozid/hook_events.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "rozid/labels.h"
#include "rozid/text.h"
#include "util/utf8.h"

namespace velmora {
namespace {

constexpr std::size_t kFailureNoteChars = 40;
// Deeper inputs are not compared; such a request simply stays held.
constexpr int kMaxCompareDepth = 256;

// Equality of JSON values with object members in any order, as the agent may
// re-serialise a tool input between the request and the tool's run.
bool json_equal(const OJson& a, const OJson& b, int depth = 0) {
  if (depth > kMaxCompareDepth) return false;
  if (a.is_object() && b.is_object()) {
    // Equal sizes plus every key of `a` found in `b` means neither side has an extra member, so
    // one pass over `a` is enough.
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !json_equal(it.value(), *other, depth + 1)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!json_equal(a[i], b[i], depth + 1)) return false;
    }
    return true;
  }
  // Two objects or two arrays have returned above, so this catches an object against an array or a
  // container against a scalar.
  if (a.is_structured() || b.is_structured()) return false;
  return a == b;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Closes the pending requests the predicate picks, oldest first, keeping the
// order of the others.
template <typename Pred>
void close_requests(Adventurer& s, std::string_view result, const TerminalCloseFn& on_close,
                    Pred pick) {
  std::vector<PendingRequest> kept;
  std::vector<PendingRequest> closed;
  for (auto& r : s.pending) (pick(r) ? closed : kept).push_back(std::move(r));
  // All picked requests leave the queue before the first callback runs, so a callback that reads
  // `s.pending` sees only those still held.
  s.pending = std::move(kept);
  // The pointer is into a local vector and dies with this call; a callback that needs the request
  // later must copy it.
  for (const auto& r : closed) on_close(s, &r, result, r.since);
}

}  // namespace

void clip_hook_input(OJson& input) {
  if (!input.is_object()) return;
  // A missing key or a value that is not text is left as it is. The shorter size is worked out
  // before the resize, so the text is only ever cut, not grown.
  const auto clip = [&](const char* key, std::size_t max_bytes) {
    auto it = input.find(key);
    if (it == input.end() || !it->is_string()) return;
    auto& text = it->get_ref<std::string&>();
    text.resize(utf8_prefix_bytes(text, max_bytes).size());
  };
  for (const char* key : {"session_id", "agent_id", "agent_type", "tool_name"}) clip(key, kMaxHookNameBytes);
  clip("cwd", kMaxHookFolderBytes);
}

Companion& companion_upsert(Adventurer& session, std::string_view agent_id,
                            std::string_view agent_type, uint64_t now_ms) {
  if (Companion* c = find_companion(session, agent_id)) {
    // The first type known wins; a later, different type does not replace it.
    if (!agent_type.empty() && c->kind.empty()) c->kind = std::string(agent_type);
    c->done = false;
    return *c;
  }
  Companion c;
  c.id = std::string(agent_id);
  c.kind = std::string(agent_type);
  c.since = now_ms;
  session.companions.push_back(std::move(c));
  // The reference points into the `companions` vector, so it holds only until the next companion
  // is added or the list is cleared.
  return session.companions.back();
}

Companion* find_companion(Adventurer& session, std::string_view agent_id) {
  for (auto& c : session.companions) {
    if (c.id == agent_id) return &c;
  }
  return nullptr;
}

void apply_hook_event(Sessions& sessions, std::string_view agent_label, std::string_view event,
                      const OJson& input, uint64_t now_ms, const TerminalCloseFn& on_close) {
  if (!input.is_object()) return;
  const std::string sid = text_at(input, "session_id");
  if (sid.empty()) return;
  const std::size_t idx = upsert_hook_session(sessions, agent_label, sid, text_at(input, "cwd"), now_ms);
  // The upsert may append to the list and move its records, so the reference is taken only
  // afterwards, from the returned index.
  Adventurer& s = sessions.list[idx];
  s.updated = now_ms;

  // Events this app does not know only show that the session is alive.
  if (!is_one_of(event, {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                         "PostToolUseFailure", "PermissionDenied", "Notification", "SubagentStart",
                         "SubagentStop", "Stop", "StopFailure", "SessionEnd"})) {
    return;
  }

  // Read before the reset below. It matters for sub-agent events and notifications: they must not
  // change the status over a question or wait that still stands.
  const bool blocked = s.question.has_value() || s.terminal_wait;
  const std::string agent_id = text_at(input, "agent_id");
  const bool main_agent = agent_id.empty();

  // The main agent moving on means any wait the app showed was answered in
  // the terminal.
  if (main_agent && !is_one_of(event, {"Notification", "SubagentStart", "SubagentStop"})) {
    // Reported before the fields are reset, so the callback still sees the reason and start of the
    // wait. A question is dropped without a callback.
    if (s.terminal_wait) on_close(s, nullptr, kTerminalUnknown, s.wait_since);
    s.question.reset();
    s.terminal_why.clear();
    s.terminal_wait = false;
  }

  // These events close everything held, whichever agent sent them. They do not say what was
  // decided, hence the unknown result.
  if (is_one_of(event, {"Stop", "StopFailure", "SessionEnd", "UserPromptSubmit"})) {
    close_requests(s, kTerminalUnknown, on_close, [](const PendingRequest&) { return true; });
  }

  const std::string tool_name = text_at(input, "tool_name");
  // A sub-agent's step always updates its companion, but touches the session status only when
  // nothing is held or blocked. A main agent's step changes neither status nor tool while a
  // request is held.
  auto tool_step = [&] {
    if (!main_agent) {
      Companion& c = companion_upsert(s, agent_id, text_at(input, "agent_type"), now_ms);
      if (!tool_name.empty()) c.tool = tool_display_name(tool_name);
      if (s.pending.empty() && !blocked) s.status = AdventurerStatus::kQuesting;
      return;
    }
    if (!s.pending.empty()) return;
    s.status = AdventurerStatus::kQuesting;
    if (!tool_name.empty()) s.tool = tool_display_name(tool_name);
  };
  auto close_matching = [&](std::string_view result) {
    auto it = input.find("tool_input");
    // An event without a tool input compares as null, so it matches only a held request whose
    // input is null too. Identical requests all close together.
    const OJson tool_input = it != input.end() ? *it : OJson(nullptr);
    close_requests(s, result, on_close, [&](const PendingRequest& r) {
      return r.tool_name == tool_name && json_equal(r.input, tool_input);
    });
  };

  if (event == "SessionStart") {
    s.status = AdventurerStatus::kEntering;
    s.tool.reset();
    s.note.reset();
  } else if (event == "UserPromptSubmit") {
    s.status = AdventurerStatus::kQuesting;
    s.tool.reset();
    s.note.reset();
  } else if (event == "PreToolUse") {
    tool_step();
  } else if (event == "PostToolUse" || event == "PostToolUseFailure") {
    // Closing must come before the step: if the only held request is the one that just ran,
    // `pending` is now empty and the status can move to questing. In the other order `tool_step`
    // would still see it and leave the status alone.
    close_matching("allow");
    tool_step();
  } else if (event == "PermissionDenied") {
    close_matching("deny");
    tool_step();
  } else if (event == "Notification") {
    if (text_at(input, "notification_type") == "idle_prompt" && s.pending.empty() && !blocked) {
      s.status = AdventurerStatus::kReturned;
      s.tool.reset();
    }
  } else if (event == "SubagentStart") {
    if (!agent_id.empty()) companion_upsert(s, agent_id, text_at(input, "agent_type"), now_ms);
  } else if (event == "SubagentStop") {
    // A stop for an unknown companion is ignored. A known one stays in the list as done, and its
    // `since` becomes the time of the stop.
    if (Companion* c = agent_id.empty() ? nullptr : find_companion(s, agent_id)) {
      c->done = true;
      c->since = now_ms;
    }
  } else if (event == "Stop") {
    s.status = AdventurerStatus::kReturned;
    s.tool.reset();
    s.unseen = true;
  } else if (event == "StopFailure") {
    s.status = AdventurerStatus::kInjured;
    // An error of only white space says no more than a missing one.
    std::string note = one_line(text_at(input, "error"), kFailureNoteChars);
    s.note = note.empty() ? std::string(kApiErrorNote) : std::move(note);
  } else if (event == "SessionEnd") {
    s.status = AdventurerStatus::kLeaving;
    s.tool.reset();
    s.companions.clear();
  }
}

}  // namespace velmora
