// Ending a child with everything it started: tools in sessions of their own,
// tools already reparented away from the child, tools with an emptied
// environment; and the /proc readers underneath.
#include "proc/process_tree.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "proc/reaper.h"
#include "proc/spawn.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(ParseProcStat, ReadsTheFieldsAfterTheLastParenthesis) {
  const std::string tail = " 0 0 0 0 0 0 0 0 0 0 0 20 0 1 0 987654 1000 200";
  struct Row {
    const char* label;
    std::string text;
    bool ok;
    pid_t pid, ppid, pgid, sid;
    char state;
    uint64_t start;
  } rows[] = {
      {"plain", "42 (sleep) S 7 42 7" + tail + "\n", true, 42, 7, 42, 7, 'S', 987654},
      {"name with spaces and parentheses", "43 (a) b (c) Z 1 43 1" + tail, true, 43, 1, 43, 1, 'Z', 987654},
      {"cut short", "44 (sleep) S 7 42 7 0 0", false, 0, 0, 0, 0, '?', 0},
      {"no name", "45 sleep S 7 42 7" + tail, false, 0, 0, 0, 0, '?', 0},
      {"a letter where the parent goes", "46 (x) S q 42 7" + tail, false, 0, 0, 0, 0, '?', 0},
      {"empty", "", false, 0, 0, 0, 0, '?', 0},
  };
  for (const Row& row : rows) {
    const std::optional<ProcEntry> e = parse_proc_stat(row.text);
    ASSERT_EQ(e.has_value(), row.ok) << row.label;
    if (!e) continue;
    EXPECT_EQ(e->pid, row.pid) << row.label;
    EXPECT_EQ(e->ppid, row.ppid) << row.label;
    EXPECT_EQ(e->pgid, row.pgid) << row.label;
    EXPECT_EQ(e->sid, row.sid) << row.label;
    EXPECT_EQ(e->state, row.state) << row.label;
    EXPECT_EQ(e->start_time, row.start) << row.label;
  }
}

TEST(TreeMarkIn, FindsTheWholeEntryOnly) {
  using namespace std::string_literals;
  EXPECT_EQ(tree_mark_in("A=1\0VELMORA_TREE=ab.3\0B=2\0"s), "ab.3");
  EXPECT_EQ(tree_mark_in("VELMORA_TREE_X=1\0XVELMORA_TREE=2\0"s), std::nullopt);
  EXPECT_EQ(tree_mark_in("VELMORA_TREE="s), "");
  EXPECT_EQ(tree_mark_in(""), std::nullopt);
}

bool running(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const std::optional<ProcEntry> e = parse_proc_stat(stat);
  return e && e->state != 'Z' && e->state != 'X';
}

pid_t pid_in(const std::string& path) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = slurp(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(milliseconds(10));
  }
  return -1;
}

bool gone_within(pid_t pid, milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (!running(pid)) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return !running(pid);
}

class EndProcessTree : public ::testing::Test {
 protected:
  // Starts `script` under /bin/sh with `$OUT` naming a file for a pid.
  std::shared_ptr<ChildProcess> start(const std::string& script) {
    SpawnSpec spec;
    spec.argv = {"/bin/sh", "-c", script};
    std::vector<std::string> env = current_environment();
    env.push_back("OUT=" + tmp_.sub("pid"));
    spec.env = env;
    Result<SpawnedChild> started = spawn_process(spec);
    EXPECT_TRUE(started.ok()) << started.error();
    return started.ok() ? started->process : nullptr;
  }
  pid_t tool() { return pid_in(tmp_.sub("pid")); }

  TempDir tmp_;
};

struct Case {
  const char* label;
  std::string script;  // writes the tool's pid to $OUT
  int first_signal;
  milliseconds grace;
  bool root_ends_at_once;  // the end need not wait for the grace
};

// Each tool escapes a group kill one way or another; every one is found.
TEST_F(EndProcessTree, EndsTheRootAndEveryToolItLeft) {
  const std::vector<Case> cases = {
      {"a tool in a session of its own, the root ends on SIGTERM",
       "setsid sleep 300 & echo $! > \"$OUT\"; exec sleep 300", SIGTERM, milliseconds(3000), true},
      {"a root that ignores SIGTERM is killed at the end of the grace",
       "trap '' TERM; setsid sleep 300 & echo $! > \"$OUT\"; while :; do sleep 1; done", SIGTERM, milliseconds(500),
       false},
      {"a tool reparented before the end began, found by its mark",
       "sh -c 'setsid sleep 300 & echo $! > \"$OUT\"'; exec sleep 300", SIGTERM, milliseconds(3000), true},
      {"a tool with an emptied environment, found by ancestry",
       "env -i setsid sleep 300 & echo $! > \"$OUT\"; exec sleep 300", SIGTERM, milliseconds(3000), true},
      {"straight to the kill", "setsid sleep 300 & echo $! > \"$OUT\"; exec sleep 300", 0, milliseconds(0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ::unlink(tmp_.sub("pid").c_str());
    const std::shared_ptr<ChildProcess> root = start(c.script);
    ASSERT_TRUE(root);
    const pid_t t = tool();
    ASSERT_GT(t, 0);
    // The reparenting case: let the middle shell be gone first.
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_TRUE(running(t));
    const auto began = Clock::now();
    end_process_tree(root, c.first_signal, c.grace);
    const auto took = Clock::now() - began;
    EXPECT_TRUE(root->wait_for(milliseconds(2000)).has_value()) << "the root still runs";
    EXPECT_TRUE(gone_within(t, milliseconds(1000))) << "the tool outlived the end";
    if (c.root_ends_at_once) {
      EXPECT_LT(took, milliseconds(1500)) << "waited out a grace the root did not need";
    } else {
      EXPECT_GE(took, c.grace);
    }
  }
}

// The app as subreaper: an orphan it adopts is reaped once it ends, while a
// child a handle owns keeps its status for the handle and one in the app's
// own group (a library's) is left to whoever started it.
TEST(Reaper, ReapsAdoptedOrphansButNothingItDoesNotOwn) {
  adopt_orphans();
  TempDir tmp;
  SpawnSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 0.3 & echo $! > '" + tmp.sub("pid") + "'"};
  Result<SpawnedChild> parent = spawn_process(spec);
  ASSERT_TRUE(parent.ok()) << parent.error();
  ASSERT_TRUE(parent->process->wait_for(milliseconds(5000)).has_value());
  const pid_t orphan = pid_in(tmp.sub("pid"));
  ASSERT_GT(orphan, 0);

  SpawnSpec quick;
  quick.argv = {"/bin/sh", "-c", "exit 7"};
  Result<SpawnedChild> owned = spawn_process(quick);
  ASSERT_TRUE(owned.ok());
  const pid_t library_child = ::fork();  // stays in our group, as GLib's children do
  if (library_child == 0) ::_exit(9);

  // Every one of them is a zombie at some point within this wait.
  const auto until = Clock::now() + milliseconds(3000);
  bool orphan_reaped = false;
  while (Clock::now() < until && !orphan_reaped) {
    (void)reap_orphans_now();
    orphan_reaped = slurp("/proc/" + std::to_string(orphan) + "/stat").empty();
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(orphan_reaped) << "the adopted orphan stayed a zombie";
  const std::optional<int> status = owned->process->wait_for(milliseconds(2000));
  ASSERT_TRUE(status.has_value()) << "the sweep took the owned child's status";
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  int library_status = 0;
  ASSERT_EQ(::waitpid(library_child, &library_status, 0), library_child) << "the sweep reaped a library's child";
  EXPECT_EQ(WEXITSTATUS(library_status), 9);
}

TEST(Reaper, ReapsWhatItIsHanded) {
  SpawnSpec spec;
  spec.argv = {"/bin/sh", "-c", "sleep 0.2"};
  Result<SpawnedChild> child = spawn_process(spec);
  ASSERT_TRUE(child.ok());
  const pid_t pid = child->process->pid();
  reap_when_done(std::move(child->process));
  const auto until = Clock::now() + milliseconds(3000);
  while (Clock::now() < until && !slurp("/proc/" + std::to_string(pid) + "/stat").empty()) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(slurp("/proc/" + std::to_string(pid) + "/stat").empty()) << "left a zombie";
}

}  // namespace
}  // namespace velmora
