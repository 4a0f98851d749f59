// The watcher against the real Claude Code CLI: a live `claude -p` session,
// whose Bash step blocks on `sleep`, writes its own sessions/<pid>.json; the
// reader must take that file as it is, the session must reach the list within
// two seconds, and killing the agent must end it within three and then drop it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/app_harness.h"
#include "support/model_standin.h"
#include "support/process.h"
#include "watcher/app_links.h"
#include "watcher/sess_file.h"
#include "watcher/watcher_fixture.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class WatcherRealClaude : public test::WatcherWorld {
 protected:
  template <typename Pred>
  bool wait_until(Pred pred, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return pred();
  }

  std::unique_ptr<ModelStandin> standin_;
};

TEST_F(WatcherRealClaude, ALiveSessionAppearsAndEndsWithItsProcess) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: "
                                  "run scripts/peers.sh (make test does; it needs the npm registry)";
  standin_ = std::make_unique<ModelStandin>(tmp_.path(), tmp_.sub("home"), "sleep 30");
  ASSERT_NE(standin_->port(), 0) << standin_->errors();

  auto watcher = start_session_watcher(core_, app_, terms_, chats_);

  EnvMap env = base_env(tmp_.sub("home"));
  env["CLAUDE_CONFIG_DIR"] = claude_dir();
  env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin_->port());
  env["ANTHROPIC_API_KEY"] = "sk-test-dummy";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  env["DISABLE_AUTOUPDATER"] = "1";
  env["DISABLE_TELEMETRY"] = "1";
  Spawned agent = spawn_process({claude, "-p", "run the step", "--allowedTools", "Bash"}, env, work_dir(),
                                tmp_.sub("claude.out"), tmp_.sub("claude.err"));
  ASSERT_GT(agent.pid, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() { kill_process(pid); }
  } reaper{agent.pid};

  // The agent's own status file, read by the same reader the watcher uses.
  const std::string file = claude_dir() + "/sessions/" + std::to_string(agent.pid) + ".json";
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(file); }, milliseconds(60'000)))
      << "claude wrote no status file: " << slurp(agent.out_path) << slurp(agent.err_path);
  const auto seen_at = Clock::now();
  std::optional<SessionRow> row;
  wait_until(
      [&] {
        const auto rows = read_session_files({ClaudeDir{"기본", claude_dir(), "기본", false}});
        if (rows) {
          for (const SessionRow& r : *rows) {
            if (r.pid == static_cast<uint32_t>(agent.pid)) row = r;
          }
        }
        return row.has_value();
      },
      milliseconds(2'000));
  ASSERT_TRUE(row.has_value()) << "the reader refused the real file: " << slurp(file);
  EXPECT_FALSE(row->session_id.empty());
  EXPECT_EQ(row->cwd, work_dir());
  EXPECT_FALSE(row->name.empty()) << slurp(file);
  EXPECT_EQ(row->account, "기본");
  EXPECT_GT(row->started_at, 0u);
  // The first version of the file carries no status times yet; later ones do.

  // In the list within two seconds, under the file's folder and name, as a
  // session that has just started.
  std::optional<Adventurer> a;
  ASSERT_TRUE(wait_until([&] { return (a = find(row->session_id)).has_value(); }, milliseconds(2'000)))
      << "the session did not reach the list";
  EXPECT_LE(Clock::now() - seen_at, milliseconds(2'000));
  EXPECT_EQ(a->agent, "claude");
  EXPECT_EQ(a->cwd, work_dir());
  EXPECT_EQ(a->name, row->name);
  EXPECT_EQ(a->status, AdventurerStatus::kEntering);
  EXPECT_EQ(a->pid, static_cast<uint32_t>(agent.pid));
  EXPECT_TRUE(a->from_file);
  EXPECT_TRUE(wait_until([&] { return app_.events_named("rozid://state").size() >= 1; }, milliseconds(2'000)));
  bool in_snapshot = false;
  for (const auto& e : app_.events_named("rozid://state")) in_snapshot |= e.payload.find(row->session_id) != std::string::npos;
  EXPECT_TRUE(in_snapshot) << "the broadcast carries the session";

  // The agent dies without cleaning up; its stale file must not keep it alive.
  // Its Bash step runs in a process group of its own, so end that too.
  const ProcessMap parents = process_parents();
  std::vector<pid_t> descendants;
  for (const auto& [pid, parent] : parents) {
    if (pid != static_cast<uint32_t>(agent.pid) && descends_from(pid, static_cast<uint32_t>(agent.pid), parents)) {
      descendants.push_back(static_cast<pid_t>(pid));
    }
  }
  kill_process(agent.pid);
  for (pid_t p : descendants) ::kill(p, SIGKILL);
  const auto killed_at = Clock::now();
  ASSERT_TRUE(std::filesystem::exists(file)) << "expected the killed agent to leave its file behind";
  EXPECT_TRUE(wait_until([&] { a = find(row->session_id); return a && a->status == AdventurerStatus::kLeaving; },
                         milliseconds(3'000)))
      << "not leaving three seconds after the kill";
  EXPECT_LE(Clock::now() - killed_at, milliseconds(3'100));
  // Then it leaves the list about six seconds after it ended.
  EXPECT_TRUE(wait_until([&] { return !find(row->session_id).has_value(); }, milliseconds(9'000)))
      << "the ended session stayed in the list";
  watcher->stop();
}

}  // namespace
}  // namespace velmora
