/*
 * Checks how a held permission request or question ends: by a decision, an answer, a caller that
 * hangs up or a time-out. The server tests post a request, wait until its waiter is registered,
 * act on it by id and then compare the HTTP reply, the journal and the session, which must agree
 * on the outcome. Others record a request straight into the core to fix the order of a race, or
 * run the helpers for time-outs, answers, question parsing and suggestions over tables of inputs.
 * Settings and chats are changed under their mutexes, as the server uses them too.
 */
#include "gate/held_requests.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "hooks/signature.h"
#include "gate/decisions.h"
#include "server/handler.h"
#include "server/server_fixture.h"

namespace velmora::test {
namespace {

using std::chrono::milliseconds;

class HeldTest : public ServerTest {
 protected:
  // Posts `body` on a thread of its own and waits until request `id` is held.
  std::future<Result<HttpResponse>> hold(const std::string& body, uint64_t id,
                                         const std::string& agent = "claude") {
    // Body and agent are captured by value because this function returns while the post is still
    // blocked on the hold. References to the caller's temporaries would dangle by then.
    auto f = std::async(std::launch::async, [this, body, agent] { return post(body, agent); });
    // ASSERT macros need a function returning void, so a request that is never held is only
    // reported here and the future is still returned.
    EXPECT_TRUE(eventually([&] { return has_waiter(id); })) << "request " << id << " never held";
    return f;
  }
};

// Starts with a comma because it is spliced into a JSON object behind other members. It pairs a
// setMode entry, which is not kept, with an addRules entry, which is.
constexpr char kSuggestions[] =
    R"(,"permission_suggestions":[{"type":"setMode","mode":"acceptEdits","destination":"session"},)"
    R"({"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"ls -la"}],"behavior":"allow","destination":"localSettings"}])";
// The part of kSuggestions that an "always" decision sends back as updatedPermissions: the
// addRules entry unchanged, without setMode.
constexpr char kKeptRules[] =
    R"([{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"ls -la"}],"behavior":"allow","destination":"localSettings"}])";

// All rows use one session, so each also shows that the row before left nothing pending. The row
// labels double as the result words expected in the journal.
TEST_F(HeldTest, EachDecisionGivesTheExactSignedAnswerAndOneJournalLine) {
  start();
  struct Row {
    const char* label;
    DecisionKind kind;
    std::string expected;
  } rows[] = {
      {"allow", DecisionKind::kAllow,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})"},
      {"always", DecisionKind::kAlways,
       std::string(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedPermissions":)") +
           kKeptRules + "}}}"},
      {"deny", DecisionKind::kDeny,
       std::string(R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":")") +
           kDenyMessage + "\"}}}"},
  };
  // Ids count up from 1 with each held request, and each request adds one journal line, so id is
  // also the expected journal size: 3 after the deny row.
  uint64_t id = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto f = hold(bash_request("s-dec", "ls -la", kSuggestions), id);
    {
      auto list = sessions();
      ASSERT_EQ(list.size(), 1u);
      ASSERT_EQ(list[0].pending.size(), 1u);
      EXPECT_EQ(list[0].status, AdventurerStatus::kAwaiting);
      EXPECT_TRUE(list[0].pending[0].always_label.has_value());
    }
    ASSERT_TRUE(decide(core_, app_, id, row.kind, "app").ok());
    auto res = f.get();
    ASSERT_TRUE(res.ok()) << res.error();
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, row.expected);
    EXPECT_EQ(res->header("content-type").value_or(""), "application/json");
    const std::string sig = res->header("x-sorvane-sig").value_or("");
    // The signature covers the nonce, a newline and the body. It is computed by hand here and then
    // checked through the matcher, so a change of format in one of them alone shows up.
    EXPECT_EQ(sig, hmac_sha256_hex(kSignKey, std::string(kNonce) + "\n" + res->body));
    EXPECT_TRUE(answer_signature_matches(kSignKey, kNonce, res->body, sig));

    auto j = journal();
    ASSERT_EQ(j.size(), id);
    EXPECT_EQ(j.back().result.value_or(""), row.label);
    EXPECT_EQ(j.back().via.value_or(""), "app");
    EXPECT_EQ(j.back().tool.value_or(""), "Bash");
    EXPECT_EQ(j.back().key.value_or(""), "ls -la");
    auto list = sessions();
    EXPECT_TRUE(list[0].pending.empty());
    EXPECT_EQ(list[0].status, AdventurerStatus::kQuesting);

    // Too late: the request is over.
    Status again = decide(core_, app_, id, DecisionKind::kAllow, "phone");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), kRequestAlreadyOver);
    // A refused decision must not write a line, so the size is still id and the next row's count
    // holds.
    EXPECT_EQ(journal().size(), id);
    ++id;
  }
}

// The reply returns the whole tool input in its original member order, with "answers" replaced
// rather than merged: the old entry {"old":"x"} is gone and only {"Which?":"A"} is left.
TEST_F(HeldTest, AnsweredQuestionCarriesTheAnswersInUpdatedInput) {
  start();
  const std::string body =
      R"({"hook_event_name":"PermissionRequest","session_id":"s-q","cwd":"/w/proj","tool_name":"AskUserQuestion",)"
      R"("tool_input":{"questions":[{"question":"Which?","header":"H","multiSelect":false,)"
      R"("options":[{"label":"A","description":"a"},{"label":"B","description":"b"}]}],"answers":{"old":"x"}}})";
  auto f = hold(body, 1);
  {
    auto list = sessions();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_TRUE(list[0].question.has_value());
    EXPECT_EQ(list[0].question->req_id, std::optional<uint64_t>(1));
    EXPECT_EQ(list[0].question->text, "Which?");
    EXPECT_EQ(list[0].status, AdventurerStatus::kAwaiting);
  }
  // An empty answer is refused without ending the hold; the same id is answered successfully
  // further down.
  Status empty = answer_question(core_, app_, 1, OJson::object(), "app");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), kPickAnAnswer);
  // An unknown id fails and leaves the held question alone.
  Status wrong = decide(core_, app_, 99, DecisionKind::kAllow, "app");
  EXPECT_EQ(wrong.error(), kRequestAlreadyOver);

  ASSERT_TRUE(answer_question(core_, app_, 1, OJson{{"Which?", "A"}}, "app").ok());
  auto res = f.get();
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->body,
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":)"
            R"({"questions":[{"question":"Which?","header":"H","multiSelect":false,"options":[{"label":"A","description":"a"},{"label":"B","description":"b"}]}],"answers":{"Which?":"A"}}}}})");
  EXPECT_TRUE(answer_signature_matches(kSignKey, kNonce, res->body, res->header("x-sorvane-sig").value_or("")));
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].tool.value_or(""), "AskUserQuestion");
  // For a question the journal key is its text, where a Bash request has its command.
  EXPECT_EQ(j[0].key.value_or(""), "Which?");
  EXPECT_EQ(j[0].result.value_or(""), "answer");
  auto list = sessions();
  EXPECT_FALSE(list[0].question.has_value());
  EXPECT_EQ(list[0].status, AdventurerStatus::kQuesting);
  Status late = answer_question(core_, app_, 1, OJson{{"Which?", "B"}}, "app");
  EXPECT_EQ(late.error(), kQuestionAlreadyOver);
}

// Each round uses a session and a request of its own, so a round's outcome cannot be mixed up with
// what an earlier one left behind.
TEST_F(HeldTest, ConcurrentDecidesFromTwoChannelsGiveOneSuccessAndOneLine) {
  start();
  for (uint64_t id = 1; id <= 20; ++id) {
    auto f = hold(bash_request("s-race-" + std::to_string(id)), id);
    std::promise<void> go;
    // Both threads block on this shared future until set_value releases them together, which makes
    // the two decisions likely to overlap.
    std::shared_future<void> ready = go.get_future().share();
    auto a = std::async(std::launch::async, [&] {
      ready.wait();
      return decide(core_, app_, id, DecisionKind::kAllow, "app");
    });
    auto b = std::async(std::launch::async, [&] {
      ready.wait();
      return decide(core_, app_, id, DecisionKind::kDeny, "phone");
    });
    go.set_value();
    Status sa = a.get(), sb = b.get();
    // Comparing the two flags for inequality demands exactly one success; both winning and both
    // losing fail alike.
    EXPECT_NE(sa.ok(), sb.ok()) << "request " << id;
    auto res = f.get();
    ASSERT_TRUE(res.ok());
    EXPECT_NE(res->body, "");
    // The losing channel must leave no line: after round 20 there are 20 lines, not 40.
    EXPECT_EQ(journal().size(), id);
  }
}

TEST_F(HeldTest, CallerHangingUpEndsTheHoldAsClosedAtOnce) {
  start();
  {
    // The end of this scope destroys the connection while the request is held, which is the
    // hang-up being tested.
    RawConn c(port_);
    c.send(raw_post(port_, hook_path(), bash_request("s-gone")));
    ASSERT_TRUE(eventually([&] { return has_waiter(1); }));
  }
  // The one-second limit is part of the test: the hang-up itself must end the hold, not its
  // time-out.
  ASSERT_TRUE(eventually([&] { return journal_size() == 1; }, milliseconds(1000)));
  auto j = journal();
  EXPECT_EQ(j[0].result.value_or(""), "closed");
  EXPECT_EQ(j[0].via.value_or(""), "terminal");
  EXPECT_EQ(waiter_count(), 0u);
  auto list = sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].pending.empty());
  EXPECT_EQ(list[0].status, AdventurerStatus::kQuesting);
  // The permit may be given back slightly after the journal line appears, so this is polled rather
  // than read once.
  EXPECT_TRUE(eventually([&] { return server_->permits_in_use() == 0; }));
  // Leaves time for a second line to show up, should the release of the hold run twice.
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(journal_size(), 1u);
  EXPECT_EQ(decide(core_, app_, 1, DecisionKind::kAllow, "app").error(), kRequestAlreadyOver);
}

// A question whose caller hangs up is over (the user answered in the
// terminal, or the caller is gone): nothing of it stays in the session, of
// a tool input that may be megabytes least of all. One that timed out stays
// shown without its request id, as the agent now asks in its terminal.
TEST_F(HeldTest, AQuestionLeavesWithItsCallerAndStaysShownAfterATimeOut) {
  {
    // Set before the server starts, so the first hold already sees the short wait.
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.wait_secs = 1;  // a sub-agent's question then times out after 5 seconds
  }
  start();
  const std::string big(1'900'000, 'q');
  // The pad sits inside tool_input, whose brace closes before extra is added, so extra becomes a
  // top-level member such as agent_id.
  const auto question = [&](const std::string& sid, const std::string& extra) {
    return R"({"hook_event_name":"PermissionRequest","session_id":")" + sid +
           R"(","cwd":"/w/proj","tool_name":"AskUserQuestion","tool_input":{"questions":[{"question":"Which?",)" +
           R"("options":[{"label":"A"}]}],"pad":")" + big + "\"}" + extra + "}";
  };
  {
    RawConn c(port_);
    c.send(raw_post(port_, hook_path(), question("s-gone", "")));
    // The wait is longer than usual because nearly two megabytes must be received and parsed
    // before the hold exists.
    ASSERT_TRUE(eventually([&] { return has_waiter(1); }, milliseconds(20000)));
    ASSERT_TRUE(sessions()[0].question.has_value());
  }
  ASSERT_TRUE(eventually([&] { return !sessions()[0].question.has_value(); }, milliseconds(2000)));
  Adventurer gone = sessions()[0];
  EXPECT_EQ(gone.status, AdventurerStatus::kQuesting);
  EXPECT_FALSE(gone.terminal_wait);
  EXPECT_EQ(waiter_count(), 0u);
  // A question that ends without an answer writes no journal line, unlike a permission request,
  // which is journalled as closed.
  EXPECT_EQ(journal_size(), 0u);
  EXPECT_EQ(answer_question(core_, app_, 1, OJson{{"Which?", "A"}}, "app").error(), kQuestionAlreadyOver);

  // Posted directly on this thread, since nobody answers: the call returns only when the hold
  // times out, with an empty body that carries no decision.
  auto res = post(question("s-late", R"(,"agent_id":"sub-1")"));
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->body, "");
  auto list = sessions();
  // The first session stays in the list after losing its question, so the late one is at index 1.
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[1].question.has_value());
  EXPECT_FALSE(list[1].question->req_id.has_value());
  EXPECT_EQ(list[1].question->text, "Which?");
  EXPECT_TRUE(list[1].terminal_wait);
  EXPECT_EQ(list[1].status, AdventurerStatus::kAwaiting);
}

// After a time-out the agent asks in its own terminal. The session therefore stays awaiting with
// terminal_wait set, although nothing is pending in the app any more.
TEST_F(HeldTest, TimeOutIsJournalledOnceWithTheMarksOnTheSession) {
  {
    std::lock_guard<std::mutex> lock(core_.settings_mu);
    core_.settings.wait_secs = 1;  // a Codex hold then lasts 5 seconds
  }
  start();
  const auto t0 = std::chrono::steady_clock::now();
  auto res = post(bash_request("s-late"), "codex");
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  // The hold lasts 5 seconds; the bound of 4900 ms leaves a little slack for the clocks.
  EXPECT_GE(took, milliseconds(4900));
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].result.value_or(""), "timeout");
  EXPECT_EQ(j[0].via.value_or(""), "terminal");
  auto list = sessions();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_TRUE(list[0].pending.empty());
  EXPECT_EQ(list[0].status, AdventurerStatus::kAwaiting);
  EXPECT_TRUE(list[0].terminal_wait);
  EXPECT_EQ(list[0].terminal_why, "timeout");
  EXPECT_GT(list[0].wait_since, 0u);
  EXPECT_EQ(decide(core_, app_, 1, DecisionKind::kAllow, "app").error(), kRequestAlreadyOver);
}

// The hold ends (its receiver closes) just before a decision is sent: the
// decision fails, the request stays queued, and the hold's own release
// journals the time-out with the session's marks: one line, not zero.
TEST_F(HeldTest, DecisionLosingTheRaceLeavesTheTimeOutToBeJournalled) {
  // The test keeps the receiver and plays the hold itself, without a server, so the close is
  // certain to come before the decision.
  auto [tx, rx] = make_oneshot<Decision>();
  {
    // The journal mutex is taken before the sessions mutex. Keep this order, as taking them the
    // other way round can deadlock against code that follows it.
    std::lock_guard<std::mutex> jl(core_.journal_mu);
    std::lock_guard<std::mutex> sl(core_.sessions_mu);
    record_permission_request(core_.journal, core_.sessions, "codex", OJson::parse(bash_request("s-r")), 7,
                              1000);
  }
  core_.waiters.insert(7, std::move(tx));
  // Empty means that no decision had been sent before the close, so this hold really ended
  // undecided.
  EXPECT_FALSE(rx.close_and_take().has_value());  // the hold timed out
  Status lost = decide(core_, app_, 7, DecisionKind::kAllow, "team");
  ASSERT_FALSE(lost.ok());
  // The waiter is still registered but its receiver is closed, hence "ended meanwhile" and not
  // "already over", which stands for an id with no waiter.
  EXPECT_EQ(lost.error(), kRequestEndedMeanwhile);
  EXPECT_EQ(journal_size(), 0u);
  ASSERT_EQ(sessions()[0].pending.size(), 1u);

  finish_held_request(core_, app_, 7, /*timed_out=*/true);
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].result.value_or(""), "timeout");
  auto s = sessions()[0];
  EXPECT_TRUE(s.terminal_wait);
  EXPECT_EQ(s.terminal_why, "timeout");
  EXPECT_EQ(s.status, AdventurerStatus::kAwaiting);
}

// A decision sent before the hold's close wins, even when the deadline is
// what woke the hold.
TEST(Held, DecisionSentBeforeTheCloseIsTakenByIt) {
  auto [tx, rx] = make_oneshot<Decision>();
  ASSERT_TRUE(tx.send(Decision{DecisionKind::kDeny, std::nullopt}));
  // Closing and taking are one call, so a decision that was already sent is returned instead of
  // being lost between two steps.
  auto got = rx.close_and_take();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->kind, DecisionKind::kDeny);
}

// A wait is clamped to 5 to 86'340 seconds, and 0 means the longest hold. Reminders at 300 and 600
// seconds are kept only if they fall strictly before the end: a hold of 300 has none, 301 has the
// first and 601 has both.
TEST(Held, HoldTimeOutAndReminders) {
  struct Row {
    uint64_t wait_secs, hold;
    std::vector<uint64_t> reminders;
  } rows[] = {
      {0, 86'340, {300, 600}}, {1, 5, {}},     {3, 5, {}},          {5, 5, {}},
      {6, 6, {}},              {300, 300, {}}, {301, 301, {300}},   {601, 601, {300, 600}},
      {86'340, 86'340, {300, 600}}, {100'000, 86'340, {300, 600}},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(hold_timeout_for_wait_secs(r.wait_secs), r.hold) << r.wait_secs;
    EXPECT_EQ(reminder_offsets(r.hold), r.reminders) << r.wait_secs;
  }
}

// A missing value is legal for every kind: "always" and "answer" then shrink to a plain allow,
// without updatedPermissions or updatedInput. Deny always carries the fixed message.
TEST(Held, AnswersForEveryKind) {
  const std::string head = R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)";
  struct Row {
    DecisionKind kind;
    const char* value;  // JSON text of the decision's value, or null for none
    std::string decision;
  } rows[] = {
      {DecisionKind::kAllow, nullptr, R"({"behavior":"allow"})"},
      {DecisionKind::kAlways, nullptr, R"({"behavior":"allow"})"},
      {DecisionKind::kAlways, "[1]", R"({"behavior":"allow","updatedPermissions":[1]})"},
      {DecisionKind::kAnswer, nullptr, R"({"behavior":"allow"})"},
      {DecisionKind::kAnswer, R"({"a":1})", R"({"behavior":"allow","updatedInput":{"a":1}})"},
      {DecisionKind::kDeny, nullptr, std::string(R"({"behavior":"deny","message":")") + kDenyMessage + "\"}"},
  };
  for (const Row& r : rows) {
    Decision d{r.kind, r.value ? std::optional<OJson>(OJson::parse(r.value)) : std::nullopt};
    // The head leaves two objects open, the outer one and hookSpecificOutput, and the closing
    // braces added here end them.
    EXPECT_EQ(dump_compact(build_hook_answer(d)), head + r.decision + "}}");
  }
}

TEST(Held, ParseQuestions) {
  const OJson three = OJson::parse(
      R"({"questions":[{"question":"A","options":[{"label":"x"},{"label":7},{"label":"y"}]},{"question":"B"},"odd"]})");
  PendingQuestion q = parse_questions(three, 5);
  // The text is the first question plus the number of the others. The stray string "odd" counts as
  // well, so three entries give 2.
  EXPECT_EQ(q.text, "A (외 2개)");
  // Only string labels become options, so the label 7 is skipped here, while the item itself still
  // keeps all three entries.
  EXPECT_EQ(q.options, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(q.items.size(), 3u);
  EXPECT_EQ(q.items[1].question, "B");
  // An entry that is not an object becomes an empty item, which keeps the positions of the others.
  EXPECT_EQ(q.items[2], QuestionItem{});
  EXPECT_EQ(q.items[0].options.size(), 3u);  // items keep every option, labels or not
  EXPECT_FALSE(q.req_id.has_value());
  EXPECT_EQ(q.since, 5u);

  // Input that is not an object, or has no questions, gives the default text and no items instead
  // of failing.
  PendingQuestion odd = parse_questions(OJson("just text"), 5);
  EXPECT_EQ(odd.text, kDefaultQuestionText);
  EXPECT_TRUE(odd.items.empty());

  PendingQuestion none = parse_questions(OJson::object(), 5);
  EXPECT_EQ(none.text, kDefaultQuestionText);
  EXPECT_TRUE(none.items.empty());
}

// Past decisions are read from the journal by tool and key, so each row first writes its own
// history and then records one new request against it.
TEST(Held, SuggestAlwaysNeedsThreeAllowsNoDenyAKeptSuggestionAndNoSeriousRisk) {
  struct Row {
    const char* label;
    int allows, denies;
    const char* command;
    const char* suggestions;
    bool expected;
  } rows[] = {
      {"three allows", 3, 0, "ls -la", kSuggestions, true},
      {"one deny", 2, 1, "ls -la", kSuggestions, false},
      {"only setMode", 3, 0, "ls -la",
       R"(,"permission_suggestions":[{"type":"setMode","mode":"acceptEdits"}])", false},
      {"deletes files", 3, 0, "rm -rf build", kSuggestions, false},
  };
  for (const Row& r : rows) {
    DecisionJournal j;
    auto add = [&](const char* result) {
      Entry e;
      e.kind = "decision";
      e.tool = "Bash";
      // The key must equal the command of the new request, or the earlier decisions would not
      // count for it.
      e.key = r.command;
      e.result = result;
      j.entries.push_back(e);
    };
    for (int i = 0; i < r.allows; ++i) add("allow");
    for (int i = 0; i < r.denies; ++i) add("deny");
    Sessions s;
    // Called without locks, as the journal and the sessions are local to this row.
    record_permission_request(j, s, "claude", OJson::parse(bash_request("s", r.command, r.suggestions)), 1, 10);
    ASSERT_EQ(s.list.size(), 1u);
    const PendingRequest& p = s.list[0].pending.at(0);
    EXPECT_EQ(p.suggest_always, r.expected) << r.label;
    // The count is reported even when nothing is suggested: "deletes files" still has 3 prior
    // allows, so there it is the risk that blocks the suggestion.
    EXPECT_EQ(p.prior_allows, static_cast<uint32_t>(r.allows)) << r.label;
    // With setMode dropped no suggestion is left, so neither a label nor an empty list may be
    // stored.
    if (std::string(r.label) == "only setMode") {
      EXPECT_FALSE(p.always_label.has_value());
      EXPECT_FALSE(p.suggestions.has_value());
    }
  }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// A session that one of the app's own chats runs: its Codex requests are not
// held (the chat answers them itself), while the same request from another
// session is; a chat that has exited no longer counts.
TEST_F(HeldTest, CodexRequestsOfTheAppsOwnChatsAreNotHeld) {
  start();
  {
    std::lock_guard<std::mutex> lock(chats_.mu);
    ChatEntry live;
    live.info.id = 1;
    live.info.agent = "codex";
    live.info.sid = "chat-live";
    chats_.entries[1] = live;
    // Copied from the live chat so that both agree on the agent; only id, sid and the exit mark
    // differ.
    ChatEntry gone = live;
    gone.info.id = 2;
    gone.info.sid = "chat-gone";
    gone.info.exited = 5;
    chats_.entries[2] = gone;
  }
  auto res = post(bash_request("chat-live"), "codex", 5000);
  ASSERT_TRUE(res.ok()) << res.error();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");
  EXPECT_EQ(waiter_count(), 0u);
  // The request passes through without a trace: not even a session is created for it.
  EXPECT_TRUE(sessions().empty());

  // Expects id 1, as the request that was not held used up no id.
  auto held = hold(bash_request("chat-gone"), 1, "codex");
  EXPECT_EQ(waiter_count(), 1u);
  ASSERT_TRUE(decide(core_, app_, 1, DecisionKind::kAllow, "app").ok());
  ASSERT_TRUE(held.get().ok());
}

}  // namespace
}  // namespace velmora::test
