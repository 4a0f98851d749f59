// The gate end to end with the real Claude Code CLI: its permission request is
// held by a running headless velmora, decided through the test socket, and the
// agent obeys the signed answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/model_standin.h"

namespace velmora {
namespace {

// Polls get_state until a session holds a pending request; its request id.
std::optional<uint64_t> wait_for_held_request(AppHarness& h, Json* session_out, int timeout_ms) {
  // The steady clock keeps the limit right even when the system time is set during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    const Json r = h.ipc().call("get_state");
    // A reply that failed or has no "ok" field counts as nothing held yet, so the loop asks again
    // until the deadline.
    if (r.value("ok", false)) {
      for (const Json& a : r["result"]["adventurers"]) {
        // The check for an empty list has to come before pending[0] is read two lines below.
        if (a["status"] == "awaiting" && !a["pending"].empty()) {
          // The session is copied out because the reply it belongs to ends with this pass. A
          // caller that needs only the id can pass null.
          if (session_out) *session_out = a;
          return a["pending"][0]["reqId"].get<uint64_t>();
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

TEST(ClaudeGateEndToEnd, HeldRequestIsAllowedOrDeniedFromTheApp) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: "
                                  "run scripts/peers.sh (make test does; it needs the npm registry)";
  for (const std::string decision : {"allow", "deny"}) {
    SCOPED_TRACE(decision);
    AppHarness h;
    // Hooks go in before the app starts, since the installing mode refuses to run beside a running
    // app.
    const RunOutcome install = h.cli({"--install-hooks"});
    ASSERT_EQ(install.code, 0) << install.out << install.err;
    ASSERT_NE(install.out.find("installed port=" + std::to_string(h.port())), std::string::npos) << install.out;
    ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");

    const std::string marker = h.work_dir() + "/MARKER";
    ModelStandin standin(h.root(), h.home(), "touch " + marker, h.root() + "/standin.log");
    ASSERT_NE(standin.port(), 0) << standin.errors();

    const EnvMap env = claude_env(h.env(), standin);
    // The agent is started without waiting for its end: it stays blocked on its permission request
    // until the decide call below answers it.
    const Spawned agent = spawn_process({claude, "-p", "run the step", "--permission-mode", "default"}, env,
                                        h.work_dir(), h.root() + "/claude.out", h.root() + "/claude.err");
    ASSERT_GT(agent.pid, 0);

    Json session;
    const auto req = wait_for_held_request(h, &session, 60000);
    // The kill comes before the assertion, because a failed ASSERT leaves the test at once and the
    // agent would keep running.
    if (!req) kill_process(agent.pid);
    ASSERT_TRUE(req.has_value()) << "no held request; claude said: " << slurp(agent.out_path) << slurp(agent.err_path)
                                 << "\napp: " << slurp(h.root() + "/app.err");
    EXPECT_EQ(session["agent"], "claude");
    EXPECT_EQ(session["pending"][0]["tool"].is_string(), true);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the tool ran before the decision";

    const Json answer = h.ipc().call("decide", {{"reqId", *req}, {"decision", decision}});
    EXPECT_TRUE(answer.value("ok", false)) << answer.dump();

    const auto code = wait_process(agent.pid, 60000);
    if (!code) kill_process(agent.pid);
    ASSERT_TRUE(code.has_value()) << "claude did not finish: " << slurp(agent.out_path);
    // The marker must exist after "allow" and be absent after "deny"; one comparison covers both
    // passes.
    EXPECT_EQ(std::filesystem::exists(marker), decision == "allow")
        << slurp(agent.out_path) << slurp(agent.err_path);

    // A second decision on the same request is refused with the user's sentence.
    const Json again = h.ipc().call("decide", {{"reqId", *req}, {"decision", "allow"}});
    // The default is true here, so a reply without "ok" fails the check instead of passing as a
    // refusal.
    EXPECT_FALSE(again.value("ok", true));
  }
}

}  // namespace
}  // namespace velmora
