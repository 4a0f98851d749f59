/*
 * Checks how single transcript lines of two JSON formats turn into lists of Msg values, and how a
 * Msg is written back out as JSON. Small builders wrap a raw JSON fragment in the line envelope of
 * its format, so most table rows hold just the part under test. The table tests pass a row's line
 * through claude_line_messages or codex_line_messages and compare the whole vector, so the order
 * and number of messages count too. An empty vector stands for a line that shows nothing, whether
 * it was filtered, unknown or malformed. The remaining tests go straight at exit codes, very deep
 * nesting and key order.
 */
#include "rozid/messages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace velmora {

// Googletest calls this to print a Msg when an EXPECT_EQ fails. It finds PrintTo by
// argument-dependent lookup, which skips unnamed namespaces, so the function has to stay outside
// the one below.
void PrintTo(const Msg& m, std::ostream* os) {
  *os << dump_compact(msg_json(m));
}

namespace {

// Must name the same instant as kTime: the builders put the text form into the lines, and msg()
// expects this number by default. The JSON key order test spells the number out once more.
constexpr uint64_t kTs = 1704164645678;  // 2024-01-02T03:04:05.678Z
constexpr const char kTime[] = R"("timestamp":"2024-01-02T03:04:05.678Z")";

// Builds an expected message; the defaults describe a successful one without a tool at the shared
// time. The parameters put error before ts while Msg takes ts before error, so a call that sets
// the time has to pass error first, as the "ts 0" row does with false, 0.
Msg msg(const char* role, const char* kind, std::string text, std::optional<std::string> tool = {},
        bool error = false, uint64_t ts = kTs) {
  return Msg{role, kind, std::move(text), std::move(tool), ts, error};
}

// The content is pasted in as raw JSON, so plain text has to bring its own quotes. A non-empty
// extra must start with a comma, because it lands right behind the timestamp field.
std::string claude(const char* type, const std::string& content, const char* extra = "") {
  return std::string(R"({"type":")") + type + R"(",)" + kTime + extra +
         R"(,"message":{"content":)" + content + "}}";
}

// The payload is pasted in unescaped and must be a complete JSON value. Rows for other line types
// write out the whole line instead.
std::string codex(const std::string& payload) {
  return std::string(R"({"type":"response_item",)") + kTime + R"(,"payload":)" + payload + "}";
}

// Plain string content and block lists follow different rules. Injected plain text is dropped for
// both roles, but an injected text block is dropped on a user line and shown on an assistant line.
// Blank thinking, unknown block types and items that are not objects are skipped without losing
// their neighbours.
TEST(Messages, ClaudeLinesBecomeMessagesInBlockOrder) {
  struct Row {
    const char* label;
    std::string line;
    std::vector<Msg> want;
  };
  // One character over the limit of 20000 is the smallest input that gets clipped, so the expected
  // tail counts 1 dropped character.
  const std::string long_text(20001, 'x');
  // In the mixed row seven items give four messages: the blank thinking, the "mystery" block and
  // the 7 leave nothing. An empty tool_result still gives a message with empty text, while blank
  // user text gives none.
  const Row rows[] = {
      {"plain user text", claude("user", R"("hello")"), {msg("user", "text", "hello")}},
      {"injected user text", claude("user", R"("<command-name>/clear</command-name>")"), {}},
      {"injected text block on a user line",
       claude("user", R"([{"type":"text","text":"<command-name>/clear</command-name>"}])"), {}},
      {"the same block on an assistant line is shown",
       claude("assistant", R"([{"type":"text","text":"<command-name>/clear</command-name>"}])"),
       {msg("assistant", "text", "<command-name>/clear</command-name>")}},
      {"plain text filters both roles", claude("assistant", R"("Caveat: hidden")"), {}},
      {"blank plain text", claude("user", R"(" \n ")"), {}},
      {"sidechain", claude("assistant", R"("x")", R"(,"isSidechain":true)"), {}},
      {"meta", claude("user", R"("x")", R"(,"isMeta":true)"), {}},
      {"isMeta false still shows", claude("user", R"("x")", R"(,"isMeta":false)"),
       {msg("user", "text", "x")}},
      {"other line types", R"({"type":"summary","summary":"x"})", {}},
      {"malformed JSON", R"({"type":"user",)", {}},
      {"content neither text nor list", claude("user", "42"), {}},
      {"mixed blocks",
       claude("assistant",
              R"([{"type":"thinking","thinking":"hmm"},{"type":"text","text":"  done  "},)"
              R"({"type":"image"},{"type":"tool_use","name":"Bash","input":{"command":"ls -la"}},)"
              R"({"type":"thinking","thinking":"  "},{"type":"mystery"},7])"),
       {msg("assistant", "thinking", "hmm"), msg("assistant", "text", "  done  "),
        msg("assistant", "text", "[이미지]"), msg("assistant", "tool", "ls -la", "Bash")}},
      {"tool_use without name or input", claude("assistant", R"([{"type":"tool_use"}])"),
       {msg("assistant", "tool", "null", "?")}},
      {"tool_result with text and image items",
       claude("user",
              R"([{"type":"tool_result","is_error":true,"content":[{"type":"text","text":"boom"},{"type":"image"},{"type":"other"}]}])"),
       {msg("user", "result", "boom\n[이미지]", std::nullopt, true)}},
      {"empty tool_result still shows", claude("user", R"([{"type":"tool_result"}])"),
       {msg("user", "result", "")}},
      {"long text is clipped untrimmed", claude("user", "\"" + long_text + "\""),
       {msg("user", "text", std::string(20000, 'x') + "\n… (1자 더)")}},
      {"no timestamp gives ts 0", R"({"type":"user","message":{"content":"hi"}})",
       {msg("user", "text", "hi", std::nullopt, false, 0)}},
  };
  for (const auto& r : rows) EXPECT_EQ(claude_line_messages(r.line), r.want) << r.label;
}

// Text parts are joined with line feeds and trimmed as a whole: " hi " and "there" give "hi
// \nthere", where the blank before the line feed survives. In an output object, content wins over
// output, and content that is not text yields no message even if output holds some.
TEST(Messages, CodexLinesBecomeMessages) {
  struct Row {
    const char* label;
    std::string line;
    std::vector<Msg> want;
  };
  // Call arguments are JSON inside a JSON string, hence the second level of escaping. The list
  // ["bash","-lc","cargo test"] shows the script alone, while ["git","status",1] joins its text
  // items to "git status" and drops the number. A plan entry without a step is left out, so three
  // entries give two lines.
  const Row rows[] = {
      {"assistant message", codex(R"({"type":"message","role":"assistant","content":[{"text":" hi "},{"x":1},{"text":"there"}]})"),
       {msg("assistant", "text", "hi \nthere")}},
      {"injected user context",
       codex(R"({"type":"message","role":"user","content":[{"text":"\n  <environment_context>cwd</environment_context>"}]})"),
       {}},
      {"the same from the assistant is shown",
       codex(R"({"type":"message","role":"assistant","content":[{"text":"<environment_context>"}]})"),
       {msg("assistant", "text", "<environment_context>")}},
      {"developer role", codex(R"({"type":"message","role":"developer","content":[{"text":"x"}]})"), {}},
      {"reasoning", codex(R"({"type":"reasoning","summary":[{"text":"plan it"}]})"),
       {msg("assistant", "thinking", "plan it")}},
      {"exec_command with a shell script",
       codex(R"({"type":"function_call","name":"exec_command","arguments":"{\"cmd\":[\"bash\",\"-lc\",\"cargo test\"]}"})"),
       {msg("assistant", "tool", "cargo test", "Bash")}},
      {"shell with a command list",
       codex(R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"git\",\"status\",1]}"})"),
       {msg("assistant", "tool", "git status", "Bash")}},
      {"command of another type",
       codex(R"({"type":"function_call","name":"x","arguments":"{\"command\":{\"a\":1}}"})"),
       {msg("assistant", "tool", R"({"a":1})", "x")}},
      {"update_plan",
       codex(R"({"type":"function_call","name":"update_plan","arguments":"{\"plan\":[{\"step\":\"read\",\"status\":\"completed\"},{\"status\":\"x\"},{\"step\":\"write\",\"status\":\"pending\"}]}"})"),
       {msg("assistant", "tool", "✓ read\n· write", "update_plan")}},
      {"arguments as indented JSON",
       codex(R"({"type":"function_call","name":"view","arguments":"{\"b\":1,\"a\":2}"})"),
       {msg("assistant", "tool", "{\n  \"b\": 1,\n  \"a\": 2\n}", "view")}},
      {"arguments that are not JSON",
       codex(R"({"type":"function_call","arguments":"not json"})"),
       {msg("assistant", "tool", "not json", "tool")}},
      {"apply_patch", codex(R"({"type":"custom_tool_call","name":"apply_patch","input":"*** Begin Patch"})"),
       {msg("assistant", "tool", "*** Begin Patch", "Edit")}},
      {"web search", codex(R"({"type":"web_search_call","action":{"query":"asio strand"}})"),
       {msg("assistant", "tool", "asio strand", "WebSearch")}},
      {"local shell", codex(R"({"type":"local_shell_call","action":{"command":["ls","-la"]}})"),
       {msg("assistant", "tool", "ls -la", "Bash")}},
      {"output with metadata exit code",
       codex(R"({"type":"function_call_output","output":"{\"output\":\"done\",\"metadata\":{\"exit_code\":2}}"})"),
       {msg("user", "result", "done", std::nullopt, true)}},
      {"output exit code 0 text",
       codex(R"({"type":"function_call_output","output":"Exit code: 0\nok"})"),
       {msg("user", "result", "Exit code: 0\nok", std::nullopt, false)}},
      {"output exit code 1 text",
       codex(R"({"type":"custom_tool_call_output","output":"Exit code: 1\nno"})"),
       {msg("user", "result", "Exit code: 1\nno", std::nullopt, true)}},
      {"output object with content",
       codex(R"({"type":"function_call_output","output":{"content":" fine ","output":"ignored"}})"),
       {msg("user", "result", "fine")}},
      {"non-text content does not fall back",
       codex(R"({"type":"function_call_output","output":{"content":1,"output":"x"}})"), {}},
      {"blank output", codex(R"({"type":"function_call_output","output":"  "})"), {}},
      {"other line type", R"({"type":"event_msg","payload":{"type":"message"}})", {}},
      {"payload without type", codex(R"({"role":"user"})"), {}},
      {"malformed", "{", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(codex_line_messages(r.line), r.want) << r.label;
}

TEST(Messages, CodexOutputExitCodes) {
  struct Row {
    const char* raw;
    bool failed;
  };
  // A nonzero integer is a failure, -1 included. The values 2.5 and 18446744073709551615 are not,
  // although a cast to a signed 64-bit integer would make them 2 and -1. Plain text that starts
  // with "Exit code: " and has no number after it counts as failed, and the prefix is
  // case-sensitive.
  const Row rows[] = {
      {R"({"output":"o","metadata":{"exit_code":0}})", false},
      {R"({"output":"o","metadata":{"exit_code":-1}})", true},
      {R"({"output":"o","metadata":{"exit_code":2.5}})", false},
      {R"({"output":"o","metadata":{"exit_code":18446744073709551615}})", false},
      {R"({"output":"o"})", false},
      {"Exit code: ", true},
      {"Exit code: 0", false},
      {"exit code: 1", false},
  };
  // OJson(r.raw) wraps the text as a JSON string value and does not parse it. That matches the
  // lines above, where an output arrives as a string with JSON or plain text inside.
  for (const auto& r : rows) EXPECT_EQ(codex_output_text(OJson(r.raw)).failed, r.failed) << r.raw;
}

TEST(Messages, DeeplyNestedLinesAreDroppedNotCrashed) {
  // The brackets balance, so this is well-formed JSON and its depth is the one reason to refuse
  // it. Recursing 100000 levels could exhaust the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_TRUE(claude_line_messages(
                  claude("assistant", R"([{"type":"tool_use","name":"Task","input":)" + deep + "}]"))
                  .empty());
  EXPECT_TRUE(codex_line_messages(codex(R"({"type":"reasoning","summary":)" + deep + "}")).empty());
  // Here the text comes back unchanged, as with arguments that are not JSON. All 200000 characters
  // return, so clipping to 20000 is not done at this level.
  EXPECT_EQ(codex_call_text("x", deep), deep);
}

// Compares the exact text, so the order of the keys counts as well as their values. A message
// without a tool writes null and keeps the key.
TEST(Messages, JsonFormKeepsKeyOrder) {
  EXPECT_EQ(dump_compact(msg_json(msg("assistant", "tool", "ls", "Bash"))),
            R"({"role":"assistant","kind":"tool","text":"ls","tool":"Bash","ts":1704164645678,"error":false})");
  EXPECT_EQ(dump_compact(msg_json(msg("user", "text", "hi"))),
            R"({"role":"user","kind":"text","text":"hi","tool":null,"ts":1704164645678,"error":false})");
}

}  // namespace
}  // namespace velmora
