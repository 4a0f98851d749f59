// What a terminal of each kind starts: program, arguments and title, the
// order of the refusals, the child's environment, the login shell, and the
// installer script run for real against a stand-in npm.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "pty/terminal.h"
#include "support/env_guard.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// The lookups return fixed paths, so no plan depends on what is installed on the machine that runs
// the tests.
const TermTools kFound{[] { return std::optional<std::string>("/opt/ai/claude"); },
                       [] { return std::optional<std::string>("/opt/ai/codex"); }};
// An empty optional is how a lookup says that its program was not found. Both agents are missing
// here, which is also the usual state when an installer is asked for.
const TermTools kMissing{[] { return std::optional<std::string>(); }, [] { return std::optional<std::string>(); }};

TEST(TerminalPlan, KindsStartTheirProgramWithTheirArgumentsAndTitle) {
  struct Case {
    std::string kind;
    std::optional<std::string> resume;
    std::string program;
    std::vector<std::string> args;
    std::string title;
  };
  // The shell and login kinds ignore a resume id, even one like "not checked!" that the claude
  // kind would refuse. The two agents take the id differently: claude as the option --resume,
  // codex as the subcommand resume. The 80 letters are the longest id accepted for claude, since
  // 81 are refused further down. The codex id is 1 + 199 = 200 characters and may contain dashes
  // as long as it does not begin with one.
  const std::vector<Case> cases = {
      {"shell", std::nullopt, "/usr/bin/fish", {"-l"}, "fish · app"},
      {"shell", "abc", "/usr/bin/fish", {"-l"}, "fish · app"},
      {"claude", std::nullopt, "/opt/ai/claude", {}, "Claude · app"},
      {"claude", "abc-123", "/opt/ai/claude", {"--resume", "abc-123"}, "Claude · app"},
      {"claude", std::string(80, 'Z'), "/opt/ai/claude", {"--resume", std::string(80, 'Z')}, "Claude · app"},
      {"codex", std::nullopt, "/opt/ai/codex", {}, "Codex · app"},
      {"codex", "a" + std::string(199, '-'), "/opt/ai/codex", {"resume", "a" + std::string(199, '-')}, "Codex · app"},
      {"login-claude", "not checked!", "/opt/ai/claude", {"/login"}, "Claude Code 로그인"},
      {"login-codex", std::nullopt, "/opt/ai/codex", {"login"}, "Codex 로그인"},
  };
  for (const Case& c : cases) {
    // The folder ends in a slash on purpose: the titles must still say "app" and not end in an
    // empty name.
    const auto r = plan_terminal(c.kind, c.resume, "/home/u/app/", "/usr/bin/fish", kFound);
    // This has to be an ASSERT, because the lines below read the plan through r and there is none
    // after a refusal.
    ASSERT_TRUE(r.ok()) << c.kind << ": " << r.error();
    EXPECT_EQ(r->program, c.program) << c.kind;
    EXPECT_EQ(r->args, c.args) << c.kind;
    EXPECT_EQ(r->title, c.title) << c.kind;
  }
}

TEST(TerminalPlan, InstallersRunOnePosixScriptThroughAShellThatReadsIt) {
  // fish does not read POSIX syntax, so its users get /bin/sh for the script, while bash and zsh
  // run it themselves.
  for (const auto& [shell, runs] : std::vector<std::pair<std::string, std::string>>{
           {"/bin/bash", "/bin/bash"}, {"/usr/bin/zsh", "/usr/bin/zsh"}, {"/usr/bin/fish", "/bin/sh"}}) {
    // The plan is made with kMissing because an installer must start while its agent is absent. A
    // lookup that refused here, as it does for the claude and codex kinds, would make installing
    // impossible.
    const auto r = plan_terminal("install-codex", std::nullopt, "/w", shell, kMissing);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->program, runs) << shell;
    ASSERT_EQ(r->args.size(), 2u);
    // The l makes it a login shell, so the user's profile is read before the script looks for npm.
    // The c takes the next argument as the script.
    EXPECT_EQ(r->args[0], "-lc");
    // The whole script travels as one argument, so it needs no quoting of its own.
    EXPECT_EQ(r->args[1], install_script("codex"));
    EXPECT_EQ(r->title, "Codex 설치");
  }
  // Nothing is downloaded and piped into a shell.
  for (const char* agent : {"claude", "codex"}) {
    const std::string s = install_script(agent);
    EXPECT_EQ(s.find("curl"), std::string::npos) << s;
    EXPECT_EQ(s.find("| sh"), std::string::npos) << s;
    EXPECT_EQ(s.find("| bash"), std::string::npos) << s;
  }
}

TEST(TerminalPlan, RefusalsComeInTheOrderOfTheChecks) {
  struct Case {
    std::string kind;
    std::optional<std::string> resume;
    // A pointer, so that rows can share the two constants above. They have static lifetime and
    // outlive the table.
    const TermTools* tools;
    std::string error;
  };
  // An id that is present but malformed is refused, while no id at all starts a new conversation.
  // Rows that break two rules at once fix the order: "abc_123" gives kTermBadClaudeId with kFound
  // but kTermNoClaude with kMissing. A missing claude also has its own message for the login kind,
  // whereas both codex kinds share one.
  const std::vector<Case> cases = {
      {"Shell", std::nullopt, &kFound, kTermUnknownKind},
      {"", std::nullopt, &kFound, kTermUnknownKind},
      {"claude", "abc_123", &kFound, kTermBadClaudeId},
      {"claude", std::string(81, 'a'), &kFound, kTermBadClaudeId},
      {"claude", "", &kFound, kTermBadClaudeId},
      {"claude", "한글", &kFound, kTermBadClaudeId},
      {"codex", "", &kFound, kTermBadCodexId},
      {"codex", "a/b", &kFound, kTermBadCodexId},
      // Ids shaped like flags would turn into options of the agent.
      {"claude", "--dangerously-skip-permissions", &kFound, kTermBadClaudeId},
      {"claude", "-p", &kFound, kTermBadClaudeId},
      {"codex", "--yolo", &kFound, kTermBadCodexId},
      {"codex", "-", &kFound, kTermBadCodexId},
      // A missing program is reported before a bad id.
      {"claude", "abc_123", &kMissing, kTermNoClaude},
      {"login-claude", std::nullopt, &kMissing, kTermNoClaudeLogin},
      {"codex", "", &kMissing, kTermNoCodex},
      {"login-codex", std::nullopt, &kMissing, kTermNoCodex},
  };
  for (const Case& c : cases) {
    const auto r = plan_terminal(c.kind, c.resume, "/w", "/bin/sh", *c.tools);
    ASSERT_FALSE(r.ok()) << c.kind;
    // The id is printed as well, because many rows have the same kind.
    EXPECT_EQ(r.error(), c.error) << c.kind << " " << c.resume.value_or("(none)");
  }
}

TEST(TerminalPlan, FolderAndShellNamesInTitles) {
  EXPECT_EQ(term_folder_name("/home/u/app"), "app");
  EXPECT_EQ(term_folder_name("/home/u/app///"), "app");
  EXPECT_EQ(term_folder_name("/"), "?");
  EXPECT_EQ(term_folder_name(""), "?");
  // Neither "/" has a last path component, so both fallbacks show in one title: the general word
  // for the shell and "?" for the folder.
  const auto r = plan_terminal("shell", std::nullopt, "/", "/", kFound);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->title, "셸 · ?");
}

TEST(TerminalPlan, LoginShellIsShellWhenAbsoluteElseTheAccountDatabases) {
  // The test rewrites SHELL for the whole process, so the variable is handed to the guard before
  // the first change.
  EnvGuard guard({"SHELL"});
  ::setenv("SHELL", "/usr/local/bin/fish", 1);
  EXPECT_EQ(terminal_login_shell(), "/usr/local/bin/fish");
  // The fallback depends on the account that runs the test, so it is read once with SHELL unset
  // and then used as the expected value. Only its leading slash can be checked directly.
  const std::string from_database = [] {
    ::unsetenv("SHELL");
    return terminal_login_shell();
  }();
  EXPECT_EQ(from_database.front(), '/');
  // "zsh" fails for not being absolute. "/bin/\xff" is absolute, but the byte 0xff never occurs in
  // UTF-8, and such a path is passed over too.
  for (const char* bad : {"zsh", "", "/bin/\xff"}) {
    ::setenv("SHELL", bad, 1);
    EXPECT_EQ(terminal_login_shell(), from_database) << bad;
  }
}

// Keeps order and duplicates, so that a count of 2 reveals a variable that was appended instead of
// replaced.
std::vector<std::string> env_names(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const std::string& e : env) out.push_back(e.substr(0, e.find('=')));
  return out;
}

// The last entry of a name wins, and the split is at the first '=', so a value may contain more of
// them. Because a duplicate would go unnoticed here, the tests also count names.
std::optional<std::string> env_value(const std::vector<std::string>& env, const std::string& name) {
  std::optional<std::string> v;
  for (const std::string& e : env) {
    if (e.substr(0, e.find('=')) == name) v = e.substr(e.find('=') + 1);
  }
  return v;
}

TEST(TerminalEnvironment, AgentVariablesGoAndTheTerminalsOwnAreSet) {
  // The mix covers variables that must go, ones that must be replaced (TERM, SORVANE_TERM) and
  // ones that stay or go depending on where the app was started. The lower-case names show that
  // matching ignores case.
  const std::vector<std::string> app = {"PATH=/usr/bin",         "HOME=/home/u",           "TERM=dumb",
                                        "SORVANE_TERM=99",       "CLAUDE_CONFIG_DIR=/c/own", "ANTHROPIC_BASE_URL=http://x",
                                        "MCP_SERVER=s",          "mcp_token=t",            "CLAUDE_PID=1",
                                        "claude_code_sse_port=2", "CLAUDE_AGENT_SDK_X=3",  "CLAUDE_PREVIEW_Y=4"};
  // The 7 is the terminal's number. It must take the place of the inherited 99.
  const auto env = terminal_environment(app, "shell", std::nullopt, 7);
  const auto names = env_names(env);
  for (const char* gone : {"CLAUDE_PID", "claude_code_sse_port", "CLAUDE_AGENT_SDK_X", "CLAUDE_PREVIEW_Y"}) {
    EXPECT_EQ(std::count(names.begin(), names.end(), gone), 0) << gone;
  }
  // Outside Claude Code the base URL and MCP variables are the user's own.
  EXPECT_EQ(env_value(env, "ANTHROPIC_BASE_URL"), "http://x");
  EXPECT_EQ(env_value(env, "MCP_SERVER"), "s");
  EXPECT_EQ(env_value(env, "CLAUDE_CONFIG_DIR"), "/c/own");
  EXPECT_EQ(env_value(env, "TERM"), "xterm-256color");
  EXPECT_EQ(env_value(env, "COLORTERM"), "truecolor");
  EXPECT_EQ(env_value(env, "SORVANE_TERM"), "7");
  // "dumb" has to be gone, not just followed by a second TERM, since programs differ in which
  // duplicate they read.
  EXPECT_EQ(std::count(names.begin(), names.end(), "TERM"), 1);

  // Either marker alone is enough to treat the app as running inside Claude Code. Then the base
  // URL and the MCP variables go as well, and so do the markers.
  for (const char* marker : {"CLAUDECODE=", "CLAUDE_CODE_ENTRYPOINT=cli"}) {
    // A fresh copy for each round keeps the first marker from helping the second.
    std::vector<std::string> inside = app;
    inside.push_back(marker);
    const auto names_inside = env_names(terminal_environment(inside, "claude", std::nullopt, 1));
    for (const char* gone : {"ANTHROPIC_BASE_URL", "MCP_SERVER", "mcp_token", "CLAUDECODE", "CLAUDE_CODE_ENTRYPOINT"}) {
      EXPECT_EQ(std::count(names_inside.begin(), names_inside.end(), gone), 0) << marker << " " << gone;
    }
  }
}

TEST(TerminalEnvironment, OnlyTheClaudeKindsWithAnAccountGetItsFolder) {
  const std::vector<std::string> app = {"CLAUDE_CONFIG_DIR=/c/own"};
  struct Case {
    std::string kind;
    std::optional<std::string> account;
    std::string want;
  };
  // install-claude keeps the inherited folder although its name mentions claude, so the kinds
  // cannot be matched by a piece of their name.
  for (const Case& c : {Case{"claude", "/c/work", "/c/work"}, Case{"login-claude", "/c/work", "/c/work"},
                        Case{"claude", std::nullopt, "/c/own"}, Case{"install-claude", "/c/work", "/c/own"},
                        Case{"shell", "/c/work", "/c/own"}, Case{"codex", "/c/work", "/c/own"}}) {
    const auto env = terminal_environment(app, c.kind, c.account, 1);
    EXPECT_EQ(env_value(env, "CLAUDE_CONFIG_DIR"), c.want) << c.kind;
    const auto names = env_names(env);
    EXPECT_EQ(std::count(names.begin(), names.end(), "CLAUDE_CONFIG_DIR"), 1) << c.kind;
  }
}

TEST(TerminalSize, ClampedToTheTerminalsRange) {
  struct Case {
    // The input is wider than the result, so the clamp has to come before the narrowing. Each side
    // is clamped alone, columns to 20..500 and rows to 5..300: 10 x 1000 becomes 20 x 300.
    uint64_t cols, rows;
    uint16_t want_cols, want_rows;
  };
  for (const Case& c : {Case{0, 0, 20, 5}, Case{10, 1000, 20, 300}, Case{600, 2, 500, 5}, Case{80, 24, 80, 24},
                        Case{500, 300, 500, 300}, Case{65535, 65535, 500, 300}}) {
    const PtySize s = clamp_terminal_size(c.cols, c.rows);
    EXPECT_EQ(s.cols, c.want_cols) << c.cols;
    EXPECT_EQ(s.rows, c.want_rows) << c.rows;
  }
}

// The installer script run by /bin/sh in a private home, with an npm that
// only records how it was called.
class InstallScript : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(tmp_.sub("bin/npm"), "#!/bin/sh\necho \"$@\" >> \"$HOME/npm-calls\"\nexit ${NPM_EXIT:-0}\n");
    ::chmod(tmp_.sub("bin/npm").c_str(), 0755);
    std::filesystem::create_directories(tmp_.sub("home"));
  }

  RunOutcome run(const std::string& agent, const std::string& shell, const std::string& npm_exit = "0") {
    EnvMap env = {{"PATH", tmp_.sub("bin") + ":/usr/bin:/bin"},
                  {"HOME", tmp_.sub("home")},
                  {"SHELL", shell},
                  {"NPM_EXIT", npm_exit}};
    return run_process({"/bin/sh", "-c", install_script(agent)}, env, tmp_.path(), tmp_.path(), 10000);
  }

  // A file that is missing reads as empty text, so tests that care about absence ask the file
  // system instead.
  std::string home_file(const std::string& name) {
    std::ifstream in(tmp_.sub("home/" + name));
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // GoogleTest builds a new fixture for each test, so homes are not shared between tests. Two
  // calls of run() in one test do share one, which the tests use.
  TempDir tmp_;
};

TEST_F(InstallScript, InstallsThePackageIntoTheHomeAndAddsThePathOnce) {
  RunOutcome r = run("claude", "/bin/bash");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // The prefix lies inside the home, so a global install needs no administrator rights.
  EXPECT_EQ(home_file("npm-calls"), "i -g --prefix " + tmp_.sub("home/.local") + " @anthropic-ai/claude-code\n");
  // bash reads ~/.profile only while no ~/.bash_profile exists.
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("home/.bash_profile")));
  EXPECT_EQ(home_file(".profile"), "export PATH=\"$HOME/.local/bin:$PATH\"  # 벨모라가 더함(Claude Code)\n");
  EXPECT_NE(r.out.find("PATH 설정을 " + tmp_.sub("home/.profile") + " 에 더했어요"), std::string::npos) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n\n끝났어요. 벨모라의 시작 도우미에서 Claude Code 로그인을 눌러 주세요.\n")) << r.out;

  // The second run finds the first one's line in the same home. /bin/sh uses .profile just as bash
  // did, so the file must stay as it was, still with the Claude Code remark, even though Codex is
  // being installed.
  r = run("codex", "/bin/sh");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(home_file(".profile"), "export PATH=\"$HOME/.local/bin:$PATH\"  # 벨모라가 더함(Claude Code)\n");
  EXPECT_TRUE(r.out.ends_with("Codex 로그인을 눌러 주세요.\n")) << r.out;
}

TEST_F(InstallScript, ZshGetsItsRcFileOtherShellsOnlyTheHint) {
  RunOutcome r = run("codex", "/usr/bin/zsh");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(home_file(".zshrc"), "export PATH=\"$HOME/.local/bin:$PATH\"  # 벨모라가 더함(Codex)\n");
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("home/.profile")));

  // The export line is not written for fish. The script still succeeds, prints the folder to add
  // and creates no fish configuration.
  r = run("claude", "/usr/bin/fish");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("PATH 에 " + tmp_.sub("home/.local/bin") + " 을 더해 주세요"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("home/.config/fish")));
}

TEST_F(InstallScript, AFailedInstallEndsWithNpmsCodeAndTouchesNoRcFile) {
  const RunOutcome r = run("claude", "/bin/bash", "7");
  EXPECT_EQ(r.code, 7);
  EXPECT_FALSE(std::filesystem::exists(tmp_.sub("home/.profile")));
  EXPECT_EQ(r.out.find("끝났어요"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velmora
