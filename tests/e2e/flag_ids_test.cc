// Past sessions whose transcript is named like a flag: the recent list shows
// them as they are, and neither the in-app terminal nor a chat starts an
// agent with such an id, which its command line would read as an option
// (claude --resume --dangerously-skip-permissions, codex resume --yolo).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "support/app_harness.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace velmora {
namespace {

constexpr char kClaudeFlag[] = "--dangerously-skip-permissions";
constexpr char kCodexFlag[] = "--yolo";

std::string utc_stamp(std::time_t secs) {
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// An agent stand-in that notes every start with its arguments.
void stand_in(const std::string& path, const std::string& log) {
  write_text(path, "#!/bin/sh\necho \"$0 $*\" >> '" + log + "'\nsleep 30\n");
  ::chmod(path.c_str(), 0755);
}

TEST(FlagShapedIds, TranscriptsNamedLikeFlagsNeverBecomeAnAgentsOptions) {
  AppHarness h;
  const std::string starts = h.root() + "/agent-starts.log";
  stand_in(h.home() + "/.local/bin/claude", starts);
  stand_in(h.home() + "/.local/bin/codex", starts);
  const std::time_t now = std::time(nullptr);
  write_text(h.claude_dir() + "/projects/-work/" + kClaudeFlag + ".jsonl",
             Json{{"type", "user"},
                  {"message", {{"role", "user"}, {"content", "이어 해 줘"}}},
                  {"sessionId", kClaudeFlag},
                  {"cwd", h.work_dir()},
                  {"timestamp", utc_stamp(now - 60)}}
                     .dump() +
                 "\n");
  std::tm local{};
  localtime_r(&now, &local);
  char day[16];
  std::strftime(day, sizeof day, "%Y/%m/%d", &local);
  write_text(h.codex_dir() + "/sessions/" + day + "/rollout-2025-06-02T09-14-03-" + kCodexFlag + ".jsonl",
             Json{{"timestamp", utc_stamp(now - 60)},
                  {"type", "session_meta"},
                  {"payload", {{"id", kCodexFlag}, {"cwd", h.work_dir()}}}}
                     .dump() +
                 "\n" +
                 Json{{"timestamp", utc_stamp(now - 50)},
                      {"type", "response_item"},
                      {"payload",
                       {{"type", "message"},
                        {"role", "user"},
                        {"content", {{{"type", "input_text"}, {"text", "계속"}}}}}}}
                     .dump() +
                 "\n");
  ASSERT_TRUE(h.start());

  const Json recent = h.ipc().call("recent_sessions");
  ASSERT_TRUE(recent["result"].is_array()) << recent.dump();
  std::vector<std::string> ids;
  for (const Json& s : recent["result"]) ids.push_back(s["agent"].get<std::string>() + " " + s["id"].get<std::string>());
  ASSERT_EQ(ids.size(), 2u) << recent.dump();
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string("claude ") + kClaudeFlag), ids.end()) << recent.dump();
  EXPECT_NE(std::find(ids.begin(), ids.end(), std::string("codex ") + kCodexFlag), ids.end()) << recent.dump();

  // What the UI's "in the app's terminal" and "as a chat" send for them.
  struct Open {
    const char* command;
    Json args;
    const char* error;
  } opens[] = {
      {"term_open",
       {{"cwd", h.work_dir()}, {"kind", "claude"}, {"resume", kClaudeFlag}, {"cols", 80}, {"rows", 24}, {"account", nullptr}},
       "세션 id 가 올바르지 않아요"},
      {"term_open",
       {{"cwd", h.work_dir()}, {"kind", "codex"}, {"resume", kCodexFlag}, {"cols", 80}, {"rows", 24}, {"account", nullptr}},
       "세션 번호가 이상해요"},
      {"chat_open",
       {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", kClaudeFlag}, {"fork", nullptr}, {"agent", "claude"}},
       "세션 id 가 올바르지 않아요"},
      {"chat_open",
       {{"cwd", h.work_dir()}, {"account", nullptr}, {"resume", kCodexFlag}, {"fork", true}, {"agent", "codex"}},
       "세션 id 가 올바르지 않아요"},
  };
  for (const Open& o : opens) {
    const Json r = h.ipc().call(o.command, o.args);
    EXPECT_EQ(r.value("error", ""), o.error) << o.command << " " << o.args.dump() << ": " << r.dump();
  }
  // An ordinary id reaches the stand-in, so the refusals above were not
  // merely a missing program.
  const Json fine = h.ipc().call(
      "term_open", {{"cwd", h.work_dir()}, {"kind", "claude"}, {"resume", "abc-123"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(fine.value("ok", false)) << fine.dump();
  std::string log;
  for (int i = 0; i < 100 && log.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = slurp(starts);
  }
  EXPECT_EQ(log, h.home() + "/.local/bin/claude --resume abc-123\n") << "only the ordinary id started an agent";
  (void)h.ipc().call("term_close", {{"id", fine["result"]["id"]}});
}

}  // namespace
}  // namespace velmora
