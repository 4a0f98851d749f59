// The front matter of sub-agent and skill files as Claude Code writes them:
// keys, quoted values, indented lists, byte order marks and CRLF files, an
// unclosed block; the carry-over of the keys the workshop's form does not
// manage; and the text the form writes.
#include "workshop/front_matter.h"

#include <gtest/gtest.h>

#include "workshop/agent_files.h"

namespace velmora {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct Case {
  const char* what;
  std::string text;
  Pairs pairs;
  std::string body;
};

TEST(FrontMatter, ParsesTheBlocksClaudeCodeWrites) {
  const std::vector<Case> cases = {
      {"plain keys, blank lines after the fence dropped", "---\nname: a\ndescription: b c\n---\n\n\nbody\n  \nend\n",
       {{"name", "a"}, {"description", "b c"}}, "body\n  \nend"},
      {"no front matter: body is the text", "just text\r\nmore", {}, "just text\r\nmore"},
      {"never closed: no pairs, the opening fence stays", "---\nname: a\nbody", {}, "---\nname: a\nbody"},
      {"byte order marks and CRLF", "\xEF\xBB\xBF\xEF\xBB\xBF---\r\nname: x\r\n---\r\nline one\r\nline two\r\n",
       {{"name", "x"}}, "line one\nline two"},
      {"fence with blanks around it", "  ---  \nk: v\n\t---\nb", {{"k", "v"}}, "b"},
      {"indented list under an empty key", "---\ntools:\n  - Read\n\t- Bash\n---\n", {{"tools", "Read, Bash"}}, ""},
      {"list items append to a value", "---\ntools: Grep\n  - Read\n---\n", {{"tools", "Grep, Read"}}, ""},
      {"unindented items and items before any key are ignored", "---\n  - early\ntools:\n- Read\n---\n",
       {{"tools", ""}}, ""},
      {"indented keys and lines without a colon are ignored", "---\nname: a\n  inner: x\nstray\n---\n",
       {{"name", "a"}}, ""},
      {"duplicates kept, value after the first colon", "---\nk: 1\nk: 2\nurl: http://x:8\n---\n",
       {{"k", "1"}, {"k", "2"}, {"url", "http://x:8"}}, ""},
      {"quoted values", "---\nd: \"say \\\"hi\\\" \\\\ ok\"\ns: 'it''s'\nq: \"\n---\n",
       {{"d", "say \"hi\" \\ ok"}, {"s", "it's"}, {"q", "\""}}, ""},
      {"empty text", "", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrontMatter fm = parse_front_matter(c.text);
    EXPECT_EQ(fm.pairs, c.pairs);
    EXPECT_EQ(fm.body, c.body);
  }
  EXPECT_EQ(parse_front_matter("---\nname: first\nname: second\n---\n").value("name"), "first");
}

TEST(FrontMatter, UnquotesOnlyTheTwoQuoteForms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  plain  ", "plain"},      {"'", "'"},         {"''", ""},         {"'a''b'", "a'b"},
      {"\"a\\\"b\"", "a\"b"},      {"\"a\\\\b\"", "a\\b"}, {"\"a\\nb\"", "a\\nb"}, {"'mixed\"", "'mixed\""},
      {"\"\\\\\\\"\"", "\\\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(unquote_value(in), out) << in;
}

TEST(FrontMatter, KeepsTheKeysTheFormDoesNotManage) {
  // Another key with an indented list and a blank line under it survives; the
  // managed keys and their continuations, a stray line and an empty key go.
  const std::string file =
      "\xEF\xBB\xBF---\r\nname: old\r\ndescription: >\r\n  folded text\r\nmemory: project\r\nskills:\r\n  - a\r\n\r\n"
      "stray line\r\n  - orphan\r\n: nokey\r\nColor: kept because case differs\r\n---\r\nbody\r\n";
  EXPECT_EQ(keep_extra_front_matter(file),
            "memory: project\nskills:\n  - a\n\nColor: kept because case differs\n");
  EXPECT_EQ(keep_extra_front_matter("---\nmemory: x\n"), "") << "never closed";
  EXPECT_EQ(keep_extra_front_matter("memory: x\n---\n"), "") << "no opening fence";
  EXPECT_EQ(keep_extra_front_matter("---\nk: \xFF\n---\n"), "k: \xEF\xBF\xBD\n") << "invalid bytes read lossily";
}

TEST(AgentFileText, WritesTheManagedKeysThenTheCarriedOverLines) {
  AgentDef def;
  def.name = "code-reviewer";
  def.description = "Reviews \"diffs\" with a \\ backslash";
  def.tools = " Read,, Bash(git:*) ,";
  def.model = "  sonnet ";
  def.color = " blue ";
  def.body = "\n\n  Look at the diff.\n\n";
  EXPECT_EQ(render_agent_file(def, "memory: project\n"),
            "---\nname: code-reviewer\ndescription: \"Reviews \\\"diffs\\\" with a \\\\ backslash\"\n"
            "tools: Read, Bash(git:*)\nmodel: sonnet\ncolor: blue\nmemory: project\n---\n\nLook at the diff.\n");
  // What the listing reads back is what the form sent.
  const FrontMatter back = parse_front_matter(render_agent_file(def, ""));
  EXPECT_EQ(back.value("description"), def.description);

  def.tools = "   ";
  def.model = "inherit";
  def.color = "";
  EXPECT_EQ(render_agent_file(def, ""),
            "---\nname: code-reviewer\ndescription: \"Reviews \\\"diffs\\\" with a \\\\ backslash\"\n---\n\n"
            "Look at the diff.\n");
}

}  // namespace
}  // namespace velmora
