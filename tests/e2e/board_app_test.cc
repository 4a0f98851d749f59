// The repository board through the running app: a session's transcript names
// a folder inside a repository, and get_board over the test socket lists the
// repository, scans it with git and the gh stand-in, and keeps the scan.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/app_harness.h"
#include "support/gh_standin.h"
#include "support/ipc_client.h"
#include "support/temp_dir.h"
#include "timeline/git_fixture.h"
#include "util/clock.h"
#include "util/json.h"

namespace velmora {
namespace {

TEST(BoardApp, GetBoardListsScansAndKeepsTheRepository) {
  AppHarness h;
  TempDir tmp;
  GitEnv git(tmp);
  GhStandin gh(tmp.sub("gh"));
  const int64_t now = now_ms();
  GitRepo repo(git, tmp.sub("shop"));
  repo.commit("a.txt", "a\n", "base", now / 1000 - 7200);
  repo.git({"checkout", "-q", "-b", "feat"});
  repo.commit("a.txt", "b\n", "결제 고치기", now / 1000 - 3600);
  std::filesystem::create_directories(repo.dir() + "/src");
  gh.answer("repo-view", R"({"nameWithOwner":"dev/shop","url":"https://github.com/dev/shop","defaultBranchRef":{"name":"main"}})");
  gh.answer("pr-list", R"([{"number":5,"title":"결제","state":"OPEN","headRefName":"feat","statusCheckRollup":[]}])");
  write_text(h.claude_dir() + "/projects/-shop/board-1.jsonl",
             Json{{"type", "user"},
                  {"message", {{"role", "user"}, {"content", "결제 고쳐 줘"}}},
                  {"sessionId", "board-1"},
                  {"cwd", repo.dir() + "/src"},
                  {"gitBranch", "feat"},
                  {"timestamp", local_rfc3339(now - 60'000)}}
                     .dump() +
                 "\n");
  h.set_env("PATH", gh.bin() + ":/usr/local/bin:/usr/bin:/bin");
  // The login shell the PATH repair asks hands back that PATH unchanged.
  const std::string shell = tmp.sub("login-shell");
  write_text(shell, "#!/bin/sh\nprintf '__SV__%s__SV__' \"$PATH\"\n");
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  h.set_env("SHELL", shell);
  h.set_env("GH_STANDIN_DIR", gh.answers());
  h.set_env("GIT_CONFIG_NOSYSTEM", "1");
  h.set_env("GIT_CONFIG_GLOBAL", "/dev/null");
  ASSERT_TRUE(h.start());

  Json r = h.ipc().call("get_board", {{"root", nullptr}, {"force", false}});
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const Json o = r["result"];
  ASSERT_EQ(o["repos"].size(), 1u) << o.dump();
  EXPECT_EQ(o["repos"][0]["root"], repo.dir());
  EXPECT_EQ(o["repos"][0]["recent"], 1);
  EXPECT_TRUE(o["error"].is_null());
  EXPECT_EQ(o["board"]["github"], "dev/shop");
  EXPECT_EQ(o["board"]["branches"][0]["name"], "feat");
  EXPECT_EQ(o["board"]["branches"][0]["pr"], 5);
  EXPECT_EQ(o["board"]["branches"][0]["ahead"], 1);
  ASSERT_EQ(o["sessions"].size(), 1u);
  EXPECT_EQ(o["sessions"][0]["id"], "board-1");
  EXPECT_EQ(o["sessions"][0]["branch"], "feat");
  EXPECT_EQ(o["sessions"][0]["title"], "");
  ASSERT_EQ(gh.calls().size(), 3u);

  // Within 20 seconds the same record, without git or gh.
  const int git_runs = git.runs();
  r = h.ipc().call("get_board", {{"root", repo.dir()}, {"force", false}});
  EXPECT_EQ(r["result"]["board"]["fetched"], o["board"]["fetched"]);
  EXPECT_EQ(gh.calls().size(), 3u);
  EXPECT_EQ(git.runs(), git_runs);

  // "force" is required and must be a boolean; "root" is text or null.
  for (const Json& args : {Json{{"root", nullptr}}, Json{{"root", nullptr}, {"force", "yes"}}, Json{{"root", 5}, {"force", true}}}) {
    r = h.ipc().call("get_board", args);
    EXPECT_FALSE(r.value("ok", true)) << args.dump();
    EXPECT_EQ(r.value("kind", ""), "invalid") << r.dump();
  }

  // Forced scans waiting on a slow gh, more of them than the blocking
  // workers, hold up no local command.
  gh.delay("5");
  gh.clear_calls();
  std::vector<std::future<Json>> scans;
  for (int i = 0; i < 5; ++i) {
    scans.push_back(std::async(std::launch::async, [&h] {
      IpcClient client(h.socket_path(), 30'000);
      return client.call("get_board", {{"root", nullptr}, {"force", true}});
    }));
  }
  // All five reach gh before the first can end: none waits for a worker.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
  while (gh.calls().size() < 15 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(gh.calls().size(), 15u) << "some scans waited for a worker instead of running beside the others";
  IpcClient ipc(h.socket_path());
  const auto t0 = std::chrono::steady_clock::now();
  r = ipc.call("cli_status", Json::object());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
  EXPECT_TRUE(r["result"].is_object()) << r.dump();
  for (auto& scan : scans) {
    EXPECT_EQ(scan.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a scan did not wait on gh";
  }
  for (auto& scan : scans) EXPECT_TRUE(scan.get()["result"]["board"].is_object());
}

}  // namespace
}  // namespace velmora
