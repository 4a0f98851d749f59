// Phone approval end to end: a headless velmora paired with a phone client
// (ui/e2e/phone_client.js, in Node and in Chromium) over the stand-in relay;
// the real Claude Code CLI's permission request reaches the phone, the phone
// allows or denies it, and the agent obeys the signed answer.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/model_standin.h"
#include "support/relay_standin.h"

namespace velmora {
namespace {

// Takes a permission request from the agent through the app and relay to a paired phone and back,
// once allowed and once denied. The order matters: hooks are installed and the app is started with
// the relay's address, the phone is paired and accepted, and only then is the agent spawned. A
// marker file that the agent's command would create shows whether the answer was obeyed. Both
// phone runs of a case use this one member id, so the second acts as the phone accepted after the
// first.
const std::string kPhoneMember = "0123456789abcdef01234567";

// Blocks until the phone script exits or 150 s pass. Each call is a new process that gets its
// whole task as one JSON argument, and callers parse its standard output as JSON.
RunOutcome run_phone(AppHarness& h, const Json& args) {
  return run_process({"node", std::string(VELMORA_SOURCE_DIR) + "/ui/e2e/phone_run.mjs", args.dump()}, h.env(),
                     std::string(VELMORA_SOURCE_DIR) + "/ui", h.root(), 150000);
}

template <typename F>
bool wait_until(F ok, int timeout_ms) {
  // The deadline is checked only between tries, so a slow check can run past it; a timeout of 0
  // returns false without trying.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

TEST(PhoneGateEndToEnd, TheRealClaudeWaitsForThePhonesAllowOrDeny) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: run scripts/peers.sh";
  struct Case {
    const char* decision;
    bool browser;
  } cases[] = {{"allow", false}, {"deny", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.decision);
    // Declared before the harness, so it is destroyed after it and the relay outlives the app.
    RelayStandin relay;
    AppHarness h;
    h.set_env("VELMORA_RELAY_URL", relay.url());
    ASSERT_EQ(h.cli({"--install-hooks"}).code, 0);
    ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");

    const Json pairing = h.ipc().call("phone_pair");
    ASSERT_TRUE(pairing.value("ok", false)) << pairing.dump();
    const std::string link = pairing["result"]["link"];
    Json args = {{"link", link}, {"member", kPhoneMember}, {"name", "테스트 폰"}, {"mode", "hello"},
                 {"browser", c.browser}};
    const RunOutcome hello = run_phone(h, args);
    ASSERT_EQ(hello.code, 0) << hello.out << hello.err;
    EXPECT_EQ(Json::parse(hello.out)["relay"], relay.url());

    // The phone shows up pending; the user accepts it in the app.
    ASSERT_TRUE(wait_until(
        [&] {
          const Json s = h.ipc().call("phone_status");
          return !s["result"]["phones"].empty() && s["result"]["phones"][0]["member"] == kPhoneMember;
        },
        20000));
    // Done before the agent starts, so the phone is already accepted when the permission request
    // arises.
    const Json accepted = h.ipc().call("phone_accept", {{"member", kPhoneMember}, {"on", true}});
    ASSERT_TRUE(accepted.value("ok", false)) << accepted.dump();
    EXPECT_EQ(accepted["result"]["phones"][0]["accepted"], true);

    const std::string marker = h.work_dir() + "/MARKER";
    ModelStandin standin(h.root(), h.home(), "touch " + marker, h.root() + "/standin.log");
    ASSERT_NE(standin.port(), 0) << standin.errors();
    const EnvMap env = claude_env(h.env(), standin);
    // Spawned rather than run to its end: the agent waits for the decision that this same thread
    // obtains from the phone below.
    const Spawned agent = spawn_process({claude, "-p", "run the step", "--permission-mode", "default"}, env,
                                        h.work_dir(), h.root() + "/claude.out", h.root() + "/claude.err");
    ASSERT_GT(agent.pid, 0);

    args["mode"] = "decide";
    args["decision"] = c.decision;
    const RunOutcome decided = run_phone(h, args);
    // A failed ASSERT returns from the test at once, so the waiting agent has to be killed first.
    if (decided.code != 0) kill_process(agent.pid);
    ASSERT_EQ(decided.code, 0) << decided.out << decided.err << "\nclaude: " << slurp(agent.err_path)
                               << "\napp: " << slurp(h.root() + "/app.err");
    const Json result = Json::parse(decided.out);
    EXPECT_EQ(result["ask"]["kind"], "perm");
    EXPECT_EQ(result["ack"]["ok"], true) << result.dump();

    const auto code = wait_process(agent.pid, 60000);
    if (!code) kill_process(agent.pid);
    ASSERT_TRUE(code.has_value()) << "claude did not finish: " << slurp(agent.out_path);
    // Checked after the agent has exited, as before that a missing marker could just mean the
    // command had not run yet. Allow requires the file, deny requires its absence.
    EXPECT_EQ(std::filesystem::exists(marker), std::string(c.decision) == "allow")
        << slurp(agent.out_path) << slurp(agent.err_path);

    // The journal names the phone as the channel.
    bool via_phone = false;
    for (const Json& e : h.events()) {
      // Entries without an event name compare as an empty string, and one match is enough.
      via_phone |= e.value("event", "") == "rozid://phone-decided";
    }
    EXPECT_TRUE(via_phone);
  }
}

}  // namespace
}  // namespace velmora
