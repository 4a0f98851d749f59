// The one spawn primitive: what a child gets (its three streams and nothing
// else of the app's, default signals, its own group or session, the tree
// mark) and run_to_end's input bytes.
#include "proc/spawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "proc/process_tree.h"
#include "proc/run.h"

namespace velmora {
namespace {

using std::chrono::milliseconds;

// Runs a shell script through the primitive; its standard output.
std::string script_output(const std::string& script, ProcessGroup group = ProcessGroup::kOwnGroup) {
  SpawnSpec spec;
  spec.argv = {"/bin/sh", "-c", script};
  spec.out = Stdio::pipe();
  spec.group = group;
  const RunResult r = run_to_end(spec, {}, milliseconds(10000));
  EXPECT_EQ(r.end, RunResult::End::kExited) << r.error;
  EXPECT_TRUE(WIFEXITED(r.wstatus) && WEXITSTATUS(r.wstatus) == 0) << r.wstatus;
  return r.out;
}

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// The app's descriptors stay behind even when they lack close-on-exec: a
// listening socket as Asio opens it, a plain pipe. The child sees 0-2 only.
TEST(SpawnProcess, TheChildHoldsItsThreeStreamsAndNothingElse) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);  // no SOCK_CLOEXEC on purpose
  ASSERT_GE(listener, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  int plain[2];
  ASSERT_EQ(::pipe(plain), 0);  // no O_CLOEXEC either

  EXPECT_EQ(words(script_output("ls /proc/$$/fd")), (std::vector<std::string>{"0", "1", "2"}));
  ::close(listener);
  ::close(plain[0]);
  ::close(plain[1]);
}

// A caller's blocked and ignored signals are not the child's.
TEST(SpawnProcess, SignalMaskAndIgnoredSignalsAreReset) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign {}, old_pipe {}, old_usr1 {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old_pipe);
  ::sigaction(SIGUSR1, &ign, &old_usr1);

  const std::string status = script_output("exec grep -E '^Sig(Blk|Ign):' /proc/self/status");

  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  const std::vector<std::string> w = words(status);
  ASSERT_EQ(w.size(), 4u) << status;
  EXPECT_EQ(std::stoull(w[1], nullptr, 16), 0u) << "blocked: " << w[1];
  // Signals 1-31 only: glibc keeps its own two real-time signals (32, 33)
  // ignored in every posix_spawn child.
  EXPECT_EQ(std::stoull(w[3], nullptr, 16) & 0x7fffffffull, 0u) << "ignored: " << w[3];
}

// "pid pgid sid" of the shell the primitive started, from /proc.
std::vector<std::string> ids_of_child(ProcessGroup group) {
  const std::vector<std::string> w =
      words(script_output("echo $$; cut -d')' -f2 /proc/$$/stat | cut -d' ' -f4,5", group));
  EXPECT_EQ(w.size(), 3u);
  return w;
}

TEST(SpawnProcess, AGroupOrASessionOfItsOwn) {
  const std::string own_sid = std::to_string(::getsid(0));
  const std::vector<std::string> grouped = ids_of_child(ProcessGroup::kOwnGroup);
  ASSERT_EQ(grouped.size(), 3u);
  EXPECT_EQ(grouped[1], grouped[0]) << "leads its own group";
  EXPECT_EQ(grouped[2], own_sid) << "stays in the app's session";
  const std::vector<std::string> alone = ids_of_child(ProcessGroup::kOwnSession);
  ASSERT_EQ(alone.size(), 3u);
  EXPECT_EQ(alone[1], alone[0]);
  EXPECT_EQ(alone[2], alone[0]) << "leads its own session";
}

// The mark is this run's, fresh for each child, replaces one inherited, and
// reaches grandchildren.
TEST(SpawnProcess, EveryChildCarriesAFreshTreeMarkItsDescendantsInherit) {
  const std::string prefix = tree_mark_prefix();
  ASSERT_EQ(prefix.size(), 13u) << prefix;
  SpawnSpec spec;
  spec.argv = {"/bin/sh", "-c", "echo $VELMORA_TREE; sh -c 'echo $VELMORA_TREE'"};
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "VELMORA_TREE=someone-else"};
  spec.out = Stdio::pipe();
  const RunResult first = run_to_end(spec, {}, milliseconds(10000));
  const RunResult second = run_to_end(spec, {}, milliseconds(10000));
  const std::vector<std::string> a = words(first.out), b = words(second.out);
  ASSERT_EQ(a.size(), 2u) << first.out;
  ASSERT_EQ(b.size(), 2u) << second.out;
  EXPECT_EQ(a[0].rfind(prefix, 0), 0u) << a[0];
  EXPECT_EQ(a[1], a[0]) << "the grandchild inherits it";
  EXPECT_NE(b[0], a[0]) << "each child gets its own";
}

TEST(SpawnProcess, StartFailuresCarryTheSystemsText) {
  struct Row {
    const char* label;
    std::vector<std::string> argv;
    std::string cwd;
    std::string error;
  } rows[] = {
      {"no program", {}, "", strerror(EINVAL)},
      {"missing program by name", {"velmora-no-such-program"}, "", strerror(ENOENT)},
      {"missing program by path", {"/nonexistent/velmora"}, "", strerror(ENOENT)},
      {"missing folder", {"/bin/true"}, "/nonexistent/velmora-dir", strerror(ENOENT)},
  };
  for (const Row& row : rows) {
    SpawnSpec spec;
    spec.argv = row.argv;
    spec.cwd = row.cwd;
    const Result<SpawnedChild> r = spawn_process(spec);
    ASSERT_FALSE(r.ok()) << row.label;
    EXPECT_EQ(r.error(), row.error) << row.label;
  }
}

// Input bytes arrive whole; a child that never reads them, or goes away
// while they are written, costs neither a SIGPIPE nor a hang.
TEST(RunToEnd, FeedsInputAndSurvivesAChildThatStopsReading) {
  SpawnSpec cat;
  cat.argv = {"cat"};
  cat.out = Stdio::pipe();
  const std::string big(3 * 1024 * 1024, 'x');
  const RunResult echoed = run_to_end(cat, big, milliseconds(20000));
  EXPECT_EQ(echoed.end, RunResult::End::kExited);
  EXPECT_EQ(echoed.out.size(), big.size());
  EXPECT_TRUE(echoed.out == big);

  SpawnSpec deaf;
  deaf.argv = {"/bin/sh", "-c", "head -c 10 >/dev/null; exit 4"};
  const auto began = std::chrono::steady_clock::now();
  const RunResult stopped = run_to_end(deaf, big, milliseconds(20000));
  EXPECT_EQ(stopped.end, RunResult::End::kExited);
  EXPECT_TRUE(WIFEXITED(stopped.wstatus) && WEXITSTATUS(stopped.wstatus) == 4) << stopped.wstatus;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST(RunToEnd, TheLimitKillsAndReaps) {
  SpawnSpec spec;
  spec.argv = {"/bin/sh", "-c", "echo early; exec sleep 30"};
  spec.out = Stdio::pipe();
  const auto began = std::chrono::steady_clock::now();
  const RunResult r = run_to_end(spec, {}, milliseconds(300));
  EXPECT_EQ(r.end, RunResult::End::kTimedOut);
  EXPECT_TRUE(r.out.empty()) << "what a killed child wrote is dropped";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
}

}  // namespace
}  // namespace velmora
