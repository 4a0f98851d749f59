// The conversation graph of a transcript: nodes on their parent links, forks
// onto rails, turns with tool counts and failures, the node limit, and the
// markup and tool-name rules that decide what a node is.
#include "graph/graph.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/json.h"

namespace velmora {
namespace {

// Reads in binary mode so the bytes reach the parser unchanged. A missing fixture yields an empty
// string, which then shows up as a wrong node count rather than as a file error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VELMORA_SOURCE_DIR) + "/tests/fixtures/graph/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One transcript record. The dump escapes newlines inside strings, so the appended one is the only
// line break and the record stays on one line.
std::string line(const Json& v) { return v.dump() + "\n"; }

// The parent is a Json so that nullptr can mark a root and a string can name another line's uuid.
// The content may be a plain string or an array of blocks; both forms are used below.
Json user_line(const std::string& uuid, const Json& parent, const Json& content) {
  return Json{{"parentUuid", parent}, {"type", "user"}, {"uuid", uuid},
              {"message", {{"role", "user"}, {"content", content}}}, {"timestamp", "2026-12-18T10:00:00.000Z"}};
}

// Stamped one second after user_line's time, so an answer is later than its prompt unless a test
// overrides the timestamp.
Json assistant_line(const std::string& uuid, const Json& parent, const Json& content) {
  return Json{{"parentUuid", parent}, {"type", "assistant"}, {"uuid", uuid},
              {"message", {{"role", "assistant"}, {"content", content}}}, {"timestamp", "2026-12-18T10:00:01.000Z"}};
}

// Adds top-level keys or replaces those of the same name, as with the timestamp of a later test.
// The record is taken by value, so the caller's copy stays as it was.
Json with(Json v, const Json& extra) {
  v.update(extra);
  return v;
}

std::optional<uint32_t> none() { return std::nullopt; }

// Compares every row of the fixture with a hand-written table, then checks the totals, the tool
// results and the turns built from those rows.
TEST(ConversationGraph, AForkedTranscriptLaysItsBranchesOnRails) {
  // The second argument says whether the text was cut when read; the third is a size that is
  // handed through to the view unchanged.
  const GraphView g = graph_of_text(fixture("fork.jsonl"), false, 1234);
  struct Want {
    const char* kind;
    uint16_t rail;
    std::optional<uint32_t> parent;
    std::optional<uint32_t> fork_from;
    uint32_t turn;
  };
  // Row by row: the first child of a node goes on down its rail; the
  // rewind to row 3 opens rail 1; the later rewind to row 8 reuses rail 1,
  // free since row 7, above the fork point.
  const std::vector<Want> want = {
      {"prompt", 0, none(), none(), 1}, {"text", 0, 0u, none(), 1},   {"tool", 0, 1u, none(), 1},
      {"text", 0, 2u, none(), 1},       {"prompt", 0, 3u, none(), 2}, {"text", 0, 4u, none(), 2},
      {"prompt", 1, 3u, 3u, 3},         {"tool", 1, 6u, none(), 3},   {"prompt", 0, 5u, none(), 4},
      {"text", 0, 8u, none(), 4},       {"prompt", 1, 8u, 8u, 5},
  };
  // Stops the test on a mismatch, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(g.nodes.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const GraphNode& n = g.nodes[i];
    SCOPED_TRACE("row " + std::to_string(i) + ": " + n.text);
    // A node's row is its index in the list, which is why parent and fork_from can refer to other
    // nodes by row number.
    EXPECT_EQ(n.row, i);
    EXPECT_STREQ(node_kind_name(n.kind), want[i].kind);
    EXPECT_EQ(n.rail, want[i].rail);
    EXPECT_EQ(n.parent, want[i].parent);
    EXPECT_EQ(n.fork_from, want[i].fork_from);
    EXPECT_EQ(n.turn, want[i].turn);
  }
  // Rails counts the columns used, not the branches: three lines of conversation fit on rails 0
  // and 1 because the last fork reuses rail 1. Forks counts the rows that have a fork_from, here 6
  // and 10.
  EXPECT_EQ(g.rails, 2);
  EXPECT_EQ(g.forks, 2u);
  EXPECT_FALSE(g.truncated);
  EXPECT_EQ(g.size, 1234u);

  // The tool-result-only line makes no node; its result lands on the call.
  EXPECT_EQ(g.nodes[2].tool, "Bash");
  EXPECT_EQ(g.nodes[2].cat, "run");
  EXPECT_EQ(g.nodes[2].text, "npm test");
  // The result arrives on a later line and is written back to the call's node, so ok and result
  // are filled on row 2 itself.
  EXPECT_EQ(g.nodes[2].ok, true);
  EXPECT_EQ(g.nodes[2].result, "1 failing: cart total");
  EXPECT_EQ(g.nodes[7].ok, false);
  // The error text is kept with its tags; markup is stripped from user texts, not from tool
  // results.
  EXPECT_EQ(g.nodes[7].result, "<tool_use_error>File has not been read yet.</tool_use_error>");
  EXPECT_EQ(g.nodes[7].text, "/home/dev/shop/cart.test.js");
  // On a prompt, ok and tool are absent rather than false or empty, while cat is an empty string.
  EXPECT_FALSE(g.nodes[0].ok.has_value());
  EXPECT_FALSE(g.nodes[0].tool.has_value());
  EXPECT_EQ(g.nodes[0].cat, "");
  // Milliseconds since the Unix epoch: 1797584401007 is 2026-12-18T09:00:01.007 UTC, so the
  // fraction of a second survives.
  EXPECT_EQ(g.nodes[0].ts, 1797584401007);

  ASSERT_EQ(g.turns.size(), 5u);
  // Turn numbers on nodes start at 1, so the nodes of turn 1 belong to turns[0]. Its row is the
  // prompt that opened it.
  EXPECT_EQ(g.turns[0].row, 0u);
  EXPECT_EQ(g.turns[0].tools, (std::map<std::string, uint32_t>{{"run", 1}}));
  EXPECT_EQ(g.turns[0].errors, 0u);
  EXPECT_EQ(g.turns[0].ts, g.nodes[0].ts);
  // Turn 1 covers rows 0 to 3, so it ends with the time of row 3.
  EXPECT_EQ(g.turns[0].end, g.nodes[3].ts);
  EXPECT_EQ(g.turns[2].row, 6u);
  // Turn 3 is made of rows 6 and 7. Its one edit failed, and it counts both as a tool use and as
  // an error.
  EXPECT_EQ(g.turns[2].tools, (std::map<std::string, uint32_t>{{"edit", 1}}));
  EXPECT_EQ(g.turns[2].errors, 1u);
  EXPECT_EQ(g.turns[2].text, "아니, 테스트부터 고쳐 줘");
}

// Fixes the JSON contract with the window: key names, key order, and nulls that are written out
// instead of being left away.
TEST(ConversationGraph, TheJsonKeepsTheKeysAndOrderTheWindowReads) {
  const OJson v = graph_view_json(graph_of_text(fixture("fork.jsonl"), false, 10));
  std::vector<std::string> keys;
  for (const auto& [k, _] : v.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"nodes", "rails", "turns", "forks", "truncated", "size"}));
  keys.clear();
  // Row 6 is a fork, so this node has a real forkFrom; being a prompt, it also shows that the tool
  // keys are present when they have no value.
  for (const auto& [k, _] : v["nodes"][6].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"row", "rail", "kind", "tool", "cat", "text", "ts", "ok", "result", "turn",
                                            "parent", "forkFrom"}));
  EXPECT_EQ(v["nodes"][6]["forkFrom"], 3);
  EXPECT_TRUE(v["nodes"][0]["parent"].is_null());
  EXPECT_TRUE(v["nodes"][0]["tool"].is_null());
  EXPECT_TRUE(v["nodes"][0]["ok"].is_null());
  // A failed call gives false, distinct from the null above, which means there is no outcome at
  // all.
  EXPECT_EQ(v["nodes"][7]["ok"], false);
  EXPECT_EQ(dump_compact(v["turns"][0]["tools"]), R"({"run":1})");
  keys.clear();
  for (const auto& [k, _] : v["turns"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"row", "ts", "end", "text", "tools", "errors"}));

  // The text the UI gets is the same JSON, also for quotes, controls and
  // several tool categories.
  const std::string odd =
      line(user_line("q", nullptr, "\"따옴표\" \\ 와 \t 탭")) +
      line(assistant_line("a", "q", Json::array({{{"type", "tool_use"}, {"id", "t"}, {"name", "Bash"}, {"input", {{"command", "echo \"\x01\""}}}},
                                                 {{"type", "tool_use"}, {"id", "u"}, {"name", "Read"}, {"input", {{"file_path", "/a"}}}}}))) +
      line(user_line("r", "a", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t"}, {"content", "줄\n바꿈"}}})));
  // The direct text and the compact dump of the JSON must agree byte for byte. The inputs cover a
  // cut read with forks, awkward characters with two tool categories, and a graph without nodes.
  for (const GraphView& g : {graph_of_text(fixture("fork.jsonl"), true, 10), graph_of_text(odd, false, 3), graph_of_text("", false, 0)}) {
    EXPECT_EQ(graph_view_text(g), dump_compact(graph_view_json(g)));
  }
}

// Uses 4001 prompts, one more than the limit, so exactly one node is dropped and every remaining
// reference has to move down by one.
TEST(ConversationGraph, BeyondFourThousandNodesTheOldestAreDroppedAndTheRestRenumbered) {
  std::string text;
  Json parent = nullptr;
  for (int i = 0; i < 4001; ++i) {
    const std::string uuid = "u" + std::to_string(i);
    text += line(user_line(uuid, parent, "요청 " + std::to_string(i)));
    // Chaining each prompt to the one before keeps the conversation on a single rail, so a fork in
    // the result could only come from the renumbering.
    parent = uuid;
  }
  const GraphView g = graph_of_text(text, false, text.size());
  ASSERT_EQ(g.nodes.size(), 4000u);
  EXPECT_TRUE(g.truncated);
  EXPECT_EQ(g.nodes.front().text, "요청 1");
  EXPECT_EQ(g.nodes.back().text, "요청 4000");
  // The parent of the first kept node was dropped: it has none and is no fork.
  EXPECT_FALSE(g.nodes[0].parent.has_value());
  EXPECT_FALSE(g.nodes[0].fork_from.has_value());
  for (uint32_t i = 1; i < 4000; ++i) {
    ASSERT_EQ(g.nodes[i].row, i);
    // Parents are renumbered along with the rows: request 2 was row 2 with parent 1 and is now row
    // 1 with parent 0.
    ASSERT_EQ(g.nodes[i].parent, i - 1);
  }
  EXPECT_EQ(g.forks, 0u);
  EXPECT_EQ(g.rails, 1);
  // Each prompt opens a turn, so the dropped prompt's turn goes too. The last node's turn is 4000
  // rather than 4001, which keeps turn numbers in step with the turns list.
  ASSERT_EQ(g.turns.size(), 4000u);
  EXPECT_EQ(g.turns[0].row, 0u);
  EXPECT_EQ(g.nodes[3999].turn, 4000u);
}

// A table of small transcripts, each with the exact nodes it must give, in order. An empty list
// means that the lines are skipped without an error.
TEST(ConversationGraph, WhatEachLineYields) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> kinds;  // "kind:text" per node
  };
  // In the second case the error text loses its outer blanks, while an error line with string
  // content gets a fixed text. In the third, "total\n  sum" becomes "total sum", and a tool call
  // without name and input still makes a node, with the text "null". In the fourth, ten blocks
  // make three nodes: the command keeps its name without its arguments, and the injected tags, the
  // caveat, the number and the image are dropped.
  const std::vector<Case> cases = {
      {"lines without a uuid, not JSON, sub-agent lines and meta lines make nothing",
       line({{"type", "user"}, {"message", {{"content", "uuid 없음"}}}}) + "{\"uuid\": not json\n" +
           line(with(user_line("a", nullptr, "곁가지"), Json{{"isSidechain", true}})) +
           line(with(user_line("b", nullptr, "메타"), Json{{"isMeta", true}})) +
           line(Json{{"type", "user"}, {"uuid", 7}, {"message", {{"content", "숫자 uuid"}}}}),
       {}},
      {"a compaction, an API error and its fallback text",
       line({{"type", "system"}, {"subtype", "compact_boundary"}, {"uuid", "c"}, {"parentUuid", nullptr},
             {"logicalParentUuid", "x"}}) +
           line(with(assistant_line("e", "c", Json::array({{{"type", "text"}, {"text", "  요청이 너무 많아요  "}}})),
                    Json{{"isApiErrorMessage", true}})) +
           line(with(assistant_line("f", "e", "문자열 내용"), Json{{"isApiErrorMessage", true}})),
       {"compact:대화 압축(앞부분을 요약해 이어 감)", "error:요청이 너무 많아요", "error:API 오류"}},
      {"assistant blocks in order; blank texts, thinking and string contents make nothing",
       line(assistant_line("a", nullptr, Json::array({{{"type", "thinking"}, {"thinking", "음"}},
                                                     {{"type", "text"}, {"text", "  \n "}},
                                                     {{"type", "tool_use"}, {"id", "t1"}, {"name", "Grep"},
                                                      {"input", {{"pattern", "total\n  sum"}}}},
                                                     {{"type", "tool_use"}, {"id", "t2"}},
                                                     {{"type", "text"}, {"text", "끝"}}}))) +
           line(assistant_line("b", "a", "문자열은 그리지 않아요")),
       {"tool:total sum", "tool:null", "text:끝"}},
      {"user texts: interruptions, commands, injected markup and prompts",
       line(user_line("p", nullptr, Json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}},
                                                 {{"type", "text"}, {"text", "<command-message>x</command-message>\n"
                                                                             "<command-name>/review</command-name>"
                                                                             "<command-args>now</command-args>"}},
                                                 {{"type", "text"}, {"text", "<local-command-stdout>ok</local-command-stdout>"}},
                                                 {{"type", "text"}, {"text", "<system-reminder>x</system-reminder>"}},
                                                 {{"type", "text"}, {"text", "Caveat: messages below"}},
                                                 {{"type", "text"}, {"text", "<command-stdout>x</command-stdout>"}},
                                                 {{"type", "text"}, {"text", "<task-notification>x"}},
                                                 {{"type", "text"}, {"text", 5}},
                                                 {{"type", "image"}},
                                                 {{"type", "text"}, {"text", "\n  그냥 요청  "}}}))),
       {"stop:중단", "command:/review", "prompt:그냥 요청"}},
      {"a byte that is not UTF-8 reads as U+FFFD",
       "{\"type\":\"user\",\"uuid\":\"x\",\"message\":{\"content\":\"a\xff b\"}}\n",
       {"prompt:a\uFFFD b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const GraphView g = graph_of_text(c.text, false, 0);
    std::vector<std::string> got;
    // Joining kind and text into one string lets a single comparison check the number, order, kind
    // and text of the nodes.
    for (const GraphNode& n : g.nodes) got.push_back(std::string(node_kind_name(n.kind)) + ":" + n.text);
    EXPECT_EQ(got, c.kinds);
  }
}

// Follows two calls from one assistant line: one gets its result from the next user line, the
// other stays unanswered.
TEST(ConversationGraph, ResultsFindTheirCallAndChainedItemsShareALine) {
  // The result for t1 is a list of text, image, text. The second result names a call that does not
  // exist; it must neither fail nor make a node.
  const std::string text =
      line(user_line("u", nullptr, "읽어 줘")) +
      line(assistant_line("a", "u", Json::array({{{"type", "text"}, {"text", "읽을게요"}},
                                                 {{"type", "tool_use"}, {"id", "t1"}, {"name", "Read"},
                                                  {"input", {{"file_path", "/w/a.txt"}}}},
                                                 {{"type", "tool_use"}, {"id", "t2"}, {"name", "mcp__db__query"},
                                                  {"input", {{"sql", "select 1"}}}}}))) +
      line(user_line("r", "a", Json::array({{{"type", "tool_result"}, {"tool_use_id", "t1"},
                                             {"content", Json::array({{{"type", "text"}, {"text", "하나"}},
                                                                      {{"type", "image"}},
                                                                      {{"type", "text"}, {"text", "둘"}}})}},
                                            {{"type", "tool_result"}, {"tool_use_id", "nobody"}, {"is_error", true}}}))) +
      // The next line's parent is the result line, which passes on its last node.
      line(assistant_line("b", "r", Json::array({{{"type", "text"}, {"text", "다 읽었어요"}}})));
  const GraphView g = graph_of_text(text, true, 99);
  // One prompt, three blocks of the first answer and the closing text make five. The line that
  // holds just results adds none.
  ASSERT_EQ(g.nodes.size(), 5u);
  // Blocks of one line are chained to each other: the text is row 1, the Read call row 2 with
  // parent 1, and the query row 3.
  EXPECT_EQ(g.nodes[2].parent, 1u);
  // The two text parts are joined by a newline and the image between them is left out.
  EXPECT_EQ(g.nodes[2].result, "하나\n둘");
  EXPECT_EQ(g.nodes[2].ok, true);
  EXPECT_EQ(g.nodes[3].cat, "mcp");
  // The query's input is shown whole as compact JSON, unlike Read or Bash inputs, where one field
  // supplies the text.
  EXPECT_EQ(g.nodes[3].text, R"({"sql":"select 1"})");
  EXPECT_FALSE(g.nodes[3].ok.has_value()) << "a call without a result stays open";
  // The last line names the result line as its parent. That line made no node, so the link
  // resolves to row 3, the last node of the line before it, and no fork appears.
  EXPECT_EQ(g.nodes[4].parent, 3u);
  EXPECT_EQ(g.forks, 0u);
  // Five nodes are far below the limit, so this flag can only come from the second argument.
  EXPECT_TRUE(g.truncated) << "a cut read is reported";
  EXPECT_EQ(g.turns[0].tools, (std::map<std::string, uint32_t>{{"mcp", 1}, {"read", 1}}));
}

// Covers the edges of turns: a node before the first turn, a slash command as an opener, and an
// error that ends a turn.
TEST(ConversationGraph, ACommandOpensATurnAndWhatComesBeforeTheFirstHasNone) {
  const std::string text =
      line(assistant_line("a", nullptr, Json::array({{{"type", "tool_use"}, {"id", "t0"}, {"name", "Bash"},
                                                      {"input", {{"command", "ls"}}}}}))) +
      line(user_line("c", "a", "<command-name>/compact</command-name>\n<command-args></command-args>")) +
      line(with(assistant_line("e", "c", Json::array({{{"type", "text"}, {"text", "overloaded"}}})),
                Json{{"isApiErrorMessage", true}, {"timestamp", "2026-12-18T09:00:00.000Z"}}));
  const GraphView g = graph_of_text(text, false, 0);
  ASSERT_EQ(g.nodes.size(), 3u);
  // Turn 0 is the mark for nodes that precede every turn; it has no entry in the turns list.
  EXPECT_EQ(g.nodes[0].turn, 0u);
  EXPECT_EQ(g.nodes[1].turn, 1u);
  EXPECT_EQ(g.nodes[2].turn, 1u);
  ASSERT_EQ(g.turns.size(), 1u);
  // The turn takes its text from the command name; the empty arguments add nothing.
  EXPECT_EQ(g.turns[0].text, "/compact");
  EXPECT_EQ(g.turns[0].errors, 1u) << "an API error counts as a failure";
  EXPECT_TRUE(g.turns[0].tools.empty()) << "a call before the first turn counts in none";
  // An earlier time later in the turn never moves its end back.
  EXPECT_EQ(g.turns[0].end, g.nodes[1].ts);
}

// With no nodes the rail count is still 1, so whoever lays out the graph has a column to work
// with.
TEST(ConversationGraph, AnEmptyOrUuidLessTranscriptHasOneRailAndNothingElse) {
  // The second input is a valid user line without a uuid; it must give the same empty graph as no
  // text at all.
  for (const std::string& text : {std::string(), line({{"type", "user"}, {"message", {{"content", "안녕"}}}})}) {
    const GraphView g = graph_of_text(text, false, text.size());
    EXPECT_TRUE(g.nodes.empty());
    EXPECT_TRUE(g.turns.empty());
    EXPECT_EQ(g.rails, 1);
    EXPECT_EQ(g.forks, 0u);
  }
}

// Built-in names are matched with case: "Read" is a read, "read" falls to other. The MCP prefix is
// accepted in either case, and some MCP tools get a more telling category first: browser tools are
// web and plan or wrap-up tools are plan, while the rest stay mcp.
TEST(ConversationGraph, ToolCategories) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Read", "read"},          {"read", "other"},          {"Edit", "edit"},
      {"Bash", "run"},           {"WebFetch", "web"},        {"TodoWrite", "plan"},
      {"AskUserQuestion", "ask"}, {"Task", "agent"},          {"mcp__Claude_In_Chrome__click", "web"},
      {"mcp__playwright__browser_navigate", "web"},           {"mcp__ide__update_plan", "plan"},
      {"mcp__x__wrap_up", "plan"}, {"mcp__github__create_pr", "mcp"}, {"MCP__x", "mcp"},
      {"", "other"},             {"CustomTool", "other"},
  };
  for (const auto& [name, cat] : cases) EXPECT_EQ(tool_kind(name), cat) << name;
}

// Checks the two length limits and the texts that give no item or a plain prompt.
TEST(ConversationGraph, MarkupClipsCommandsAndPrompts) {
  // The command name has no closing tag and is still recognised. Its 100 letters are cut to 80 and
  // the ellipsis is added on top of that limit.
  const std::optional<GraphItem> cmd = strip_markup("<command-name>" + std::string(100, 'c') + "<command-name>x");
  ASSERT_TRUE(cmd.has_value());
  EXPECT_EQ(cmd->kind, NodeKind::kCommand);
  EXPECT_EQ(cmd->text, std::string(80, 'c') + "…");
  // Prompts may be longer than commands: 300 letters are cut to 240, again with the ellipsis after
  // them.
  const std::optional<GraphItem> prompt = strip_markup(std::string(300, 'p'));
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(prompt->text, std::string(240, 'p') + "…");
  // Whitespace alone gives no item, which a caller has to tell apart from an item with empty text.
  EXPECT_FALSE(strip_markup(" \n\t").has_value());
  EXPECT_EQ(strip_markup("<COMMAND-x>")->kind, NodeKind::kPrompt) << "prefixes compare with case";
}

}  // namespace
}  // namespace velmora
