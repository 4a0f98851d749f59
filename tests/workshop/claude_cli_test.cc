// The claude runner against stand-in `claude` scripts on PATH: the text of a
// run from both streams, failures cut by characters, bytes that are not
// UTF-8, the input, the agent's session variables kept from the child, the
// time limit ending the child and what it started; and the MCP check's name
// rule and working folder.
#include "workshop/claude_cli.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/env_guard.h"
#include "support/temp_dir.h"
#include "util/fs.h"
#include "util/utf8.h"
#include "workshop/workshop_fixture.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class ClaudeRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("PATH", tmp_.sub("bin") + ":/usr/bin:/bin");
    env_.set("HOME", tmp_.sub("home"));
    std::filesystem::create_directories(tmp_.sub("home"));
  }
  // Installs `body` as the `claude` on PATH.
  void claude(const std::string& body) {
    // A second call overwrites the script, which lets one test go through several. The chmod is
    // needed because a newly written file isn't executable.
    const std::string path = tmp_.sub("bin/claude");
    write_text(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
  }
  // The argument "a b" holds a space, so it would arrive as two if the runner passed it through a
  // shell unquoted. The limit is in seconds.
  Result<std::string> run(std::optional<std::string_view> input = std::nullopt, uint64_t limit = 10) {
    return run_claude_cli({"mcp", "get", "--", "a b"}, tmp_.path(), input, limit);
  }
  // Reads the state letter from Linux's /proc. The process name stands in parentheses and may
  // itself hold spaces or ")", so the search starts from the last one: in "123 (sleep) S 1" it is
  // at index 10 and the state at 12. Zombies (Z) and dead processes (X) count as ended, since a
  // killed process keeps its entry until its parent collects it.
  static bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
  }

  TempDir tmp_;
  EnvGuard env_{"PATH", "HOME", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT", "claude_code_lower", "VELMORA_KEPT"};
};

TEST_F(ClaudeRunner, TheTextOfARun) {
  struct Row {
    const char* what;
    std::string script;
    bool ok;
    std::string text;
  };
  // Each of these characters takes 3 bytes in UTF-8, so a cut made by bytes would give a different
  // length or split a character.
  const std::string hangul_700 = [] {
    std::string s;
    for (int i = 0; i < 700; ++i) s += "가";
    return s;
  }();
  // Each stream is trimmed by itself, and error output is joined on after a line feed, even when
  // the other stream is empty: hence "\nsaid". That line feed counts towards the 600 characters,
  // which leaves 599 Hangul characters, or 1797 bytes. The two invalid bytes \377 and \376 each
  // become one U+FFFD.
  const std::vector<Row> rows = {
      {"trimmed at both ends only", "printf '  \\n first\\n\\n  last \\n\\n'", true, "first\n\n  last"},
      {"both streams", "echo out; echo '  err  ' >&2", true, "out\nerr"},
      {"only the error stream", "echo said >&2", true, "\nsaid"},
      {"exit 1 without output", "exit 1", false, ""},
      {"exit 3 with output", "echo no; echo such >&2; exit 3", false, "no\nsuch"},
      {"ended by a signal", "echo before; kill -9 $$", false, "before"},
      {"700 Hangul characters cut to 600, the line feed first", "printf '" + hangul_700 + "' >&2; exit 1", false,
       "\n" + hangul_700.substr(0, 599 * 3)},
      {"bytes that are not UTF-8", "printf 'ok \\377\\376 end'", true, "ok \xEF\xBF\xBD\xEF\xBF\xBD end"},
      {"the arguments as given", "for a in \"$@\"; do echo \"[$a]\"; done", true, "[mcp]\n[get]\n[--]\n[a b]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    claude(row.script);
    const Result<std::string> r = run();
    ASSERT_EQ(r.ok(), row.ok) << (r.ok() ? *r : r.error());
    // Success and failure carry the same kind of text, so one column serves both.
    EXPECT_EQ(r.ok() ? *r : r.error(), row.text);
  }
}

// The script prints its folder, its input and the variables that reached it. The bare echo ends
// the input's line, as the input has no line feed of its own, and sort fixes the order of the
// variables. grep is case-sensitive, so the lower-case prefix is listed separately; otherwise a
// leaked claude_code_lower would go unnoticed.
TEST_F(ClaudeRunner, InputRunsInTheFolderAndSessionVariablesStayBehind) {
  claude("pwd; cat; echo; env | grep -E '^(CLAUDECODE|CLAUDE_CODE_|claude_code_|VELMORA_KEPT)' | sort");
  env_.set("CLAUDECODE", "1");
  env_.set("CLAUDE_CODE_ENTRYPOINT", "cli");
  env_.set("claude_code_lower", "1");
  env_.set("VELMORA_KEPT", "yes");
  const Result<std::string> r = run(std::string_view("{\"command\":\"x\"}"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, tmp_.path() + "\n{\"command\":\"x\"}\nVELMORA_KEPT=yes");
  // Without input, cat must meet the end of its input at once. If the child inherited the test's
  // own input, it could wait there until the limit.
  claude("cat; echo end");
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(*run(), "end") << "no input: the null device";
}

// SetUp installs no script, so the first run finds no program. In the second case the program
// exists but its working folder doesn't, which must also come back as an error.
TEST_F(ClaudeRunner, NotFoundAndNotStarted) {
  EXPECT_EQ(run().error(), kNoClaudeCli);
  claude("echo never");
  EXPECT_FALSE(run_claude_cli({"x"}, tmp_.sub("no-such-folder"), std::nullopt, 5).ok());
}

// The script records three process ids: both background sleeps and the shell itself. The sleeps
// send their output to /dev/null so they don't hold the runner's pipes open. Killing the process
// group alone would miss the one started with setsid.
TEST_F(ClaudeRunner, TheLimitEndsTheChildAndEverythingItStarted) {
  // One grandchild stays in the group, one leaves it with a session of its own.
  claude("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > pids; "
         "setsid sleep 30 </dev/null >/dev/null 2>&1 & echo $! >> pids; echo $$ >> pids; sleep 30");
  // The lower bound shows that the child got its full second. The upper one is far below the 30
  // seconds of the sleeps, so the runner can't have waited for them to finish.
  const auto began = Clock::now();
  const Result<std::string> r = run(std::nullopt, 1);
  const auto took = Clock::now() - began;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "1초 안에 끝나지 않았어요");
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(2500));
  std::ifstream in(tmp_.sub("pids"));
  std::vector<pid_t> pids;
  for (pid_t p = 0; in >> p;) pids.push_back(p);
  ASSERT_EQ(pids.size(), 3u);
  // There is no waiting or retrying here: all three must have ended by the time the run returns.
  for (const pid_t p : pids) EXPECT_FALSE(alive(p)) << "pid " << p << " still runs";
}

// Adds a listed project, an unlisted folder and a core that knows the roots, to test which names
// are accepted and where the check runs.
class McpCheck : public ClaudeRunner {
 protected:
  void SetUp() override {
    ClaudeRunner::SetUp();
    std::filesystem::create_directories(project_);
    std::filesystem::create_directories(stranger_);
    // The stand-in says where it ran and with what, and leaves a mark.
    claude("touch " + tmp_.sub("ran") + "; pwd; echo \"$@\"");
  }
  const std::string primary_ = tmp_.sub("claude");
  const std::string project_ = tmp_.sub("work/shop");
  const std::string stranger_ = tmp_.sub("work/stranger");
  test::WorkshopCore w_{tmp_.sub("data"), primary_, {project_}};
};

// A refused name must be caught before any process starts, not by the program's own exit code.
// Names with a leading hyphen are refused even though "--" precedes the name on the command line.
TEST_F(McpCheck, BadNamesStartNothing) {
  std::filesystem::create_directories(primary_);
  for (const std::string& name : {std::string(65, 'a'), std::string("a b"), std::string("a.b"), std::string("서버"),
                                  std::string(""), std::string("-x"), std::string("--help")}) {
    const Result<std::string> r = check_mcp_server(w_.core, w_.timeline, project_, name);
    EXPECT_EQ(r.ok() ? "ran" : r.error(), kBadServerName) << name;
  }
  // Has to come before the two valid names below, because their runs create the mark.
  EXPECT_FALSE(exists(tmp_.sub("ran")));
  EXPECT_TRUE(check_mcp_server(w_.core, w_.timeline, project_, std::string(64, 'A') ).ok());
  EXPECT_TRUE(check_mcp_server(w_.core, w_.timeline, project_, "Up_per-9").ok());
}

TEST_F(McpCheck, RunsInAListedRootElseInTheClaudeFolder) {
  std::filesystem::create_directories(primary_);
  write_text(tmp_.sub("a-file"), "x");
  // Only the listed project is used as the folder, with or without a trailing slash. An empty
  // root, a plain file, an existing but unlisted folder and a missing one all fall back to the
  // Claude folder without an error.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {project_, project_},   {project_ + "/", project_},  {"", primary_},
      {tmp_.sub("a-file"), primary_}, {stranger_, primary_}, {tmp_.sub("gone"), primary_},
  };
  for (const auto& [root, cwd] : rows) {
    const Result<std::string> r = check_mcp_server(w_.core, w_.timeline, root, "srv");
    ASSERT_TRUE(r.ok()) << r.error();
    // The first line is the script's pwd, the second its arguments, so one comparison covers both
    // the folder and the command.
    EXPECT_EQ(*r, cwd + "\nmcp get -- srv") << root;
  }
}

}  // namespace
}  // namespace velmora
