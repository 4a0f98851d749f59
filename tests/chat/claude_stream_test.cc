// What Claude Code's output lines do to a chat: activity, the turn counts,
// the result-error rule with its interrupt exemption, the error-output tail
// and the text of a failed exit.
#include <gtest/gtest.h>

#include "chat/claude_stream.h"

namespace velmora {
namespace {

// The chat is taken by value, so callers must assign the result to carry state from line to line.
// 42 stands in as the event time and comes back in last_event. A line that does not parse fails
// the test and leaves the chat as it was.
ChatInfo applied(ChatInfo c, const std::string& line, bool* notified = nullptr) {
  const std::optional<ClaudeStreamLine> parsed = parse_claude_line(line);
  EXPECT_TRUE(parsed.has_value()) << line;
  const bool n = parsed && apply_claude_line(c, *parsed, 42);
  if (notified) *notified = n;
  return c;
}

// A named tool wins over text on either side of it, and the last named tool wins over earlier
// ones. A tool without a name is skipped, leaving "answering" if there was text and "thinking" if
// not, but an empty name counts as a name and gives an empty activity.
TEST(ClaudeStream, AssistantActivityRules) {
  struct Row {
    const char* content;
    const char* activity;
  } rows[] = {
      {R"([{"type":"text","text":"a"},{"type":"tool_use","name":"Bash"}])", "Bash"},
      {R"([{"type":"tool_use","name":"Read"},{"type":"text","text":"a"}])", "Read"},
      {R"([{"type":"tool_use","name":"Read"},{"type":"tool_use","name":"Grep"}])", "Grep"},
      {R"([{"type":"tool_use"}])", "생각하는 중"},
      {R"([{"type":"text","text":"a"},{"type":"tool_use"}])", "답하는 중"},
      {R"([{"type":"tool_use","name":""}])", ""},
      {R"([{"type":"thinking"}])", "생각하는 중"},
      {R"([])", "생각하는 중"},
      {R"("text")", "생각하는 중"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.content);
    bool notified = false;
    const ChatInfo c = applied(ChatInfo{}, std::string(R"({"type":"assistant","message":{"content":)") + r.content + "}}",
                               &notified);
    EXPECT_TRUE(notified);
    EXPECT_EQ(c.activity, r.activity);
  }
  EXPECT_EQ(applied(ChatInfo{}, R"({"type":"assistant"})").activity, "생각하는 중");
}

// Each init takes one turn off the queue, and a result ends busy only when none is left. Here
// queued goes 2, 1 at the first init, stays 1 over the first result so the chat remains busy, then
// drops to 0, and the last result ends it.
TEST(ClaudeStream, TwoQueuedTurnsRunInOrder) {
  ChatInfo c;
  c.busy = true;
  c.queued = 2;  // two turns sent before the first init
  c = applied(c, R"({"type":"system","subtype":"init"})");
  EXPECT_EQ(c.queued, 1u);
  EXPECT_EQ(c.activity, "생각하는 중");
  c = applied(c, R"({"type":"result","subtype":"success","is_error":false})");
  EXPECT_TRUE(c.busy) << "the second turn is still to run";
  EXPECT_FALSE(c.activity.has_value());
  c = applied(c, R"({"type":"system","subtype":"init"})");
  EXPECT_EQ(c.queued, 0u);
  c = applied(c, R"({"type":"system","subtype":"init"})");
  EXPECT_EQ(c.queued, 0u) << "never below zero";
  c = applied(c, R"({"type":"result","subtype":"success"})");
  EXPECT_FALSE(c.busy);
}

// A result fails through is_error or through a subtype such as error_during_execution alone. The
// text is the result field if present, even when empty, then the subtype with its underscores as
// spaces, then an empty string. An empty error is still an error, unlike nullopt.
TEST(ClaudeStream, ResultErrorRule) {
  struct Row {
    const char* line;
    bool interrupt;
    std::optional<std::string> error;
  } rows[] = {
      {R"({"type":"result","is_error":true,"result":"boom"})", false, "boom"},
      {R"({"type":"result","is_error":true,"result":"boom"})", true, std::nullopt},
      {R"({"type":"result","is_error":true,"subtype":"error_max_turns"})", false, "error max turns"},
      {R"({"type":"result","is_error":true})", false, ""},
      {R"({"type":"result","subtype":"error_during_execution"})", false, "error during execution"},
      {R"({"type":"result","subtype":"error_during_execution"})", true, std::nullopt},
      {R"({"type":"result"})", false, std::nullopt},
      {R"({"type":"result","subtype":"success","is_error":false})", false, std::nullopt},
      {R"({"type":"result","is_error":true,"result":""})", false, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.line) + (r.interrupt ? " after an interrupt" : ""));
    ChatInfo c;
    c.busy = true;
    c.interrupt_requested = r.interrupt;
    c = applied(c, r.line);
    EXPECT_EQ(c.error, r.error);
    EXPECT_FALSE(c.interrupt_requested);
  }
  // The interrupt excuses one failure only; a success keeps an earlier error.
  ChatInfo c;
  c.interrupt_requested = true;
  c = applied(c, R"({"type":"result","is_error":true,"result":"cut"})");
  EXPECT_FALSE(c.error.has_value());
  c = applied(c, R"({"type":"result","is_error":true,"result":"again"})");
  EXPECT_EQ(c.error, "again");
  c = applied(c, R"({"type":"result","subtype":"success"})");
  EXPECT_EQ(c.error, "again");
  // A new turn's init is what clears the error; the success before it did not.
  c = applied(c, R"({"type":"system","subtype":"init"})");
  EXPECT_FALSE(c.error.has_value());
  // Error texts stop at 300 characters, whole characters.
  c = applied(ChatInfo{}, R"({"type":"result","is_error":true,"result":")" + std::string(400, 'x') + "\"}");
  // The 400 letters are one byte each, so the byte size equals the character count here.
  EXPECT_EQ(c.error->size(), 300u);
}

TEST(ClaudeStream, LinesThatChangeNothingOrOnlyTheTime) {
  EXPECT_FALSE(parse_claude_line("").has_value());
  EXPECT_FALSE(parse_claude_line("not json").has_value());
  for (const char* line : {R"({"type":"stream_event"})", R"([1,2])", R"({"type":"system","subtype":"hook"})"}) {
    SCOPED_TRACE(line);
    // Starting from true means the false below has to come from applying the line. Busy and queued
    // are set for the same reason: a reset to the defaults would show.
    bool notified = true;
    ChatInfo before;
    before.busy = true;
    before.queued = 1;
    const ChatInfo after = applied(before, line, &notified);
    EXPECT_FALSE(notified);
    EXPECT_EQ(after.last_event, 42);
    EXPECT_TRUE(after.busy);
    EXPECT_EQ(after.queued, 1u);
  }
}

TEST(ClaudeStream, InvalidUtf8IsReadWithReplacementCharacters) {
  // Neither byte can occur in valid UTF-8, and each one becomes its own U+FFFD, hence two
  // replacements and the rest of the text intact.
  const std::string line = "{\"type\":\"result\",\"is_error\":true,\"result\":\"bad \xff\xfe byte\"}";
  const std::optional<ClaudeStreamLine> parsed = parse_claude_line(line);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->result_text, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST(ClaudeStream, StderrTailKeepsTheNewestBytesOnACharacterBoundary) {
  std::string ascii(5000, 'a');
  ascii.replace(3000, 1, "Z");
  cap_tail(ascii, 2000);
  EXPECT_EQ(ascii.size(), 2000u);

  // "가" is three bytes: a cut inside one moves forward to the next whole one.
  std::string korean;
  for (int i = 0; i < 1000; ++i) korean += "가";  // 3000 bytes
  cap_tail(korean, 2000);
  // Cutting 3000 bytes to 2000 would start at byte 1000, which is 333 * 3 + 1 and so inside a
  // character. The next one starts at 1002, leaving 3000 - 1002 = 1998 bytes.
  EXPECT_EQ(korean.size(), 1998u);
  EXPECT_EQ(korean.substr(0, 3), "가");

  StderrTail tail;
  // This feeds 50 * 101 = 5050 bytes in small pieces, so the cap has to hold across appends and
  // not just for one long text.
  for (int i = 0; i < 50; ++i) tail.append(std::string(100, 'e') + "\n");
  EXPECT_LE(tail.text().size(), 2000u);
}

TEST(ClaudeStream, ExitErrorRule) {
  // An error the chat already has is kept, so the exit adds none, and exit code 0 adds none
  // whatever the tail says. Otherwise the last line that is not blank is the text, without its
  // carriage return, and a tail of only whitespace falls back to the message with the code.
  struct Row {
    ExitFacts facts;
    bool has_error;
    std::string tail;
    std::optional<std::string> error;
  } rows[] = {
      {{1, false}, false, "first\nsecond\n\n  \n", "second"},
      {{1, false}, false, "only line\r\n", "only line"},
      {{1, false}, false, "", "Claude Code 가 멈췄어요(코드 1)"},
      {{2, false}, false, " \n\t\n", "Claude Code 가 멈췄어요(코드 2)"},
      {{0, false}, false, "noise", std::nullopt},
      {{0, true}, false, "killed", std::nullopt},
      {{1, false}, true, "later", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tail);
    EXPECT_EQ(claude_exit_error(r.facts, r.has_error, r.tail), r.error);
  }
}

}  // namespace
}  // namespace velmora
