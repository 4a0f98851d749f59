/*
 * Checks the functions that turn raw hook data into the short texts and labels shown to the user:
 * agent and account, session names, tool names, risk labels, wording of permission suggestions,
 * counts of earlier decisions and the details of a request. Nearly every test is a table of inputs
 * with the exact result, so a changed word or order shows up at once. The two tests of
 * upsert_hook_session are different: their calls build on one session list, and each result
 * depends on the calls before it.
 */
#include "rozid/labels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal/entry.h"

namespace velmora {
namespace {

using Labels = std::vector<std::string>;

TEST(Labels, SplitAgentLabel) {
  struct Row {
    const char* label;
    const char* agent;
    const char* account;
  };
  // The split is at the first '@', so "a@b@c" gives the account "b@c". With nothing after the '@'
  // there is no account to take, and "claude@" stays whole as the agent.
  const Row rows[] = {
      {"claude", "claude", "기본"}, {"claude@work", "claude", "work"}, {"claude@", "claude@", "기본"},
      {"a@b@c", "a", "b@c"},        {"", "", "기본"},                {"codex", "codex", "기본"},
  };
  for (const auto& r : rows) {
    auto [agent, account] = split_agent_label(r.label);
    EXPECT_EQ(agent, r.agent) << r.label;
    EXPECT_EQ(account, r.account) << r.label;
  }
}

TEST(Labels, FolderLabel) {
  struct Row {
    const char* path;
    const char* want;
  };
  // Both kinds of slash separate, and trailing ones are dropped before the last part is taken:
  // "/a/b//" gives "b". A path without a part gets the general name.
  const Row rows[] = {{"/work/proj/", "proj"}, {"C:\\work\\app", "app"}, {"", "모험가"},
                      {"/", "모험가"},          {"proj", "proj"},         {"/a/b//", "b"}};
  for (const auto& r : rows) EXPECT_EQ(folder_label(r.path), r.want) << r.path;
}

TEST(Labels, UpsertMakesUniqueNamesAndKeepsFolderAndAccount) {
  Sessions sessions;
  sessions.machine = "studio";
  // The return value is the session's index in the list, so a new session gives the old size and a
  // known one its old place.
  EXPECT_EQ(upsert_hook_session(sessions, "claude@work", "s1", "/a/proj", 100), 0u);
  EXPECT_EQ(upsert_hook_session(sessions, "claude", "s2", "/b/proj", 200), 1u);
  // Neither the agent nor the full path matters for the name. A Codex session in /c/proj/ still
  // shares the count of "proj" and becomes "proj 3".
  EXPECT_EQ(upsert_hook_session(sessions, "codex", "s3", "/c/proj/", 300), 2u);
  EXPECT_EQ(upsert_hook_session(sessions, "claude", "s4", "", 400), 3u);

  // A reference to the list itself, so the checks below see later calls as well, even after the
  // vector has grown.
  const auto& l = sessions.list;
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].name, "proj");
  EXPECT_EQ(l[1].name, "proj 2");
  EXPECT_EQ(l[2].name, "proj 3");
  EXPECT_EQ(l[3].name, "모험가");

  Adventurer want = new_adventurer("s1", "claude", 100);
  want.account = "work";
  want.machine = "studio";
  want.name = "proj";
  want.cwd = "/a/proj";
  EXPECT_EQ(l[0], want);
  EXPECT_EQ(l[2].agent, "codex");
  EXPECT_EQ(l[2].account, "기본");

  // A known session is never moved and keeps its learned account.
  EXPECT_EQ(upsert_hook_session(sessions, "claude", "s1", "/elsewhere", 900), 0u);
  // Nothing changed: neither the new folder nor the plain label, which carries only the default
  // account, replaces what is known.
  EXPECT_EQ(l[0], want);
  // A folder is learned once; a non-default account is learned.
  EXPECT_EQ(upsert_hook_session(sessions, "claude@home", "s4", "/d/app", 900), 3u);
  EXPECT_EQ(l[3].cwd, "/d/app");
  EXPECT_EQ(l[3].account, "home");
  EXPECT_EQ(l[3].name, "모험가");  // names are chosen once
  EXPECT_EQ(l[3].updated, 400u);   // the caller stamps the refresh
  EXPECT_EQ(l.size(), 4u);
}

// Names come from a counter per folder name: a name taken by other means is
// passed over, and a number once handed out is not handed out again.
TEST(Labels, NamesInOneFolderComeFromItsCounter) {
  Sessions sessions;
  (void)upsert_hook_session(sessions, "claude", "s1", "/a/proj", 1);
  sessions.list.push_back(new_adventurer("file-named", "claude", 2));
  // Set directly in the list, so the counter for "proj" does not know that 2 is taken.
  sessions.list.back().name = "proj 2";  // as a status file named it
  (void)upsert_hook_session(sessions, "claude", "s2", "/b/proj", 3);
  (void)upsert_hook_session(sessions, "claude", "s3", "/c/other", 4);
  // Frees the plain name "proj". It must not come back, or a new session could be mistaken for the
  // one that left.
  sessions.list.erase(sessions.list.begin());  // "proj" leaves the list
  (void)upsert_hook_session(sessions, "claude", "s4", "/d/proj", 5);
  std::vector<std::string> names;
  for (const Adventurer& a : sessions.list) names.push_back(a.name);
  // The first session took "proj". For s2 the counter offers "proj 2", finds it in the list and
  // moves on to 3. s4 gets 4 although "proj" is free again, and "other" has a counter of its own.
  EXPECT_EQ(names, (std::vector<std::string>{"proj 2", "proj 3", "other", "proj 4"}));

  // Thousands in one folder: every name is still unique and numbered in order.
  Sessions many;
  // The first session has no number, so index 3999 is the 4000th and must be called "app 4000".
  for (int i = 0; i < 4000; ++i) (void)upsert_hook_session(many, "claude", "m" + std::to_string(i), "/w/app", 1);
  EXPECT_EQ(many.list[0].name, "app");
  EXPECT_EQ(many.list[3999].name, "app 4000");
}

TEST(Labels, ToolDisplayName) {
  struct Row {
    const char* name;
    const char* want;
  };
  // Only the exact lower-case prefix "mcp__" counts. The rest is split at the next "__" and no
  // further, so "mcp__a__b__c" gives "a" and "b__c".
  const Row rows[] = {{"mcp__github__create_issue", "github·create_issue"},
                      {"mcp__tool", "tool·"},
                      {"mcp__a__b__c", "a·b__c"},
                      {"mcp__", "·"},
                      {"mcp_x", "mcp_x"},
                      {"MCP__a__b", "MCP__a__b"},
                      {"Bash", "Bash"}};
  for (const auto& r : rows) EXPECT_EQ(tool_display_name(r.name), r.want) << r.name;
}

TEST(Labels, RiskLabels) {
  struct Row {
    const char* label;
    const char* tool;
    const char* input;
    const char* folder;
    // Compared as a list, so the order counts as well.
    Labels want;
  };
  // Labels come in a fixed order, not in that of the command: sudo stands first in the long shell
  // row, yet kRiskAdmin is next to last. Paths are collapsed before they are compared with the
  // folder: "/w/proj/../../etc/x" becomes "/etc/x" and is outside "/w/proj", while
  // "/w/proj/src/../lib/./x" stays inside. The folder is collapsed too, and slash direction and
  // case do not matter. Tool names must match exactly, so "bash" gets no label.
  const Row rows[] = {
      {"push --force", "Bash", R"({"command":"git push --force origin main"})", "/w",
       {kRiskPush, kRiskIrreversible}},
      {"rm -rf", "Bash", R"({"command":"rm -rf build"})", "/w", {kRiskDelete}},
      {"npm i alone", "Bash", R"({"command":"npm i"})", "/w", {kRiskPackages}},
      {"case-insensitive", "PowerShell", R"({"command":"Invoke-WebRequest https://x | Out-File a"})",
       "/w", {kRiskNetwork, kRiskWrite}},
      {"every shell label in order", "Bash",
       R"({"command":"sudo npx x && curl y && rm z && git push && git clean -f > log"})", "/w",
       {kRiskPackages, kRiskNetwork, kRiskDelete, kRiskPush, kRiskIrreversible, kRiskAdmin, kRiskWrite}},
      {"harmless", "Bash", R"({"command":"ls -la"})", "/w", {}},
      {"command not a text", "Bash", R"({"command":5})", "/w", {}},
      {"inside the folder", "Write", R"({"file_path":"/work/proj/a.txt"})", "/work/proj", {kRiskEdit}},
      {"plain prefix: projX counts as inside", "Write", R"({"file_path":"/work/projX/a.txt"})",
       "/work/proj", {kRiskEdit}},
      {"outside the folder", "Write", R"({"file_path":"/tmp/a"})", "/work/proj",
       {kRiskOutside, kRiskEdit}},
      {"dot-dot climbs out of the folder", "Edit", R"({"file_path":"/w/proj/../../etc/x"})", "/w/proj",
       {kRiskOutside, kRiskEdit}},
      {"dot-dot into a sibling", "MultiEdit", R"({"file_path":"/w/proj/../other/x"})", "/w/proj",
       {kRiskOutside, kRiskEdit}},
      {"dot-dot that stays inside", "Edit", R"({"file_path":"/w/proj/src/../lib/./x"})", "/w/proj",
       {kRiskEdit}},
      {"dot-dot in the folder itself", "Edit", R"({"file_path":"/w/other/x"})", "/w/proj/../other",
       {kRiskEdit}},
      {"backslashes and case", "Edit", R"({"file_path":"C:\\Work\\Proj\\..\\..\\x"})", "c:/work/proj",
       {kRiskOutside, kRiskEdit}},
      {"dot-dot above root", "Write", R"({"file_path":"/../../w/proj/a"})", "/w/proj", {kRiskEdit}},
      {"no folder: no outside test", "Write", R"({"file_path":"/tmp/a"})", "", {kRiskEdit}},
      {"NotebookEdit never outside", "NotebookEdit", R"({"notebook_path":"/tmp/n.ipynb"})", "/w",
       {kRiskEdit}},
      {"web tools", "WebFetch", R"({"url":"https://x"})", "/w", {kRiskNetwork}},
      {"search", "WebSearch", "{}", "/w", {kRiskNetwork}},
      {"MCP", "mcp__github__create_issue", "{}", "/w", {kRiskMcp}},
      {"names are exact", "bash", R"({"command":"rm -rf /"})", "/w", {}},
      {"other tools", "Read", R"({"file_path":"/etc/passwd"})", "/w", {}},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(risk_labels(r.tool, OJson::parse(r.input), r.folder), r.want) << r.label;
  }
}

TEST(Labels, CollapsePath) {
  struct Row {
    const char* in;
    const char* want;
  };
  // At the root there is nothing to climb out of, so "/.." stays "/", and a drive such as C: acts
  // as a root too. A relative path has to keep what it cannot resolve: in "a/../../b" the first
  // ".." cancels "a" and the second remains, which gives "../b". A trailing slash is kept.
  const Row rows[] = {{"/w/proj/../../etc/x", "/etc/x"}, {"/w/./a//b", "/w/a/b"},
                      {"/w/proj/", "/w/proj/"},          {"/..", "/"},
                      {"a/../../b", "../b"},             {"C:\\w\\..\\..\\x", "C:/x"},
                      {"", ""},                          {"/", "/"}};
  for (const auto& r : rows) EXPECT_EQ(collapse_path(r.in), r.want) << r.in;
}

TEST(Labels, SeriousRisk) {
  EXPECT_FALSE(has_serious_risk({}));
  EXPECT_FALSE(has_serious_risk({kRiskWrite, kRiskEdit, kRiskMcp}));
  for (const char* serious :
       {kRiskPackages, kRiskNetwork, kRiskDelete, kRiskPush, kRiskIrreversible, kRiskAdmin, kRiskOutside}) {
    // One serious label is enough, whatever stands beside it.
    EXPECT_TRUE(has_serious_risk({kRiskEdit, serious})) << serious;
  }
}

TEST(Labels, DescribeSuggestions) {
  struct Row {
    const char* label;
    const char* value;
    // Empty when there is nothing to offer. This is different from a suggestion with few words,
    // such as the one with empty rules, which still names its destination.
    std::optional<std::string> want;
  };
  // Parts of one suggestion are joined by "·" and several suggestions by "/". Tool names use the
  // short MCP form, and an entry of the wrong type is skipped: the 1 between "/a" and "/b" leaves
  // no trace.
  const Row rows[] = {
      {"one rule", R"([{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":"npm test"}],"destination":"localSettings"}])",
       "Bash(npm test) · 이 프로젝트(내 PC)"},
      {"rules of MCP tools without content",
       R"([{"type":"addRules","rules":[{"toolName":"mcp__gh__list"},{"toolName":"Read","ruleContent":""}],"destination":"userSettings"}])",
       "gh·list, Read · 모든 프로젝트"},
      {"directories and mode joined",
       R"([{"type":"addDirectories","directories":["/a",1,"/b"],"destination":"session"},{"type":"setMode","mode":"acceptEdits","destination":"projectSettings"}])",
       "폴더 허용 /a, /b · 이번 세션 / 모드 acceptEdits · 이 프로젝트(공유)"},
      {"unknown destination", R"([{"type":"setMode","mode":"plan","destination":"cliArg"}])", "모드 plan ·"},  // one_line trims the empty wording
      {"empty rules", R"([{"type":"addRules","destination":"session"}])", "· 이번 세션"},
      {"only unknown types and non-objects", R"([{"type":"removeRules"},3,"x"])", std::nullopt},
      {"not an array", R"({"type":"addRules"})", std::nullopt},
      {"empty array", "[]", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(describe_suggestions(OJson::parse(r.value)), r.want) << r.label;

  std::string long_rule = std::string(R"([{"type":"addRules","rules":[{"toolName":"Bash","ruleContent":")") +
                          std::string(200, 'a') + R"("}],"destination":"session"}])";
  auto text = describe_suggestions(OJson::parse(long_rule));
  ASSERT_TRUE(text);
  // "Bash(" has 5 characters, and 5 + 115 = 120 are kept before the ellipsis. The cut applies to
  // the finished text, so the destination at its end is lost as well.
  EXPECT_EQ(*text, "Bash(" + std::string(115, 'a') + "…");
}

TEST(Labels, CountPastDecisions) {
  auto entry = [](const char* kind, std::optional<std::string> tool, std::optional<std::string> key,
                  std::optional<std::string> result) {
    Entry e;
    e.kind = kind;
    e.tool = std::move(tool);
    e.key = std::move(key);
    e.result = std::move(result);
    return e;
  };
  // For Bash with "ls", "allow" and "always" both count as allowed, which gives 2, and "deny"
  // gives 1. "timeout" was nobody's decision and counts for neither. Each other row differs in one
  // point, such as the key, the tool or the kind, and must drop out.
  const std::vector<Entry> entries = {
      entry("decision", "Bash", "ls", "allow"),   entry("decision", "Bash", "ls", "always"),
      entry("decision", "Bash", "ls", "deny"),    entry("decision", "Bash", "ls", "timeout"),
      entry("decision", "Bash", "ls -la", "allow"), entry("decision", "Read", "ls", "allow"),
      entry("turn", "Bash", "ls", "allow"),       entry("decision", std::nullopt, "ls", "allow"),
      entry("decision", "Bash", std::nullopt, "deny"),
  };
  EXPECT_EQ(count_past_decisions(entries, "Bash", "ls"), (PastDecisions{2, 1}));
  EXPECT_EQ(count_past_decisions(entries, "Write", "ls"), (PastDecisions{0, 0}));

  std::vector<OJson> json_entries;
  for (const auto& e : entries) {
    OJson o = {{"kind", e.kind}};
    // Absent members are left out instead of written as null, so the JSON form has to cope with
    // missing keys.
    if (e.tool) o["tool"] = *e.tool;
    if (e.key) o["key"] = *e.key;
    if (e.result) o["result"] = *e.result;
    json_entries.push_back(o);
  }
  // An entry that is not an object must be skipped, so the counts stay the same as above.
  json_entries.push_back(OJson::array());
  EXPECT_EQ(count_past_decisions(json_entries, "Bash", "ls"), (PastDecisions{2, 1}));
}

std::vector<DetailItem> details(const char* tool, const std::string& input) {
  return summarize_request(tool, OJson::parse(input));
}

TEST(Labels, SummarizeRequest) {
  struct Row {
    const char* label;
    const char* tool;
    std::string input;
    std::vector<DetailItem> want;
  };
  // Rows follow a fixed order for each listed tool, and members that are empty or of the wrong
  // type give none: "yes" is not taken for true. An unlisted tool shows its input as JSON with the
  // keys in the order they arrived, "b" before "a". In MultiEdit even the 7 keeps its number, with
  // both sides empty, so the numbering matches the edits in the request. The NotebookEdit input
  // needs the delimiter j because its print()" would otherwise end the raw string.
  const Row rows[] = {
      {"Bash with description and background", "Bash",
       R"({"command":"npm test","description":"run tests","run_in_background":true})",
       {{"명령", "npm test", true}, {"에이전트가 쓴 설명", "run tests", false},
        {"실행 방식", "백그라운드로 실행", false}}},
      {"empty and non-text members are left out", "Bash",
       R"({"command":"","description":3,"run_in_background":"yes"})", {}},
      {"Edit", "Edit",
       R"({"file_path":"/w/a","old_string":"x","new_string":"y","replace_all":true})",
       {{"파일", "/w/a", true}, {"지울 부분", "x", true}, {"새로 넣을 부분", "y", true},
        {"범위", "파일 안의 같은 부분 전부", false}}},
      {"Write", "Write", R"({"file_path":"/w/a","content":"hi"})",
       {{"파일", "/w/a", true}, {"내용", "hi", true}}},
      {"Read", "Read", R"({"file_path":"/w/a"})", {{"파일", "/w/a", true}}},
      {"Grep", "Grep", R"({"pattern":"TODO","path":"/w"})",
       {{"찾을 것", "TODO", true}, {"위치", "/w", true}}},
      {"WebFetch", "WebFetch", R"({"url":"https://x","prompt":"p"})",
       {{"주소", "https://x", true}, {"읽고 알아낼 것", "p", false}}},
      {"WebSearch", "WebSearch", R"({"query":"q"})", {{"검색어", "q", false}}},
      {"NotebookEdit", "NotebookEdit", R"j({"notebook_path":"/n","new_source":"print()"})j",
       {{"노트북", "/n", true}, {"새 셀 내용", "print()", true}}},
      {"listed tool with an input that is not an object", "Bash", R"("ls")", {}},
      {"other tool: the input as indented JSON", "Task", R"({"b":1,"a":"x"})",
       {{"요청 내용", "{\n  \"b\": 1,\n  \"a\": \"x\"\n}", true}}},
      {"other tool without input", "Task", "null", {}},
      {"MultiEdit with missing strings", "MultiEdit",
       R"({"file_path":"/w/a","edits":[{"old_string":"a"},7]})",
       {{"파일", "/w/a", true}, {"바꿈 1", "- a\n+ ", true}, {"바꿈 2", "- \n+ ", true}}},
  };
  for (const auto& r : rows) EXPECT_EQ(details(r.tool, r.input), r.want) << r.label;
}

TEST(Labels, SummarizeRequestCutsLongTextsAndExtraEdits) {
  const auto bash = details("Bash", R"({"command":")" + std::string(6100, 'c') + R"("})");
  ASSERT_EQ(bash.size(), 1u);
  // 6100 characters against a limit of 6000 leave 100, and that number is told to the reader so
  // the cut cannot be overlooked.
  EXPECT_EQ(bash[0].text, std::string(6000, 'c') + "\n… (100자 더 있음)");

  std::string edits;
  // Six edits, of which four are shown. The last row must then count the other two.
  for (int i = 1; i <= 6; ++i) {
    if (i > 1) edits += ",";
    edits += R"({"old_string":"o)" + std::to_string(i) + R"(","new_string":"n)" + std::to_string(i) + R"("})";
  }
  const auto multi = details("MultiEdit", R"({"file_path":"/w/a","edits":[)" + edits + "]}");
  const std::vector<DetailItem> want = {{"파일", "/w/a", true},         {"바꿈 1", "- o1\n+ n1", true},
                                        {"바꿈 2", "- o2\n+ n2", true}, {"바꿈 3", "- o3\n+ n3", true},
                                        {"바꿈 4", "- o4\n+ n4", true}, {"나머지", "2곳 더", false}};
  EXPECT_EQ(multi, want);

  std::vector<DetailItem> list;
  // A missing value adds no row, so callers can pass optional members without testing them first.
  push_detail(list, "x", std::nullopt, false, 10);
  EXPECT_TRUE(list.empty());
  // The limit counts characters, not bytes. Each of these takes 3 bytes in UTF-8, so a cut after 2
  // bytes would break the first one. Two characters stay and one is reported as left over.
  push_detail(list, "x", std::string("가나다"), false, 2);
  EXPECT_EQ(list.at(0).text, "가나\n… (1자 더 있음)");
}

}  // namespace
}  // namespace velmora
