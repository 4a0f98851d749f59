#include "gate/decisions.h"

#include <gtest/gtest.h>

#include "server/handler.h"
#include "gate/held_requests.h"
#include "server/server_fixture.h"

namespace velmora::test {
namespace {

// Requests and questions recorded straight into Core with a live receiver,
// as a hold leaves them, so each failure path is visible without a server.
class DecisionsTest : public ServerTest {
 protected:
  OneShotReceiver<Decision> held_request(uint64_t id, const std::string& sid) {
    auto [tx, rx] = make_oneshot<Decision>();
    {
      std::lock_guard<std::mutex> jl(core_.journal_mu);
      std::lock_guard<std::mutex> sl(core_.sessions_mu);
      record_permission_request(core_.journal, core_.sessions, "claude", OJson::parse(bash_request(sid)), id,
                                1000);
    }
    core_.waiters.insert(id, std::move(tx));
    return std::move(rx);
  }
  OneShotReceiver<Decision> held_question(uint64_t id, const std::string& sid) {
    auto [tx, rx] = make_oneshot<Decision>();
    {
      std::lock_guard<std::mutex> sl(core_.sessions_mu);
      record_question(core_.sessions, "claude",
                      OJson::parse(R"({"session_id":")" + sid + R"(","tool_input":{"questions":[{"question":"Q?"}]}})"),
                      id, 1000);
    }
    core_.waiters.insert(id, std::move(tx));
    return std::move(rx);
  }
};

TEST_F(DecisionsTest, AnswerKindIsRefusedAndTheRequestStaysHeld) {
  auto rx = held_request(1, "s1");
  Status s = decide(core_, app_, 1, DecisionKind::kAnswer, "app");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), kAnswerThroughQuestion);
  EXPECT_TRUE(has_waiter(1));
  EXPECT_EQ(rx.poll().outcome, OneShotOutcome::kTimedOut);  // nothing delivered, still open
}

TEST_F(DecisionsTest, UnknownIdFailsWithoutBroadcast) {
  Status s = decide(core_, app_, 42, DecisionKind::kAllow, "app");
  EXPECT_EQ(s.error(), kRequestAlreadyOver);
  EXPECT_TRUE(app_.events_named("rozid://state").empty());
}

TEST_F(DecisionsTest, AlwaysWithoutKeptSuggestionsIsDeliveredWithoutValue) {
  auto rx = held_request(1, "s1");
  ASSERT_TRUE(decide(core_, app_, 1, DecisionKind::kAlways, "phone").ok());
  auto got = rx.poll();
  ASSERT_EQ(got.outcome, OneShotOutcome::kDecided);
  EXPECT_EQ(*got.value, (Decision{DecisionKind::kAlways, std::nullopt}));
  auto j = journal();
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0].result.value_or(""), "always");
  EXPECT_EQ(j[0].via.value_or(""), "phone");
}

TEST_F(DecisionsTest, DecideOnAQuestionEndsItsHoldUnanswered) {
  auto rx = held_question(3, "sq");
  Status s = decide(core_, app_, 3, DecisionKind::kAllow, "app");
  EXPECT_EQ(s.error(), kRequestAlreadyOver);
  EXPECT_FALSE(has_waiter(3));
  EXPECT_EQ(rx.poll().outcome, OneShotOutcome::kClosed);
  EXPECT_EQ(journal_size(), 0u);
}

TEST_F(DecisionsTest, QuestionWhoseHoldEndedCannotBeAnswered) {
  auto rx = held_question(4, "sq");
  finish_pending(core_, app_, 4, /*timed_out=*/true);
  auto list = sessions();
  ASSERT_TRUE(list[0].question.has_value());
  EXPECT_FALSE(list[0].question->req_id.has_value());
  Status s = answer_question(core_, app_, 4, OJson{{"Q?", "yes"}}, "app");
  EXPECT_EQ(s.error(), kQuestionAlreadyOver);
  EXPECT_EQ(journal_size(), 0u);
}

TEST_F(DecisionsTest, AnswerLosingTheRaceKeepsTheQuestionShown) {
  auto rx = held_question(5, "sq");
  rx.close();  // the hold ended a moment ago; its release has not run yet
  Status s = answer_question(core_, app_, 5, OJson{{"Q?", "yes"}}, "app");
  EXPECT_EQ(s.error(), kQuestionEndedMeanwhile);
  EXPECT_TRUE(sessions()[0].question.has_value());
  EXPECT_EQ(journal_size(), 0u);
}

TEST_F(DecisionsTest, AnswerInTheHoldsReleaseWindowKeepsTheQuestionShown) {
  // The hold's release has taken the waiter but not yet the request id off
  // the question: the terminal is still asking, so the card must stay.
  auto rx = held_question(6, "sq");
  core_.waiters.remove(6);
  Status s = answer_question(core_, app_, 6, OJson{{"Q?", "yes"}}, "app");
  EXPECT_EQ(s.error(), kQuestionAlreadyOver);
  auto list = sessions();
  ASSERT_TRUE(list[0].question.has_value()) << "the card was cleared while the terminal still asks";
  EXPECT_TRUE(list[0].terminal_wait);
  EXPECT_EQ(list[0].status, AdventurerStatus::kAwaiting);
  EXPECT_EQ(journal_size(), 0u);
  // The release of a hold that timed out then finishes as usual: the
  // question stays shown, no longer held.
  finish_pending(core_, app_, 6, /*timed_out=*/true);
  list = sessions();
  ASSERT_TRUE(list[0].question.has_value());
  EXPECT_FALSE(list[0].question->req_id.has_value());
}

}  // namespace
}  // namespace velmora::test
