/*
 * Runs real programs (sh, cat, printf, git) through run_command and run_git and checks the text
 * that comes back, either the child's output or the error message. Most tests go through sh(),
 * which wraps a script in a call with a ten second limit by default. The time limit tests also
 * have the script report the pid of a background sleep, then poll /proc to see that this process
 * has ended too. They need Linux's /proc, and their time bounds stay far below the 30 second
 * sleeps, so a call that waited for a sleep would fail.
 */
#include "proc/run.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the six X's in place, which is why it gets the string's own writable buffer
  // and path_ is copied only afterwards.
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmora-run-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    path_ = tmpl;
  }
  // The error_code overload reports a failed removal through ec instead of throwing, as an
  // exception leaving a destructor would end the whole test program.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The limit is in seconds. The default of 10 only bounds a hang; tests of the limit itself pass 1.
Result<std::string> sh(const std::string& script, const std::string& cwd = "/", uint64_t limit = 10) {
  return run_command("sh", {"-c", script}, cwd, limit);
}

// Alive means present and not a zombie waiting for whoever adopted it.
bool process_alive(pid_t pid) {
  // The file is there as long as the pid exists, zombies included, so failing to open it means the
  // process has been reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string line;
  std::getline(stat, line);
  // The name field may itself hold spaces and parentheses, so the search starts from the end. In
  // "42 (a) b) S 7" the last parenthesis is at index 8 and the state letter S at index 10. An
  // empty line, as when the process goes away between open and read, has no parenthesis and counts
  // as not alive.
  const auto close_paren = line.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= line.size()) return false;
  const char state = line[close_paren + 2];
  return state != 'Z' && state != 'X';
}

// Checks every 20 ms and once more after the deadline, so a process that ends during the last
// sleep still counts as gone.
bool gone_within(pid_t pid, milliseconds wait) {
  const auto until = Clock::now() + wait;
  while (Clock::now() < until) {
    if (!process_alive(pid)) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return !process_alive(pid);
}

std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

struct Case {
  const char* label;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  bool ok;
  std::string expected;  // the output when ok, the error text otherwise
};

TEST(RunCommandResult, TableOfOutcomes) {
  // Taken from strerror, not spelled out, so the expected messages follow the wording of the
  // system the test runs on.
  const std::string enoent = strerror(ENOENT);
  const std::string ga = "\xEA\xB0\x80";  // U+AC00, three bytes, one character
  // The octal escapes are UTF-8 bytes for the shell's printf: \343\200\200 is U+3000, a wide
  // space, and \352\260\200 is the same character as ga. That row writes 400 of them and expects
  // 300, which is 900 bytes, so a cut counted in bytes would fail. In the invalid UTF-8 row the
  // literal is split before "b" because a hex escape would otherwise take the b as another digit.
  const std::vector<Case> cases = {
      {"missing program carries the system's text", "velmora-no-such-program", {}, "/", false,
       "velmora-no-such-program 을(를) 실행하지 못했어요(" + enoent + ")"},
      {"missing working folder is a start failure", "sh", {"-c", "true"}, "/nonexistent/velmora-dir", false,
       "sh 을(를) 실행하지 못했어요(" + enoent + ")"},
      {"exit 1 with silent stderr names the status", "sh", {"-c", "echo dropped; exit 1"}, "/", false,
       "sh 실패(exit status: 1)"},
      {"death by signal names number and signal", "sh", {"-c", "kill -9 $$"}, "/", false,
       "sh 실패(signal: 9 (SIGKILL))"},
      {"death by SIGTERM", "sh", {"-c", "kill -TERM $$"}, "/", false, "sh 실패(signal: 15 (SIGTERM))"},
      {"stderr speaks for a failure, trimmed", "sh",
       {"-c", "echo out; printf ' \\n\\t  bad thing happened \\n\\n' >&2; exit 3"}, "/", false,
       "bad thing happened"},
      {"stderr trimmed of Unicode space and cut to 300 characters", "sh",
       {"-c",
        "printf '\\343\\200\\200 ' >&2; i=0; while [ $i -lt 400 ]; do printf '\\352\\260\\200' >&2; "
        "i=$((i+1)); done; exit 2"},
       "/", false, repeat(ga, 300)},
      {"success returns stdout untrimmed, stderr ignored", "sh",
       {"-c", "printf '  hi \\n'; echo noise >&2"}, "/", true, "  hi \n"},
      {"stdin is at end of file at once", "cat", {}, "/", true, ""},
      {"invalid UTF-8 becomes U+FFFD", "sh", {"-c", "printf 'a\\377b\\300'"}, "/", true,
       "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {"arguments pass unchanged, no shell between", "printf", {"%s|%s", "a b", "$HOME;*"}, "/", true,
       "a b|$HOME;*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto r = run_command(c.program, c.args, c.cwd, 10);
    // Must be fatal: the next line reads the value or the error according to c.ok. A mismatch also
    // ends the test, so later rows do not run.
    ASSERT_EQ(r.ok(), c.ok) << (r.ok() ? r.value() : r.error());
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.expected);
  }
}

TEST(RunCommandResult, RunsInTheGivenFolder) {
  TempDir dir;
  const auto r = sh("pwd -P", dir.path());
  ASSERT_TRUE(r.ok()) << r.error();
  // canonical resolves symbolic links as pwd -P does, so the test holds even where the temporary
  // folder is reached through a link.
  EXPECT_EQ(r.value(), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(RunCommandResult, ChildSeesNoPromptVariablesOverInheritedValues) {
  const char* names[] = {"GH_PROMPT_DISABLED", "GH_NO_UPDATE_NOTIFIER", "NO_COLOR", "GIT_TERMINAL_PROMPT",
                         "VELMORA_RUN_TEST_MARK"};
  // Values are copied because setenv may invalidate what getenv returned, and nullopt keeps "not
  // set" apart from "set to empty".
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) {
    const char* v = std::getenv(n);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  ::setenv("NO_COLOR", "0", 1);
  ::setenv("GIT_TERMINAL_PROMPT", "1", 1);
  ::setenv("VELMORA_RUN_TEST_MARK", "kept", 1);

  const auto r = sh(
      "printf '%s|%s|%s|%s|%s|' \"$GH_PROMPT_DISABLED\" \"$GH_NO_UPDATE_NOTIFIER\" \"$NO_COLOR\" "
      "\"$GIT_TERMINAL_PROMPT\" \"$VELMORA_RUN_TEST_MARK\"; env | grep -c '^NO_COLOR='");

  // Restoring comes before the first ASSERT, which returns from the test on failure and would
  // leave the changed values to later tests.
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
  ASSERT_TRUE(r.ok()) << r.error();
  // One NO_COLOR entry only: the inherited value is replaced, not shadowed.
  EXPECT_EQ(r.value(), "1|1|1|0|kept|1\n");
}

TEST(RunCommandResult, CollectsEightMegabytesOnEachPipe) {
  // Equals the 8388608 given to head in the scripts.
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  // Both writers run at once, so a runner that reads one pipe at a time
  // would leave the other writer stuck on a full pipe.
  const std::string both =
      "head -c 8388608 /dev/zero | tr '\\0' e >&2 & head -c 8388608 /dev/zero | tr '\\0' o; wait";
  const auto ok = sh(both);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok.value().size(), kSize);
  EXPECT_EQ(ok.value().find_first_not_of('o'), std::string::npos);

  // Eight megabytes of blanks before the last word: the error is that word
  // only if standard error was collected whole.
  const auto failed = sh(
      "head -c 8388608 /dev/zero | tr '\\0' ' ' >&2 & head -c 8388608 /dev/zero | tr '\\0' o; wait; "
      "printf last >&2; exit 1");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "last");
}

TEST(RunCommandTimeLimit, KillsTheChildAfterTheLimitAndDropsItsOutput) {
  const auto began = Clock::now();
  const auto r = sh("echo partial; echo partial >&2; sleep 30", "/", 1);
  const auto took = Clock::now() - began;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "sh 이(가) 1초 안에 끝나지 않았어요");
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, milliseconds(3000));
}

TEST(RunCommandTimeLimit, KillsWhatTheChildStartedToo) {
  TempDir dir;
  // The script writes to the relative name "pid", which lands here because the child runs in dir.
  const std::string pid_file = dir.path() + "/pid";
  const auto began = Clock::now();
  // The grandchild leaves the pipes alone, so only the group kill reaches it.
  const auto r = sh("sleep 30 </dev/null >/dev/null 2>&1 & echo $! > pid; sleep 30", dir.path(), 1);
  EXPECT_LT(Clock::now() - began, milliseconds(3000));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "sh 이(가) 1초 안에 끝나지 않았어요");

  std::ifstream in(pid_file);
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(gone_within(grandchild, milliseconds(2000))) << "pid " << grandchild << " survived";
}

TEST(RunCommandTimeLimit, KillsWhatTheChildStartedInASessionOfItsOwn) {
  TempDir dir;
  // Out of the group and its session: only the tree mark still ties it to the child.
  const auto r = sh("setsid sleep 30 </dev/null >/dev/null 2>&1 & echo $! > pid; sleep 30", dir.path(), 1);
  ASSERT_FALSE(r.ok());
  // The recorded pid is the sleep itself: without job control a background job leads no group, so
  // setsid need not fork and execs sleep under the same pid.
  std::ifstream in(dir.path() + "/pid");
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(gone_within(grandchild, milliseconds(2000))) << "pid " << grandchild << " survived";
}

TEST(RunCommandTimeLimit, GrandchildHoldingThePipesCannotStretchTheCall) {
  struct Row {
    const char* label;
    const char* script;
    bool ok;
    std::string expected_prefix;
  };
  // The background sleep inherits the write ends of the pipes, so end of file would come only
  // after 30 seconds although the shell exits at once. The second row sends the pid to standard
  // error, which makes it the error text.
  const Row rows[] = {
      {"child exits 0: its output so far", "echo started; sleep 30 & echo $!; exit 0", true, "started\n"},
      {"child exits 4: its own status", "sleep 30 & echo $! >&2; exit 4", false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    const auto began = Clock::now();
    const auto r = sh(row.script, "/", 1);
    const auto took = Clock::now() - began;
    EXPECT_LT(took, milliseconds(3000));
    ASSERT_EQ(r.ok(), row.ok);
    // The grandchild's pid is the last line of whichever stream we got.
    const std::string text = r.ok() ? r.value() : r.error();
    if (row.ok) {
      EXPECT_EQ(text.rfind(row.expected_prefix, 0), 0u) << text;
    }
    std::istringstream lines(text);
    std::string line, last;
    while (std::getline(lines, line)) if (!line.empty()) last = line;
    // For "started\n4321\n" the last line gives 4321. Text that is no number gives 0, which the
    // next check rejects.
    const pid_t grandchild = static_cast<pid_t>(std::atoi(last.c_str()));
    ASSERT_GT(grandchild, 0) << text;
    EXPECT_TRUE(gone_within(grandchild, milliseconds(2000))) << "pid " << grandchild << " survived";
  }
}

TEST(RunCommandSession, OwnSessionLeadsItsSessionWithoutATerminalAndStillDiesAtTheLimit) {
  // Fields 1, 5, 6 and 7 of /proc/self/stat of the shell: pid, group, session, terminal.
  const std::string probe = "read pid comm state ppid pgrp sid tty rest < /proc/$$/stat; echo $pid $pgrp $sid $tty";
  const auto r = run_command("sh", {"-c", probe}, "/", 5, RunOptions{.own_session = true});
  ASSERT_TRUE(r.ok()) << r.error();
  std::istringstream fields(r.value());
  long pid = 0, pgrp = 0, sid = 0, tty = -1;
  ASSERT_TRUE(fields >> pid >> pgrp >> sid >> tty) << r.value();
  // A session leader has one number for pid, group and session, as in "812 812 812 0"; a terminal
  // field of 0 means no controlling terminal.
  EXPECT_EQ(pgrp, pid);
  EXPECT_EQ(sid, pid);
  EXPECT_EQ(tty, 0);

  TempDir dir;
  const auto began = Clock::now();
  const auto late = run_command("sh", {"-c", "sleep 30 </dev/null >/dev/null 2>&1 & echo $! > pid; sleep 30"},
                                dir.path(), 1, RunOptions{.own_session = true});
  EXPECT_LT(Clock::now() - began, milliseconds(3000));
  EXPECT_FALSE(late.ok());
  std::ifstream in(dir.path() + "/pid");
  pid_t grandchild = 0;
  ASSERT_TRUE(in >> grandchild);
  EXPECT_TRUE(gone_within(grandchild, milliseconds(2000))) << "pid " << grandchild << " survived";
}

TEST(RunCommandTimeLimit, QuickProgramDoesNotWaitForTheLimit) {
  const auto began = Clock::now();
  const auto r = sh("echo fast", "/", 30);
  EXPECT_LT(Clock::now() - began, milliseconds(2000));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r.value(), "fast\n");
}

TEST(RunCommandGit, NonRepositoryGivesGitsOwnError) {
  TempDir dir;
  const auto r = run_git(dir.path(), {"rev-parse", "--show-toplevel"});
  ASSERT_FALSE(r.ok()) << r.value();
  // Standard error takes the place of the generic failure text, so git's own message must open the
  // error. The match is on git's English wording.
  EXPECT_EQ(r.error().rfind("fatal: not a git repository", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("git 실패"), std::string::npos);
}

TEST(RunCommandGit, FixedOptionsComeFirst) {
  TempDir dir;
  // git config --get prints the value in force and exits non-zero for a key set nowhere, so this
  // shows that the option reached git and took effect.
  const auto quote = run_git(dir.path(), {"config", "--get", "core.quotepath"});
  ASSERT_TRUE(quote.ok()) << quote.error();
  EXPECT_EQ(quote.value(), "off\n");
  const auto color = run_git(dir.path(), {"config", "--get", "color.ui"});
  ASSERT_TRUE(color.ok()) << color.error();
  EXPECT_EQ(color.value(), "never\n");
}

}  // namespace
}  // namespace velmora
