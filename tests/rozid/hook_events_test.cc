/*
 * Feeds hook events of an agent to apply_hook_event and compares the whole session record, and the
 * closings reported to the handler, with what is expected. Most tests are tables for run_rows,
 * which gives each row its own session list, lets the row prepare the session, sends one event at
 * a fixed time and applies the row's expected change to a copy of the starting record. The last
 * tests work without a table: events that name no session, the first event of a new session, and
 * prune_waiters, which has to follow an event before the receivers of closed requests are
 * released.
 */
#include "rozid/hook_events.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "rozid/labels.h"
#include "rozid/text.h"

namespace velmora {
namespace {

// Later than every other time in the tables, so a kNow in a result can only have been set by the
// event.
constexpr uint64_t kNow = 5000;

// What the handler is told of one closing.
struct Close {
  // The rows expect "allow" when the tool ran, "deny" when it was denied in the terminal, and
  // "unknown" when the session moved on without showing the answer.
  std::string result;
  uint64_t req_id = 0;  // 0: a terminal wait, not a request
  // When the waiting began: wait_since for a terminal wait, the request's own since for a request.
  uint64_t start = 0;
  std::string tool;  // the session's tool then (waits) or the request's (requests)
  // Lets whole vectors be compared, which also checks the order of the closings.
  bool operator==(const Close&) const = default;
};

// GoogleTest finds this by its name and argument type and prints readable fields in a failure
// instead of raw bytes.
void PrintTo(const Close& c, std::ostream* os) {
  *os << "{" << c.result << ", req " << c.req_id << ", start " << c.start << ", " << c.tool << "}";
}

PendingRequest request(uint64_t id, const char* tool_name, const char* input, uint64_t since) {
  PendingRequest r;
  r.req_id = id;
  r.tool_name = tool_name;
  // Display name and summary come from the library's own functions, so the rows do not depend on
  // their wording. labels_test.cc checks the display names.
  r.tool = tool_display_name(tool_name);
  // The text "null" gives a JSON null, which stands for a request that came without input.
  r.input = OJson::parse(input);
  r.summary = summarize_tool_input(r.tool_name, r.input);
  r.since = since;
  return r;
}

PendingQuestion held_question(uint64_t id) {
  PendingQuestion q;
  q.req_id = id;
  q.text = "어느 쪽?";
  q.since = 1500;
  return q;
}

// The session every row starts from: a main Claude session at work.
Adventurer base_session() {
  Adventurer a = new_adventurer("s1", "claude", 100);
  // Account and machine agree with what run_rows sends, the plain label "claude" and the machine
  // "studio", so an event has no reason to alter them.
  a.account = "기본";
  a.machine = "studio";
  a.name = "proj";
  a.cwd = "/w/proj";
  a.status = AdventurerStatus::kQuesting;
  return a;
}

struct Row {
  const char* label;
  std::function<void(Adventurer&)> before;  // applied to base_session()
  const char* event;
  std::string input;                        // session_id "s1" is added when absent
  // Left null when the event should change nothing but the time.
  std::function<void(Adventurer&)> change;  // applied to the before-record; `updated` is set for you
  std::vector<Close> closes;
};

void run_rows(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    // A new list for each row, so no name, request or companion carries over from the row before.
    Sessions sessions;
    sessions.machine = "studio";
    Adventurer before = base_session();
    if (r.before) r.before(before);
    // The list gets a copy. The local record stays as it was and becomes the basis of the expected
    // one.
    sessions.list.push_back(before);

    OJson input = OJson::parse(r.input);
    if (!input.contains("session_id")) input["session_id"] = "s1";
    std::vector<Close> closes;
    apply_hook_event(sessions, "claude", r.event, input, kNow,
                     [&](const Adventurer& s, const PendingRequest* req, std::string_view result,
                         uint64_t start) {
                       EXPECT_EQ(s.id, "s1");
                       // The session's tool is read during the call, so a closing has to be
                       // reported before the tool is cleared. The SessionStart row depends on
                       // this: it expects "Bash" in the closing although the record ends without a
                       // tool.
                       closes.push_back({std::string(result), req ? req->req_id : 0, start,
                                         req ? req->tool : s.tool.value_or("")});
                     });

    Adventurer want = before;
    // Set for every row, because even an event that changes nothing else counts as a sign of life.
    want.updated = kNow;
    if (r.change) r.change(want);
    // Must stop here on failure, since the next check reads the first element. A second entry
    // would mean that the event was taken for a new session.
    ASSERT_EQ(sessions.list.size(), 1u) << r.label;
    // The whole record is compared, so a field changed by accident fails too. Both sides are
    // printed as JSON to make the difference easy to find.
    EXPECT_EQ(sessions.list[0], want) << r.label << "\n got:  " << adventurer_json(sessions.list[0])
                                      << "\n want: " << adventurer_json(want);
    EXPECT_EQ(closes, r.closes) << r.label;
  }
}

// The closure keeps only the pointer, so t must outlive it. The callers pass string literals,
// which do.
auto with_tool(const char* t) {
  return [t](Adventurer& a) { a.tool = t; };
}

// A session held by two requests; the first matches {"command":"ls","description":"d"}.
void two_requests(Adventurer& a) {
  a.status = AdventurerStatus::kAwaiting;
  a.tool = "Bash";
  // The older request comes first. Rows rely on this when they remove number 1 with erase(begin())
  // and number 2 with pop_back().
  a.pending = {request(1, "Bash", R"({"command":"ls","description":"d"})", 2000),
               request(2, "Bash", R"({"command":"rm -rf x"})", 3000)};
}

void waiting_in_terminal(Adventurer& a) {
  a.status = AdventurerStatus::kAwaiting;
  a.tool = "Bash";
  a.terminal_wait = true;
  a.terminal_why = "timeout";
  // This is the start that the closing must report, as in {"unknown", 0, 1000, "Bash"}.
  a.wait_since = 1000;
}

// What an event does to a wait that it ends. wait_since is left alone, so the expected record
// keeps the old start.
void clear_wait(Adventurer& a) {
  a.terminal_wait = false;
  a.terminal_why.clear();
  a.question.reset();
}

TEST(HookEvents, SessionStart) {
  run_rows({
      {"a fresh start clears tool and note",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kReturned;
         a.tool = "Bash";
         a.note = "x";
       },
       "SessionStart", "{}",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kEntering;
         a.tool.reset();
         a.note.reset();
       },
       {}},
      {"a terminal wait is closed as unknown at its start", waiting_in_terminal, "SessionStart", "{}",
       [](Adventurer& a) {
         // The wait ends because a session that starts again can no longer be sitting at the old
         // prompt.
         clear_wait(a);
         a.status = AdventurerStatus::kEntering;
         a.tool.reset();
       },
       {{"unknown", 0, 1000, "Bash"}}},
  });
}

TEST(HookEvents, UserPromptSubmit) {
  run_rows({
      {"held requests answered in the terminal are closed oldest first", two_requests,
       "UserPromptSubmit", "{}",
       [](Adventurer& a) {
         // A new prompt can only be typed once the agent stops waiting, so the requests must have
         // been settled in the terminal. How is not known, hence "unknown".
         a.pending.clear();
         a.status = AdventurerStatus::kQuesting;
         a.tool.reset();
       },
       {{"unknown", 1, 2000, "Bash"}, {"unknown", 2, 3000, "Bash"}}},
      {"a shown question goes even without a terminal wait",
       [](Adventurer& a) {
         // Only the question is set, without terminal_wait, so it has to vanish without a closing.
         PendingQuestion q;
         q.text = "?";
         a.question = q;
         a.note = "n";
       },
       "UserPromptSubmit", "{}",
       [](Adventurer& a) {
         a.question.reset();
         a.note.reset();
       },
       {}},
  });
}

TEST(HookEvents, PreToolUse) {
  run_rows({
      {"main agent shows its tool",
       [](Adventurer& a) { a.status = AdventurerStatus::kReturned; }, "PreToolUse",
       R"({"tool_name":"mcp__github__create_issue"})",
       [](Adventurer& a) {
         // Work by the main agent brings a returned session back to questing, and the tool is
         // shown in its short form. The next row differs: while requests are held, the Read must
         // not hide the Bash that the user is being asked about.
         a.status = AdventurerStatus::kQuesting;
         a.tool = "github·create_issue";
       },
       {}},
      {"main agent with a held request keeps status and tool", two_requests, "PreToolUse",
       R"({"tool_name":"Read"})", nullptr, {}},
      {"sub-agent while blocked updates only its companion",
       [](Adventurer& a) {
         // A sub-agent can go on working while the main agent waits for an answer. Its event must
         // not make the session look unblocked, so only the companion list changes.
         a.status = AdventurerStatus::kAwaiting;
         a.question = held_question(7);
         a.terminal_wait = true;
       },
       "PreToolUse", R"({"agent_id":"sub1","agent_type":"Explore","tool_name":"Grep"})",
       [](Adventurer& a) { a.companions = {{"sub1", "Explore", "Grep", false, kNow}}; }, {}},
      {"sub-agent when free moves the session to questing and revives its companion",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kReturned;
         a.companions = {{"sub1", "", std::nullopt, true, 50}};
       },
       "PreToolUse", R"({"agent_id":"sub1","agent_type":"Plan","tool_name":"Read"})",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kQuesting;
         // The companion is not done any more and the empty type is filled in, but since stays 50:
         // reviving does not restart its clock.
         a.companions = {{"sub1", "Plan", "Read", false, 50}};
       },
       {}},
  });
}

// An event settles a held request only when both the tool name and the whole input agree. Key
// order does not matter, but a missing description does: {"command":"ls"} does not match the
// request that also has "description":"d". With one request still held, the session stays awaiting
// and keeps its tool.
TEST(HookEvents, PostToolUseAndPermissionDenied) {
  run_rows({
      {"an equal input in another key order closes as allow; the other request stays",
       two_requests, "PostToolUse",
       R"({"tool_name":"Bash","tool_input":{"description":"d","command":"ls"}})",
       [](Adventurer& a) { a.pending.erase(a.pending.begin()); }, {{"allow", 1, 2000, "Bash"}}},
      {"a different input leaves everything held", two_requests, "PostToolUse",
       R"({"tool_name":"Bash","tool_input":{"command":"ls"}})", nullptr, {}},
      {"another tool with the same input leaves it held", two_requests, "PostToolUse",
       R"({"tool_name":"PowerShell","tool_input":{"command":"rm -rf x"}})", nullptr, {}},
      {"the last request closed: questing with the tool",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kAwaiting;
         a.pending = {request(4, "Write", R"({"file_path":"/w/a"})", 2500)};
       },
       "PostToolUseFailure", R"({"tool_name":"Write","tool_input":{"file_path":"/w/a"}})",
       [](Adventurer& a) {
         // A tool that failed did run, so the request had been allowed. With nothing left to wait
         // for, the session goes back to questing and shows the tool from the event.
         a.pending.clear();
         a.status = AdventurerStatus::kQuesting;
         a.tool = "Write";
       },
       {{"allow", 4, 2500, "Write"}}},
      {"a denial in the terminal closes as deny", two_requests, "PermissionDenied",
       R"({"tool_name":"Bash","tool_input":{"command":"rm -rf x"}})",
       [](Adventurer& a) { a.pending.pop_back(); }, {{"deny", 2, 3000, "Bash"}}},
      {"a request without input matches a missing tool_input",
       [](Adventurer& a) {
         // JSON null in the request and an absent tool_input in the event count as equal.
         // Otherwise such a request would stay held after its tool had run.
         a.status = AdventurerStatus::kAwaiting;
         a.pending = {request(5, "Bash", "null", 2500)};
       },
       "PostToolUse", R"({"tool_name":"Bash"})",
       [](Adventurer& a) {
         a.pending.clear();
         a.status = AdventurerStatus::kQuesting;
         a.tool = "Bash";
       },
       {{"allow", 5, 2500, "Bash"}}},
  });
}

TEST(HookEvents, Notification) {
  run_rows({
      {"idle prompt returns the session", with_tool("Bash"), "Notification",
       R"({"notification_type":"idle_prompt"})",
       [](Adventurer& a) {
         // An idle prompt means that the agent waits for the user's next input, so no tool is
         // running any more.
         a.status = AdventurerStatus::kReturned;
         a.tool.reset();
       },
       {}},
      {"idle prompt while a question is open changes nothing",
       [](Adventurer& a) {
         // Here the agent is idle because it waits for an answer. Marking the session as returned
         // would hide the open question, so the event is ignored.
         a.status = AdventurerStatus::kAwaiting;
         a.question = held_question(3);
         a.terminal_wait = true;
         a.wait_since = 1500;
       },
       "Notification", R"({"notification_type":"idle_prompt"})", nullptr, {}},
      {"idle prompt with a held request changes nothing", two_requests, "Notification",
       R"({"notification_type":"idle_prompt"})", nullptr, {}},
      {"other notifications change nothing", with_tool("Bash"), "Notification",
       R"({"notification_type":"permission_prompt"})", nullptr, {}},
  });
}

// A companion is found by its agent_id. Starting a known one again only clears its done mark:
// "Explore", "Read" and 70 stay although the event says "Other". Neither a start without an id nor
// a stop of an unknown id may create an entry.
TEST(HookEvents, SubAgents) {
  run_rows({
      {"start adds a companion", nullptr, "SubagentStart", R"({"agent_id":"a1","agent_type":"Explore"})",
       [](Adventurer& a) { a.companions = {{"a1", "Explore", std::nullopt, false, kNow}}; }, {}},
      {"start of a known companion revives it and keeps its type",
       [](Adventurer& a) { a.companions = {{"a1", "Explore", "Read", true, 70}}; }, "SubagentStart",
       R"({"agent_id":"a1","agent_type":"Other"})",
       [](Adventurer& a) { a.companions[0].done = false; }, {}},
      {"start without an id changes nothing", nullptr, "SubagentStart", R"({"agent_type":"Explore"})",
       nullptr, {}},
      {"stop marks it done now",
       [](Adventurer& a) { a.companions = {{"a0", "", std::nullopt, false, 60}, {"a1", "E", "Read", false, 70}}; },
       "SubagentStop", R"({"agent_id":"a1"})",
       [](Adventurer& a) {
         a.companions[1].done = true;
         // For a finished companion since becomes the time of the stop. The entry for a0 shows
         // that only the named one is touched.
         a.companions[1].since = kNow;
       },
       {}},
      {"stop of an unknown id changes only the time", nullptr, "SubagentStop", R"({"agent_id":"zz"})",
       nullptr, {}},
      {"sub-agent events leave a terminal wait alone", waiting_in_terminal, "SubagentStop",
       R"({"agent_id":"zz"})", nullptr, {}},
  });
}

TEST(HookEvents, Stop) {
  run_rows({
      {"two held requests close as unknown; the turn is unseen", two_requests, "Stop", "{}",
       [](Adventurer& a) {
         a.pending.clear();
         a.status = AdventurerStatus::kReturned;
         a.tool.reset();
         // Marks a finished turn that the user has not looked at yet. In these tables only Stop
         // sets it.
         a.unseen = true;
       },
       {{"unknown", 1, 2000, "Bash"}, {"unknown", 2, 3000, "Bash"}}},
      {"a terminal wait closes before the requests",
       [](Adventurer& a) {
         // With both kinds open the wait is reported first. The two tools differ, which shows
         // where each comes from: "Bash" from the session, "Read" from the request.
         waiting_in_terminal(a);
         a.pending = {request(9, "Read", R"({"file_path":"/x"})", 4000)};
       },
       "Stop", "{}",
       [](Adventurer& a) {
         clear_wait(a);
         a.pending.clear();
         a.status = AdventurerStatus::kReturned;
         a.tool.reset();
         a.unseen = true;
       },
       {{"unknown", 0, 1000, "Bash"}, {"unknown", 9, 4000, "Read"}}},
  });
}

TEST(HookEvents, StopFailure) {
  // Longer than the limit, so the note must become the first 40 letters and an ellipsis.
  const std::string long_error(100, 'e');
  run_rows({
      {"no error text", with_tool("Bash"), "StopFailure", "{}",
       [](Adventurer& a) {
         // Unlike Stop, the failure leaves the tool in place, so the user can see what was
         // running.
         a.status = AdventurerStatus::kInjured;
         a.note = "API 오류";
       },
       {}},
      {"long error cut to 40 characters", with_tool("Bash"), "StopFailure",
       R"({"error":")" + long_error + R"("})",
       [](Adventurer& a) {
         a.status = AdventurerStatus::kInjured;
         a.note = std::string(40, 'e') + "…";
       },
       {}},
      {"error on several lines", nullptr, "StopFailure", R"({"error":"rate\n  limited"})",
       [](Adventurer& a) {
         // The \n in the raw string is a JSON escape and becomes a real line break. It and the two
         // spaces shrink to one space, so the note stays on one line.
         a.status = AdventurerStatus::kInjured;
         a.note = "rate limited";
       },
       {}},
      {"white space only counts as no error", nullptr, "StopFailure", R"({"error":" \n "})",
       [](Adventurer& a) {
         // The blanks are removed before the test for emptiness, so the note falls back to the
         // general text instead of looking blank.
         a.status = AdventurerStatus::kInjured;
         a.note = "API 오류";
       },
       {}},
      {"held requests close", two_requests, "StopFailure", R"({"error":"overloaded"})",
       [](Adventurer& a) {
         a.pending.clear();
         a.status = AdventurerStatus::kInjured;
         a.note = "overloaded";
       },
       {{"unknown", 1, 2000, "Bash"}, {"unknown", 2, 3000, "Bash"}}},
  });
}

TEST(HookEvents, SessionEnd) {
  run_rows({
      {"the session leaves with its sub-agents and requests",
       [](Adventurer& a) {
         two_requests(a);
         a.companions = {{"a1", "E", "Read", false, 70}};
       },
       "SessionEnd", "{}",
       [](Adventurer& a) {
         a.pending.clear();
         a.companions.clear();
         // The session stays in the list with this status. run_rows still expects one entry, so
         // the removal is not part of the event.
         a.status = AdventurerStatus::kLeaving;
         a.tool.reset();
       },
       {{"unknown", 1, 2000, "Bash"}, {"unknown", 2, 3000, "Bash"}}},
  });
}

// An event without a rule of its own must not end a wait, since it says nothing about the user
// having answered.
TEST(HookEvents, OtherEventsOnlyRefresh) {
  run_rows({
      {"an unknown event keeps the wait", waiting_in_terminal, "PreCompact", "{}", nullptr, {}},
  });
}

TEST(HookEvents, EventsWithoutSessionChangeNothing) {
  Sessions sessions;
  sessions.machine = "studio";
  int closes = 0;
  auto count = [&](const Adventurer&, const PendingRequest*, std::string_view, uint64_t) { ++closes; };
  // The four inputs have no id, an empty one, a number as id, and an array in place of an object.
  // None may create a session or throw.
  apply_hook_event(sessions, "claude", "Stop", OJson::parse(R"({"cwd":"/w"})"), kNow, count);
  apply_hook_event(sessions, "claude", "Stop", OJson::parse(R"({"session_id":""})"), kNow, count);
  apply_hook_event(sessions, "claude", "Stop", OJson::parse(R"({"session_id":7})"), kNow, count);
  apply_hook_event(sessions, "claude", "Stop", OJson::parse(R"(["s1"])"), kNow, count);
  EXPECT_TRUE(sessions.list.empty());
  EXPECT_EQ(closes, 0);
}

TEST(HookEvents, FirstEventCreatesTheSession) {
  Sessions sessions;
  sessions.machine = "studio";
  // Takes the name "proj", so that the new session in another folder called proj has to become
  // "proj 2".
  sessions.list.push_back(base_session());
  apply_hook_event(sessions, "codex@x", "SessionStart",
                   OJson::parse(R"({"session_id":"s2","cwd":"/other/proj"})"), kNow,
                   [](const Adventurer&, const PendingRequest*, std::string_view, uint64_t) {});
  ASSERT_EQ(sessions.list.size(), 2u);
  // No status is set here: a new record already looks the way SessionStart leaves it. The label
  // "codex@x" is split into agent and account.
  Adventurer want = new_adventurer("s2", "codex", kNow);
  want.account = "x";
  want.machine = "studio";
  want.name = "proj 2";
  want.cwd = "/other/proj";
  EXPECT_EQ(sessions.list[1], want);
}

TEST(HookEvents, PruneWaitersDropsClosedHolds) {
  Core core("/tmp/velmora-rozid-test", Settings{}, JournalState{});
  // Index i belongs to request i + 1. The receivers are kept to the end because they are how the
  // test sees a waiter being dropped.
  std::vector<OneShotReceiver<Decision>> receivers;
  for (uint64_t id : {1, 2, 3, 4}) {
    auto [tx, rx] = make_oneshot<Decision>();
    // The sender now lives in core.waiters, so erasing the entry closes the channel and the
    // receiver reports kClosed.
    core.waiters.insert(id, std::move(tx));
    receivers.push_back(std::move(rx));
  }
  {
    Adventurer a = base_session();
    two_requests(a);  // requests 1 and 2
    // An open question holds a waiter just as a request does, so number 3 must survive the first
    // pruning.
    a.question = held_question(3);
    core.sessions.list.push_back(std::move(a));
  }

  prune_waiters(core);  // request 4 is no longer open anywhere
  ASSERT_EQ(core.waiters.size(), 3u);
  // receivers[3] belongs to request 4. Waiting zero milliseconds asks for the state without
  // blocking.
  EXPECT_EQ(receivers[3].wait_for(std::chrono::milliseconds(0)).outcome, OneShotOutcome::kClosed);

  std::vector<uint64_t> closed;
  apply_hook_event(core.sessions, "claude", "Stop", OJson::parse(R"({"session_id":"s1"})"), kNow,
                   [&](const Adventurer&, const PendingRequest* r, std::string_view, uint64_t) {
                     // The request is null when a terminal wait closes, so it has to be tested
                     // before its id is read.
                     if (r) closed.push_back(r->req_id);
                   });
  EXPECT_EQ(closed, (std::vector<uint64_t>{1, 2}));
  // The event only sees the sessions and cannot release waiters itself, so pruning must come after
  // it. Stop removed both requests and the question, which leaves nothing to hold 1, 2 and 3.
  prune_waiters(core);
  EXPECT_TRUE(core.waiters.empty());
  for (auto& rx : receivers) {
    EXPECT_EQ(rx.wait_for(std::chrono::milliseconds(0)).outcome, OneShotOutcome::kClosed);
  }
}

}  // namespace
}  // namespace velmora
