// The board over the sessions the app knows: which repositories are listed
// and in what order, which one is shown and with which sessions, and the
// 20-second reuse of a scan.
#include "board/board.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "board/board_fixture.h"
#include "core/core.h"
#include "support/env_guard.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

class Board : public BoardRepos {
 protected:
  Board() : env_({"HOME", "CLAUDE_CONFIG_DIR", "TESSARK_CLAUDE_DIR"}) {
    env_.set("HOME", tmp_.sub("home"));
    env_.unset("TESSARK_CLAUDE_DIR");
    env_.set("CLAUDE_CONFIG_DIR", tmp_.sub("claude"));
    fs::create_directories(tmp_.sub("claude/projects"));
    fs::create_directories(tmp_.sub("data"));
  }
  ~Board() override { set_clock_for_test(nullptr); }

  // A transcript of session `sid` working in `cwd` on `branch`, its last line
  // `ago_ms` before now, with a title when given.
  void transcript(const std::string& sid, const std::string& cwd, int64_t ago_ms, const std::string& branch = "",
                  const std::string& title = "") {
    Json line = {{"type", "user"},
                 {"message", {{"role", "user"}, {"content", "작업해 줘"}}},
                 {"sessionId", sid},
                 {"cwd", cwd},
                 {"timestamp", local_rfc3339(now_ms() - ago_ms)}};
    if (!branch.empty()) line["gitBranch"] = branch;
    std::string text = line.dump() + "\n";
    if (!title.empty()) text += Json{{"type", "custom-title"}, {"customTitle", title}, {"sessionId", sid}}.dump() + "\n";
    write_text(tmp_.sub("claude/projects/-p/" + sid + ".jsonl"), text);
  }
  void live(const std::string& sid, const std::string& cwd) {
    Adventurer a = new_adventurer(sid, "claude", 1);
    a.cwd = cwd;
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    core_.sessions.list.push_back(std::move(a));
  }
  BoardOverview board(const std::optional<std::string>& root = std::nullopt, bool force = false) {
    return scan_board(core_, timeline_, state_, root, force);
  }
  GitRepo repo(const std::string& dir, int days) {
    GitRepo r(git_, dir);
    r.commit("a.txt", "a\n", "base", days_ago(days));
    return r;
  }

  EnvGuard env_;
  Core core_{tmp_.sub("data"), Settings{}, JournalState{}};
  TimelineState timeline_;
  BoardState state_;
};

std::vector<std::string> roots(const BoardOverview& o) {
  std::vector<std::string> out;
  for (const RepoSummary& r : o.repos) out.push_back(r.root);
  return out;
}

TEST_F(Board, NoSessionsGiveTheEmptyBoard) {
  EXPECT_EQ(board_overview_json(board()).dump(), R"({"repos":[],"board":null,"error":null,"sessions":[]})");
  EXPECT_TRUE(gh_.calls().empty());
}

TEST_F(Board, RepositoriesAndSessionsFromTranscriptsAndTheLiveList) {
  const int64_t min = 60'000, day = 86'400'000;
  GitRepo shop = repo(tmp_.sub("w/shop"), 3);
  shop.git({"branch", "feat"});
  // A linked worktree whose ".git" names its link relative to itself, as
  // newer git writes it.
  const std::string wt = tmp_.sub("w/shop-feat");
  shop.git({"worktree", "add", "-q", wt, "feat"});
  write_text(wt + "/.git", "gitdir: ../shop/.git/worktrees/shop-feat\n");
  GitRepo api = repo(tmp_.sub("w/api"), 3);
  for (const char* name : {"c-three", "a-one", "b-two"}) repo(tmp_.sub("w/many/") + name, 3);
  fs::create_directories(shop.dir() + "/src/deep");

  transcript("s-sub", shop.dir() + "/src/deep", 30 * min, "main", "결제 고치기");
  transcript("s-wt", wt, 10 * min, "HEAD");                 // live, in the worktree, detached in the transcript
  transcript("s-api", api.dir(), 2 * min, "main");          // the most recent, not live
  transcript("s-many", tmp_.sub("w/many"), 1 * min);        // a folder of repositories, inside none
  transcript("s-old", api.dir(), 15 * day, "main");          // beyond 14 days and not live: not on the board
  transcript("s-old-live", shop.dir(), 15 * day, "main", "옛 제목");  // beyond 14 days but live
  live("s-wt", wt);
  live("s-old-live", shop.dir());
  live("s-new", shop.dir() + "/src");  // live with no transcript

  const BoardOverview o = board();
  EXPECT_EQ(roots(o), (std::vector<std::string>{shop.dir(), api.dir(), tmp_.sub("w/many/a-one"), tmp_.sub("w/many/b-two"),
                                                tmp_.sub("w/many/c-three")}));
  ASSERT_EQ(o.repos.size(), 5u);
  EXPECT_EQ(o.repos[0].name, "shop");
  EXPECT_EQ(o.repos[0].live, 3u);
  EXPECT_EQ(o.repos[0].recent, 4u) << "the sub-folder, the worktree and two live ones";
  EXPECT_EQ(o.repos[1].live, 0u);
  EXPECT_EQ(o.repos[1].recent, 1u);
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_EQ(o.repos[i].recent, 0u) << o.repos[i].root;
    EXPECT_EQ(o.repos[i].last, 0);
  }

  ASSERT_TRUE(o.board.has_value()) << o.error.value_or("");
  EXPECT_EQ(o.board->root, shop.dir()) << "the first repository is shown";
  ASSERT_EQ(o.sessions.size(), 4u);
  // Live ones first, newest first; "now" for the two without a recent transcript.
  EXPECT_TRUE(o.sessions[0].live && o.sessions[1].live && o.sessions[2].live);
  EXPECT_EQ(o.sessions[2].id, "s-wt");
  EXPECT_EQ(o.sessions[2].branch, "feat") << "a live session gets its worktree's branch, not the transcript's HEAD";
  EXPECT_EQ(o.sessions[3].id, "s-sub");
  EXPECT_FALSE(o.sessions[3].live);
  EXPECT_EQ(o.sessions[3].branch, "main");
  EXPECT_EQ(o.sessions[3].title, "결제 고치기");
  for (const std::size_t i : {0u, 1u}) {
    const BoardSession& s = o.sessions[i];
    EXPECT_TRUE(s.id == "s-new" || s.id == "s-old-live") << s.id;
    EXPECT_EQ(s.title, "") << "no transcript within 14 days";
    EXPECT_GT(s.last, now_ms() - min);
    // s-new works in a sub-folder: no recorded branch, so the current one.
    EXPECT_EQ(s.branch, "main") << s.id;
  }

  // The JSON: every key, nulls written out.
  const OJson j = board_overview_json(o);
  EXPECT_EQ(j["repos"][0].dump(), R"({"root":")" + shop.dir() + R"(","name":"shop","live":3,"recent":4,"last":)" +
                                      std::to_string(o.repos[0].last) + "}");
  EXPECT_TRUE(j["error"].is_null());
  std::vector<std::string> keys;
  for (const auto& [k, v] : j["board"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"root", "name", "defaultBranch", "github", "githubUrl", "ghNote", "branches",
                                            "prs", "fetched"}));
  keys.clear();
  for (const auto& [k, v] : j["board"]["branches"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "worktree", "isDefault", "dirty", "ahead", "behind", "unpushed",
                                            "upstream", "gone", "lastTs", "subject", "pr", "ci"}));
}

// Real repositories inside one another: the nearest one encloses a session,
// a submodule is a repository of its own (its ".git" file points into the
// outer repository's modules, not to a worktree), and a folder of thirty
// repositories lists the twelve that sort first.
TEST_F(Board, NestedRepositoriesSubmodulesAndAFolderOfThirty) {
  GitRepo outer = repo(tmp_.sub("w/outer"), 3);
  const std::string sub = add_submodule(outer, tmp_.sub("scratch"));
  GitRepo inner = repo(outer.dir() + "/inner", 2);
  fs::create_directories(inner.dir() + "/src");
  for (int i = 29; i >= 0; --i) GitRepo(git_, tmp_.sub("w/many/r") + (i < 10 ? "0" : "") + std::to_string(i));
  transcript("s-inner", inner.dir() + "/src", 3 * 60'000, "main");
  transcript("s-sub", sub, 2 * 60'000, "main");
  transcript("s-outer", outer.dir(), 60'000, "main");
  transcript("s-many", tmp_.sub("w/many"), 30'000);

  BoardOverview o = board();
  std::vector<std::string> want = {outer.dir(), sub, inner.dir()};
  for (int i = 0; i < 12; ++i) want.push_back(tmp_.sub("w/many/r") + (i < 10 ? "0" : "") + std::to_string(i));
  EXPECT_EQ(roots(o), want);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(o.repos[i].recent, 1u) << o.repos[i].root;
  ASSERT_TRUE(o.board) << o.error.value_or("");
  ASSERT_EQ(o.sessions.size(), 1u);
  EXPECT_EQ(o.sessions[0].id, "s-outer") << "the inner repository's and the submodule's sessions are theirs";

  o = board(sub);
  ASSERT_TRUE(o.board) << o.error.value_or("");
  EXPECT_EQ(o.board->root, sub);
  ASSERT_EQ(o.sessions.size(), 1u);
  EXPECT_EQ(o.sessions[0].id, "s-sub");
  o = board(inner.dir());
  ASSERT_EQ(o.sessions.size(), 1u);
  EXPECT_EQ(o.sessions[0].id, "s-inner");
  EXPECT_EQ(o.sessions[0].branch, "main") << "recorded in the transcript of a session in a sub-folder";
}

TEST_F(Board, TheRootPicksTheRepositoryAndTheScanIsKeptTwentySeconds) {
  FakeClock clock(now_ms());
  set_clock_for_test(&clock);
  GitRepo shop = repo(tmp_.sub("w/shop"), 3);
  GitRepo api = repo(tmp_.sub("w/api"), 3);
  transcript("s-shop", shop.dir(), 60'000);
  transcript("s-api", api.dir(), 120'000);

  // Another spelling of the api folder selects it; the scan keeps that text.
  const std::string spelled = tmp_.sub("w//api/");
  BoardOverview o = board(spelled);
  ASSERT_TRUE(o.board);
  EXPECT_EQ(o.board->root, spelled);
  ASSERT_EQ(o.sessions.size(), 1u);
  EXPECT_EQ(o.sessions[0].id, "s-api");
  {
    std::lock_guard<std::mutex> lock(state_.mu);
    EXPECT_EQ(state_.scans.count(spelled), 1u);
  }
  // Letter case names another folder on Linux: the first repository is shown.
  std::string upper = api.dir();
  upper.replace(upper.size() - 3, 3, "API");
  EXPECT_EQ(board(upper).board->root, shop.dir());
  EXPECT_EQ(board(tmp_.sub("nowhere")).board->root, shop.dir());

  const std::size_t scans = gh_.calls().size();
  const int64_t fetched = o.board->fetched;
  clock.advance(19'999);
  o = board(spelled);
  EXPECT_EQ(o.board->fetched, fetched) << "fresh: the cached record";
  EXPECT_EQ(gh_.calls().size(), scans);
  EXPECT_EQ(o.sessions.size(), 1u);
  o = board(spelled, true);
  EXPECT_EQ(gh_.calls().size(), scans + 3) << "force scans again";
  const int64_t forced = o.board->fetched;
  clock.advance(20'000);
  o = board(spelled);
  EXPECT_EQ(gh_.calls().size(), scans + 6) << "stale after 20 seconds";
  EXPECT_GT(o.board->fetched, forced);
}

TEST_F(Board, AFailedScanKeepsTheListAndCachesNothing) {
  GitRepo shop = repo(tmp_.sub("w/shop"), 3);
  // A folder whose ".git" no longer belongs to a working repository.
  write_text(tmp_.sub("w/broken/.git"), "gitdir: " + tmp_.sub("w/gone/.git/worktrees/broken") + "\n");
  transcript("s-broken", tmp_.sub("w/broken"), 60'000);
  transcript("s-shop", shop.dir(), 120'000);
  const std::string broken = tmp_.sub("w/gone");
  BoardOverview o = board();
  ASSERT_EQ(o.repos.size(), 2u);
  EXPECT_EQ(o.repos[0].root, broken) << "listed under the main folder its link names";
  EXPECT_EQ(o.board, std::nullopt);
  EXPECT_EQ(o.error, "git 저장소가 아니에요");
  EXPECT_TRUE(o.sessions.empty());
  std::lock_guard<std::mutex> lock(state_.mu);
  EXPECT_TRUE(state_.scans.empty());
}

}  // namespace
}  // namespace velmora
