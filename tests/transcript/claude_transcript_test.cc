// The transcript reader on what the real Claude Code CLI writes: a print-mode
// run against the model stand-in (one Bash call, then an answer) leaves a
// transcript that must read back as prompt, tool call, tool result, answer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/model_standin.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "transcript/transcript.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

TEST(TranscriptRealClaude, PrintModeRunReadsBackAsPromptToolCallResultAndAnswer) {
  const std::string claude = peer_binary("claude");
  ASSERT_FALSE(claude.empty()) << "the pinned Claude Code CLI is missing from " << VELMORA_SOURCE_DIR
                               << "/.peers/node_modules/.bin/claude: run scripts/peers.sh (needs the npm registry)";
  TempDir tmp;
  const std::string home = tmp.sub("home"), config = tmp.sub("claude"), work = tmp.sub("work");
  for (const auto& d : {home, config, work}) fs::create_directories(d);

  ModelStandin standin(tmp.path(), home, "echo standin-output");
  ASSERT_NE(standin.port(), 0) << standin.errors();

  EnvMap env = base_env(home);
  env["CLAUDE_CONFIG_DIR"] = config;
  env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin.port());
  env["ANTHROPIC_API_KEY"] = "sk-test-dummy";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  env["DISABLE_AUTOUPDATER"] = "1";
  env["DISABLE_TELEMETRY"] = "1";
  const RunOutcome run =
      run_process({claude, "-p", "run the step", "--allowedTools", "Bash"}, env, work, tmp.path(), 120000);
  ASSERT_EQ(run.code, 0) << run.out << run.err;

  // projects/<cwd with "/" as "-">/<session id>.jsonl
  std::string session_id;
  for (const auto& project : fs::directory_iterator(config + "/projects")) {
    for (const auto& file : fs::directory_iterator(project.path())) {
      if (file.path().extension() == ".jsonl") session_id = file.path().stem().string();
    }
  }
  ASSERT_FALSE(session_id.empty()) << "no transcript under " << config << "/projects";

  const auto t = load_transcript_from({config}, std::nullopt, session_id, std::nullopt);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_FALSE(t->truncated);
  std::vector<std::string> shape;
  for (const Msg& m : t->messages) shape.push_back(m.role + "/" + m.kind);
  ASSERT_EQ(shape, (std::vector<std::string>{"user/text", "assistant/tool", "user/result", "assistant/text"}));
  EXPECT_EQ(t->messages[0].text, "run the step");
  EXPECT_EQ(t->messages[1].tool, std::optional<std::string>("Bash"));
  EXPECT_NE(t->messages[1].text.find("echo standin-output"), std::string::npos) << t->messages[1].text;
  EXPECT_NE(t->messages[2].text.find("standin-output"), std::string::npos) << t->messages[2].text;
  EXPECT_FALSE(t->messages[2].error);
  EXPECT_EQ(t->messages[3].text, "stand-in done");
  for (const Msg& m : t->messages) EXPECT_GT(m.ts, 0u) << m.text;

  // The file does not change after the run: polling with its size is cheap.
  const auto again = load_transcript_from({config}, std::nullopt, session_id, t->size);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->unchanged);
}

}  // namespace
}  // namespace velmora
