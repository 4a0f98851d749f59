// Usage windows end to end: a status-line document piped into the installed
// status-line command, as Claude Code runs it, reaching the app's hook route;
// and rollouts written by the real Codex CLI priced, with the windows of the
// stand-in's rate-limit headers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <thread>

#include "hooks/local_http.h"
#include "support/app_harness.h"
#include "support/model_standin.h"

namespace velmora {
namespace {

std::string app_token(const AppHarness& h) {
  const Json cfg = Json::parse(slurp(h.data_dir() + "/config.json"), nullptr, false);
  return cfg.is_object() ? cfg.value("token", std::string()) : std::string();
}

// Polls `command` over the test socket until `done` accepts its result.
Json poll(AppHarness& h, const std::string& command, const std::function<bool(const Json&)>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Json last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = h.ipc().call(command);
    if (last.value("ok", false) && done(last["result"])) return last["result"];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

TEST(LimitsEndToEnd, StatusLineCommandFeedsTheSessionAndTheWindows) {
  AppHarness h;
  const RunOutcome install = h.cli({"--install-statusline"});
  ASSERT_EQ(install.code, 0) << install.out << install.err;
  const Json settings = Json::parse(slurp(h.claude_dir() + "/settings.json"), nullptr, false);
  ASSERT_TRUE(settings.contains("statusLine")) << settings.dump();
  const std::string command = settings["statusLine"]["command"].get<std::string>();
  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");

  // The hook server binds on its own loop after the test socket is up, so the
  // first post may come before it listens.
  const std::string start_body =
      R"({"hook_event_name":"SessionStart","session_id":"sl-1","cwd":")" + h.work_dir() + R"("})";
  Result<HttpResponse> started = Result<HttpResponse>::Err("not posted");
  for (int i = 0; i < 100; ++i) {
    started = local_post(h.port(), "/tessark/claude/" + app_token(h), {{"content-type", "application/json"}},
                         start_body, 5000);
    if (started.ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(started.ok()) << started.error();

  // Claude Code runs the command through the shell with the document on stdin.
  const std::string status = R"({"session_id":"sl-1","cwd":")" + h.work_dir() +
                             R"(","model":{"display_name":"Opus 4.5"},"context_window":{"used_percentage":42.4},)"
                             R"("rate_limits":{"five_hour":{"used_percentage":85,"resets_at":4102444800},)"
                             R"("seven_day":{"used_percentage":20.5,"resets_at":4102444800000}}})";
  const RunOutcome line = run_process({"/bin/sh", "-c", command}, h.env(), h.work_dir(), h.root(), 10000, status);
  ASSERT_EQ(line.code, 0) << line.err;
  EXPECT_NE(line.out.find("5시간 85%"), std::string::npos) << line.out;

  const Json state = poll(
      h, "get_state",
      [](const Json& r) {
        for (const Json& a : r["adventurers"]) {
          if (a["id"] == "sl-1" && a["contextPct"].is_number()) return true;
        }
        return false;
      },
      10000);
  Json session;
  for (const Json& a : state["adventurers"]) {
    if (a["id"] == "sl-1") session = a;
  }
  ASSERT_TRUE(session.is_object()) << state.dump();
  EXPECT_EQ(session["contextPct"], 42.4);
  EXPECT_EQ(session["model"], "Opus 4.5");

  // One account: the label of the folder the command ran for.
  const Json limits = poll(h, "get_limits", [](const Json& r) { return r.size() == 1; }, 5000);
  ASSERT_EQ(limits.size(), 1u) << limits.dump();
  const Json& account = limits.begin().value();
  EXPECT_EQ(account["fiveHour"], Json::parse(R"({"usedPct":85.0,"resetsAt":4102444800000})"));
  EXPECT_EQ(account["sevenDay"], Json::parse(R"({"usedPct":20.5,"resetsAt":4102444800000})"));

  // The 85 % five-hour window warns once on the desktop.
  bool warned = false;
  for (int i = 0; i < 100 && !warned; ++i) {
    warned = slurp(h.notify_log()).find("한도 5시간 85%") != std::string::npos;
    if (!warned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(warned) << slurp(h.notify_log());
}

TEST(LimitsEndToEnd, RealCodexRolloutsArePricedWithTheirWindows) {
  const std::string codex = peer_binary("codex");
  ASSERT_FALSE(codex.empty()) << "the pinned Codex CLI is not installed in .peers/: run scripts/peers.sh";
  AppHarness h;
  ModelStandin standin(
      h.root(), h.home(), "true", "",
      {{"STANDIN_CODEX_USAGE", R"({"input_tokens":300000,"input_tokens_details":{"cached_tokens":100000},)"
                               R"("output_tokens":1000,"output_tokens_details":{"reasoning_tokens":0},"total_tokens":301000})"},
       {"STANDIN_CODEX_HEADERS", R"({"x-codex-primary-used-percent":"42.5","x-codex-primary-window-minutes":"300",)"
                                 R"("x-codex-primary-reset-at":"4102444800","x-codex-secondary-used-percent":"12",)"
                                 R"("x-codex-secondary-window-minutes":"10080","x-codex-secondary-reset-at":"4102444800"})"}});
  ASSERT_NE(standin.port(), 0) << standin.errors();
  std::filesystem::create_directories(h.codex_dir());
  write_text(h.codex_dir() + "/config.toml",
             "model = \"gpt-6.2-sol\"\nmodel_provider = \"standin\"\n[model_providers.standin]\nname = \"standin\"\n"
             "base_url = \"http://127.0.0.1:" + std::to_string(standin.port()) +
                 "/v1\"\nwire_api = \"responses\"\nenv_key = \"STANDIN_KEY\"\n");
  EnvMap env = h.env();
  env["STANDIN_KEY"] = "dummy";
  const RunOutcome r = run_process({codex, "exec", "--skip-git-repo-check", "say hi"}, env, h.work_dir(), h.root(), 120000);
  ASSERT_EQ(r.code, 0) << r.out << r.err;

  ASSERT_TRUE(h.start()) << slurp(h.root() + "/app.err");
  const Json vault = poll(h, "get_vault", [](const Json& v) { return v.value("scanning", true) == false; }, 20000);
  // Each model turn: 200,000 uncached and 100,000 cached input, 1,000 output,
  // at the long-context prices of gpt-6.2-sol (more than 272,000 input).
  const double turn = (4 * 200'000 + 0.2 * 100'000 + 15 * 1'000) / 1e6;
  const double usd = vault["monthUsd"].get<double>();
  const double turns = std::round(usd / turn);
  EXPECT_GE(turns, 1.0) << vault.dump();
  EXPECT_NEAR(usd, turns * turn, 1e-9) << vault.dump();
  bool codex_account = false;
  for (const Json& a : vault["byAccount"]) codex_account = codex_account || a["name"] == "Codex";
  EXPECT_TRUE(codex_account) << vault.dump();

  const Json limits = poll(h, "get_limits", [](const Json& l) { return l.contains("Codex"); }, 5000);
  ASSERT_TRUE(limits.contains("Codex")) << limits.dump();
  EXPECT_EQ(limits["Codex"]["fiveHour"], Json::parse(R"({"usedPct":42.5,"resetsAt":4102444800000})"));
  EXPECT_EQ(limits["Codex"]["sevenDay"], Json::parse(R"({"usedPct":12.0,"resetsAt":4102444800000})"));
}

}  // namespace
}  // namespace velmora
