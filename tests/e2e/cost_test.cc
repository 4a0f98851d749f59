// The cost worker of the running app, seen from outside: the summary it
// publishes after its first pass, the same summary over the test socket and
// the UI bridge, and transcripts written by the real Claude Code CLI priced to
// the totals their usage figures give.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "cost/cost_scan_support.h"
#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/model_standin.h"
#include "util/clock.h"

namespace velmora {
namespace {

// The first "rozid://vault" whose summary is no longer scanning; null on time-out.
Json wait_for_vault(AppHarness& h, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Json& e : h.events()) {
      if (e["event"] == "rozid://vault" && e["payload"].value("scanning", true) == false) return e["payload"];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

// Calls a command over the UI bridge as the page does, through a one-time link.
Json bridge_call(AppHarness& h, const std::string& name) {
  std::string out;
  for (int i = 0; i < 200 && out.find("/__open?t=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    out = h.app_stdout();
  }
  const auto at = out.find("/__open?t=");
  if (at == std::string::npos) return nullptr;
  HttpRequest open;
  open.port = h.ui_port();
  open.path = out.substr(at, out.find('\n', at) - at);
  open.deadline_ms = 5000;
  auto opened = http_exchange(open);
  if (!opened.ok()) return nullptr;
  const std::string cookie = opened->header("set-cookie").value_or("");
  HttpRequest call;
  call.method = "POST";
  call.port = h.ui_port();
  call.path = "/api/invoke/" + name;
  call.headers = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                  {"Origin", "http://127.0.0.1:" + std::to_string(h.ui_port())},
                  {"Content-Type", "application/json"}};
  call.body = "{}";
  call.deadline_ms = 5000;
  auto r = http_exchange(call);
  if (!r.ok() || r->status != 200) return nullptr;
  return Json::parse(r->body, nullptr, false);
}

TEST(CostEndToEnd, FirstPassIsPublishedAndGetVaultAnswersIt) {
  AppHarness h;
  // Today, whatever the date: the turn must fall in this month and week.
  const std::string today = local_time_text(now_ms(), "%Y-%m-%dT%H:%M:%S%z");
  const std::string ts = today.substr(0, 19) + today.substr(19, 3) + ":" + today.substr(22);
  write_text(h.claude_dir() + "/projects/-w-app/s1.jsonl",
             test::claude_assistant_line("msg_1", "req_1", "claude-sonnet-4", ts, R"({"output_tokens":1000000})"));
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");

  const Json vault = wait_for_vault(h, 20000);
  ASSERT_FALSE(vault.is_null()) << "no finished rozid://vault; app: " << slurp(h.root() + "/app.err");
  EXPECT_EQ(vault["monthUsd"], 15.0);
  EXPECT_EQ(vault["monthKrw"], 15.0 * 1450);
  EXPECT_EQ(vault["rateSource"], "fixed");
  EXPECT_EQ(vault["scannedFiles"], 1);
  EXPECT_EQ(vault["byProject"], Json::parse(R"([{"name":"app","krw":21750.0}])"));

  const Json ipc = h.ipc().call("get_vault");
  ASSERT_TRUE(ipc.value("ok", false)) << ipc.dump();
  EXPECT_EQ(ipc["result"], vault);
  const Json bridged = bridge_call(h, "get_vault");
  ASSERT_TRUE(bridged.is_object()) << "the bridge did not answer get_vault";
  EXPECT_EQ(bridged["result"], vault);
}

TEST(CostEndToEnd, RealClaudeTranscriptsArePricedToTheirUsage) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is not installed in .peers/: "
                                  "run scripts/peers.sh (make test does; it needs the npm registry)";
  AppHarness h;
  ModelStandin standin(h.root(), h.home(), "true", "",
                       {{"STANDIN_USAGE", R"({"input_tokens":1000,"cache_creation_input_tokens":2000,)"
                                          R"("cache_read_input_tokens":3000,"output_tokens":400})"},
                        {"STANDIN_NO_TOOL", "1"}});
  ASSERT_NE(standin.port(), 0) << standin.errors();
  EnvMap env = h.env();
  env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin.port());
  env["ANTHROPIC_API_KEY"] = "sk-test-dummy";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  env["DISABLE_AUTOUPDATER"] = "1";
  env["DISABLE_TELEMETRY"] = "1";
  // Two prompts in two sessions: two model turns with the stand-in's figures.
  for (const char* prompt : {"say hi", "say bye"}) {
    const RunOutcome r = run_process({claude, "-p", prompt, "--model", "claude-sonnet-4-5"}, env, h.work_dir(), h.root(), 90000);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
  }
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const Json vault = wait_for_vault(h, 20000);
  ASSERT_FALSE(vault.is_null());
  // claude-sonnet-4-5 takes the claude-sonnet-4 row: 1000 x 3 + 2000 x 3.75 +
  // 3000 x 0.3 + 400 x 15 per million, twice.
  const double usd = 2 * (1000 * 3 + 2000 * 3.75 + 3000 * 0.3 + 400 * 15) / 1e6;
  EXPECT_NEAR(vault["monthUsd"].get<double>(), usd, 1e-12) << vault.dump();
  EXPECT_NEAR(vault["todayUsd"].get<double>(), usd, 1e-12);
  EXPECT_EQ(vault["monthKrw"], std::round(usd * 1450));
  EXPECT_EQ(vault["byModel"][0]["model"], "Sonnet 4.5");
  EXPECT_EQ(vault["unknownModels"], Json::array());
}

}  // namespace
}  // namespace velmora
