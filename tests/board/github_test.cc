// Reading gh's JSON into pull requests and CI summaries, and the sentence a
// failed call becomes.
#include "board/github.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Feeds literal gh output to the parsers and compares the results: check items become a CiSummary,
// the pull request list becomes records that hold such a summary, workflow runs become one summary
// per branch, and error text becomes a sentence for the user. Many cases are malformed input,
// which must end in defaults or empty results. No gh process runs here. This helper parses its
// text first because summarize_checks takes parsed JSON, whereas the other functions under test
// take raw text.
CiSummary ci(const char* items) { return summarize_checks(Json::parse(items)); }

// One failing item makes the summary "fail"; otherwise one pending item makes it "pending";
// otherwise it is "pass", and "none" is kept for an empty list.
TEST(GhChecks, OutcomesOfStatusContextsAndCheckRuns) {
  // A failing conclusion counts even while the status is still QUEUED. The link comes from the
  // first failing item that has a usable one: in the TIMED_OUT row, x has a null detailsUrl, which
  // also shuts out its targetUrl, so y's link is taken. A name that is no string, such as 7, falls
  // through to context and then to "?".
  const struct {
    const char* label;
    const char* items;
    // In order: the state, the names of the failing items, the number of items of whatever
    // outcome, and the link, which stays empty unless something failed.
    CiSummary want;
  } rows[] = {
      {"no items", "[]", {"none", {}, 0, std::nullopt}},
      {"pending context beside a passed run",
       R"([{"__typename":"StatusContext","context":"ci/x","state":"PENDING","targetUrl":"https://t"},
           {"__typename":"CheckRun","name":"build","status":"COMPLETED","conclusion":"SUCCESS","detailsUrl":"https://d"}])",
       {"pending", {}, 2, std::nullopt}},
      {"a failure beats a run in progress; the failing item's link",
       R"([{"__typename":"CheckRun","name":"lint","status":"IN_PROGRESS","conclusion":"","detailsUrl":"https://lint"},
           {"__typename":"CheckRun","name":"test","status":"COMPLETED","conclusion":"FAILURE","detailsUrl":"https://test"}])",
       {"fail", {"test"}, 2, "https://test"}},
      {"cancelled before completion is failing",
       R"([{"__typename":"CheckRun","name":"deploy","status":"QUEUED","conclusion":"CANCELLED"}])",
       {"fail", {"deploy"}, 1, std::nullopt}},
      {"no status and no conclusion is neither",
       R"([{"__typename":"CheckRun","name":"odd"}])", {"pass", {}, 1, std::nullopt}},
      {"expected context is pending, any other state passes",
       R"([{"__typename":"StatusContext","context":"a","state":"EXPECTED"},{"__typename":"StatusContext","context":"b","state":"SUCCESS"}])",
       {"pending", {}, 2, std::nullopt}},
      {"context errors fail; a link from targetUrl; names fall back to context and '?'",
       R"([{"__typename":"StatusContext","context":"ci/a","state":"ERROR","targetUrl":"https://a"},
           {"__typename":"StatusContext","name":7,"state":"FAILURE","targetUrl":"https://b"},
           {"__typename":"StatusContext","state":"FAILURE"}])",
       {"fail", {"ci/a", "?", "?"}, 3, "https://a"}},
      {"a detailsUrl that is no string gives no link, even with a targetUrl",
       R"([{"name":"x","conclusion":"TIMED_OUT","detailsUrl":null,"targetUrl":"https://t"},
           {"name":"y","conclusion":"STARTUP_FAILURE","detailsUrl":"https://y"}])",
       {"fail", {"x", "y"}, 2, "https://y"}},
      {"items that are no objects count and pass",
       R"([1,"x",null])", {"pass", {}, 3, std::nullopt}},
      {"words compare exactly: lower case is no failure",
       R"([{"name":"x","status":"COMPLETED","conclusion":"failure"},{"__typename":"StatusContext","state":"pending"}])",
       {"pass", {}, 2, std::nullopt}},
      {"the action-required conclusion fails",
       R"([{"name":"gate","status":"COMPLETED","conclusion":"ACTION_REQUIRED"}])",
       {"fail", {"gate"}, 1, std::nullopt}},
  };
  for (const auto& row : rows) EXPECT_EQ(ci(row.items), row.want) << row.label;
}

TEST(GhPullRequests, FieldsAndTheirFallbacks) {
  // Four elements: a complete record, one with wrong types in several fields, one whose number
  // exceeds 32 bits, and one that is no object.
  const std::vector<PullRequest> prs = parse_pull_requests(R"([
    {"number":12,"title":"Add board","state":"OPEN","isDraft":true,"url":"https://github.com/o/r/pull/12",
     "headRefName":"feat/board","author":{"login":"mina"},"updatedAt":"2024-05-01T10:00:00Z","mergedAt":null,
     "reviewDecision":"APPROVED","isCrossRepository":false,
     "statusCheckRollup":[{"__typename":"CheckRun","name":"ci","status":"COMPLETED","conclusion":"SUCCESS"}]},
    {"number":-3,"title":5,"updatedAt":"yesterday","mergedAt":"2024-05-02T00:00:00.250+09:00","isCrossRepository":true,
     "statusCheckRollup":{"not":"a list"}},
    {"number":4294967301},
    "not an object"
  ])");
  // Bad elements are kept as records rather than dropped, so positions in the result match those
  // in the input.
  ASSERT_EQ(prs.size(), 4u);
  const PullRequest& a = prs[0];
  EXPECT_EQ(a.number, 12u);
  EXPECT_EQ(a.title, "Add board");
  EXPECT_EQ(a.state, "OPEN");
  EXPECT_TRUE(a.draft);
  EXPECT_EQ(a.branch, "feat/board");
  EXPECT_EQ(a.author, "mina");
  // Times are milliseconds since the epoch; 10:00 UTC on that day is 1714557600 seconds.
  EXPECT_EQ(a.updated, 1714557600000);
  EXPECT_EQ(a.merged, std::nullopt);
  EXPECT_EQ(a.review, "APPROVED");
  EXPECT_EQ(a.ci.state, "pass");
  EXPECT_FALSE(a.cross_repository);
  const PullRequest& b = prs[1];
  EXPECT_EQ(b.number, 0u) << "a negative number";
  EXPECT_EQ(b.title, "");
  EXPECT_EQ(b.updated, 0) << "not RFC 3339";
  // The offset and the fraction both count: midnight at +09:00 is 15:00 UTC the day before,
  // 1714575600 seconds, and .250 adds 250 milliseconds.
  EXPECT_EQ(b.merged, 1714575600250);
  EXPECT_EQ(b.ci, CiSummary{}) << "a rollup that is no list";
  EXPECT_TRUE(b.cross_repository);
  // 4294967301 is 2^32 + 5, so 5 remains.
  EXPECT_EQ(prs[2].number, 5u) << "the low 32 bits";
  // An element that is no object gives a record with its defaults untouched.
  EXPECT_EQ(prs[3], PullRequest{});

  // Comparing the dumped text pins the order of the keys as well as their values, and shows that
  // missing values are written as null.
  EXPECT_EQ(pull_request_json(a).dump(),
            R"({"number":12,"title":"Add board","state":"OPEN","draft":true,"url":"https://github.com/o/r/pull/12",)"
            R"("branch":"feat/board","author":"mina","updated":1714557600000,"merged":null,"review":"APPROVED",)"
            R"("ci":{"state":"pass","failed":[],"total":1,"url":null}})");
  // Valid JSON that is no list and text that is no JSON at all end the same way, in an empty
  // result.
  EXPECT_TRUE(parse_pull_requests("{}").empty());
  EXPECT_TRUE(parse_pull_requests("not json").empty());
}

TEST(GhRuns, NewestRunOfEachWorkflowPerBranch) {
  // The older "main" run is listed before the newer one, so a parser that kept the first run it
  // met would fail. In "tie" the times are equal and list order decides.
  const std::map<std::string, CiSummary> runs = parse_ci_runs(R"([
    {"headBranch":"main","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2024-05-01T09:00:00Z","url":"https://old"},
    {"headBranch":"main","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2024-05-01T10:00:00Z","url":"https://new"},
    {"headBranch":"feat","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2024-05-01T10:00:00Z"},
    {"headBranch":"feat","workflowName":"lint","status":"completed","conclusion":"failure","createdAt":"2024-05-01T08:00:00Z","url":"https://lint"},
    {"headBranch":"wip","workflowName":"ci","status":"in_progress","conclusion":"","createdAt":"2024-05-01T11:00:00Z"},
    {"headBranch":"tie","workflowName":"ci","status":"completed","conclusion":"failure","createdAt":"2024-05-01T11:00:00Z"},
    {"headBranch":"tie","workflowName":"ci","status":"completed","conclusion":"success","createdAt":"2024-05-01T11:00:00Z"},
    {"headBranch":"remote-only","workflowName":"ci","status":"queued","createdAt":"2024-05-01T11:00:00Z"}
  ])");
  // Eight runs fall on five branches: main, feat, wip, tie and remote-only.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs.at("main"), (CiSummary{"pass", {}, 1, std::nullopt})) << "a newer success replaces an older failure";
  // Age is compared within one workflow only: the lint failure from 08:00 stands beside the ci
  // success from 10:00, so two runs count and the failure decides.
  EXPECT_EQ(runs.at("feat"), (CiSummary{"fail", {"lint"}, 2, "https://lint"}));
  // Unlike check items, where a lower-case "failure" passes, run states must be recognised in
  // lower case.
  EXPECT_EQ(runs.at("wip").state, "pending") << "states come in lower case";
  EXPECT_EQ(runs.at("tie").state, "fail") << "on equal times the run listed first stays";
  // This run has no conclusion key at all; its queued status is enough to make it pending.
  EXPECT_EQ(runs.at("remote-only").state, "pending");
  // A single run outside a list is not accepted as a list of one.
  EXPECT_TRUE(parse_ci_runs(R"({"headBranch":"main"})").empty());
  EXPECT_TRUE(parse_ci_runs("").empty());
}

// The order of the rules matters where a message fits two of them: gh's text about a missing
// GitHub host also contains "gh auth login", so the remote rule has to win over the login rule.
TEST(GhErrors, SentencesInRuleOrder) {
  const std::string no_remote = "이 저장소에는 GitHub 원격이 없어요 — 브랜치만 보여요";
  const std::string login = "gh 로그인이 필요해요 — 터미널에서 gh auth login";
  const std::string missing = "GitHub CLI(gh)가 이 PC에 없어요 — 설치하면 PR·CI 도 보여요(sudo apt install gh)";
  // Matching ignores letter case, as the capitals row shows, but text that is passed on keeps its
  // own. In the last row the part before the X's is 39 characters long, so 160 - 39 = 121 of the
  // 200 X's remain; the Korean lead-in is not counted in the 160. The time limit and thread rows
  // fit no specific rule and are quoted after the same lead-in.
  const struct {
    const char* label;
    std::string error;
    std::string want;
  } rows[] = {
      {"not installed", "gh 을(를) 실행하지 못했어요(No such file or directory)", missing},
      {"not logged in",
       "To get started with GitHub CLI, please run:  gh auth login\nAlternatively, populate the GH_TOKEN environment variable",
       login},
      {"capitals", "ERROR: NOT LOGGED IN TO ANY HOSTS", login},
      // gh's sentence for a folder without a GitHub remote names its login
      // command too; the remote is what the user must hear about.
      {"no GitHub remote, naming auth login",
       "none of the git remotes configured for this repository point to a known GitHub host. To tell gh about a new "
       "GitHub host, please use `gh auth login`",
       no_remote},
      {"no remote at all", "failed to determine base repo: no git remotes found", no_remote},
      {"could not determine", "could not determine base repository", no_remote},
      {"time limit", "gh 이(가) 25초 안에 끝나지 않았어요", "GitHub 을 읽지 못했어요: gh 이(가) 25초 안에 끝나지 않았어요"},
      {"thread", "gh 스레드 오류", "GitHub 을 읽지 못했어요: gh 스레드 오류"},
      {"other text kept in its case, 160 characters",
       "Post \"https://api.github.com/graphql\": " + std::string(200, 'X'),
       "GitHub 을 읽지 못했어요: Post \"https://api.github.com/graphql\": " + std::string(160 - 39, 'X')},
  };
  for (const auto& row : rows) EXPECT_EQ(gh_error_text(row.error), row.want) << row.label;
}

}  // namespace
}  // namespace velmora
