// The app started the way a user starts it from a terminal: an interactive
// bash with job control on a pseudo-terminal runs `velmora` as its foreground
// job. The login shell that the start asks for PATH must neither stop as a
// background job of that terminal nor hold up the link.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/app_harness.h"
#include "support/proc_stat.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The session id of a process, or -1 when it is gone.
pid_t session_of(pid_t pid) {
  const std::string text = test::read_proc_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = -1;
  rest >> state >> ppid >> pgrp >> session;
  return static_cast<pid_t>(session);
}

std::vector<pid_t> session_members(pid_t sid) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0') continue;
    if (session_of(static_cast<pid_t>(pid)) == sid) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

// An interactive bash on the slave side of a pseudo-terminal, which is its
// controlling terminal, so bash runs every command as a job of its own.
class Terminal {
 public:
  Terminal(const EnvMap& env, const std::string& cwd) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    char slave[128];
    if (::ptsname_r(master_, slave, sizeof slave) != 0) return;

    std::vector<std::string> env_texts;
    for (const auto& [k, v] : env) env_texts.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string bash = "/bin/bash", norc = "--norc", noprofile = "--noprofile", interactive = "-i";
    char* argv[] = {bash.data(), norc.data(), noprofile.data(), interactive.data(), nullptr};

    // A new session first, so that opening the slave makes it the session's
    // controlling terminal.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, slave, O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    if (::posix_spawn(&shell_, argv[0], &fa, &attr, argv, envp.data()) != 0) shell_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }

  ~Terminal() {
    if (shell_ > 0) {
      for (pid_t p : session_members(shell_)) ::kill(p, SIGKILL);
      ::waitpid(shell_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool ok() const { return shell_ > 0; }
  pid_t shell() const { return shell_; }
  const std::string& seen() const { return seen_; }

  void type(const std::string& text) { ASSERT_EQ(::write(master_, text.data(), text.size()), ssize_t(text.size())); }

  // Reads the terminal until `needle` shows up after `from`; false at the limit.
  bool wait_for(const std::string& needle, milliseconds limit, std::size_t from = 0) {
    const auto deadline = Clock::now() + limit;
    while (seen_.find(needle, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) return false;
      seen_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int master_ = -1;
  pid_t shell_ = -1;
  std::string seen_;
};

void write_script(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

TEST(TerminalStart, LoginShellNeverStallsTheStartFromATerminal) {
  struct Case {
    const char* label;
    bool bash;  // the real bash with a profile, else a shell that reads its terminal
  };
  for (const Case c : {Case{"bash with a profile", true}, Case{"a shell that reads its terminal", false}}) {
    SCOPED_TRACE(c.label);
    AppHarness h;
    // The login shell's PATH has a folder of its own; a `codex` there is what
    // the app then finds, which shows the repaired PATH reached the app.
    const std::string tools = h.root() + "/shell-tools";
    std::filesystem::create_directories(tools);
    write_script(tools + "/codex", "#!/bin/sh\nexit 0\n");
    std::string shell;
    if (c.bash) {
      shell = "/bin/bash";
      std::ofstream(h.home() + "/.bash_profile") << "PATH=\"" << tools << ":$PATH\"\n";
    } else {
      shell = h.root() + "/reading-shell";
      write_script(shell, "#!/bin/sh\n# Asks the terminal, as a profile's prompt would.\nread answer </dev/tty\n"
                          "PATH=\"" + tools + ":$PATH\"\neval \"$2\"\n");
    }
    EnvMap env = h.env();
    env["SHELL"] = shell;
    env["TERM"] = "dumb";
    env["PS1"] = "$ ";
    Terminal term(env, h.work_dir());
    ASSERT_TRUE(term.ok());
    ASSERT_TRUE(term.wait_for("$ ", milliseconds(10000))) << term.seen();

    const std::size_t typed_at = term.seen().size();
    const auto typed = Clock::now();
    term.type("'" + velmora_binary() + "'\n");
    ASSERT_TRUE(term.wait_for("/__open?t=", milliseconds(5000), typed_at)) << term.seen();
    // A stopped login shell holds the start for its whole 4 s limit and is
    // then killed; well under that means it ran and ended on its own (the
    // start's own figures are start_bench's, on a quiet release build).
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - typed).count();
    EXPECT_LT(took, 3000) << "from the command to the link";

    IpcClient ipc(h.socket_path(), 5000);
    ASSERT_TRUE(ipc.connected());
    const Json status = ipc.call("codex_status");
    EXPECT_EQ(status["result"]["found"], true) << status.dump();

    // Ctrl-C ends the app; the shell is all that is left of the session.
    term.type("\x03");
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (session_members(term.shell()).size() > 1 && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_EQ(session_members(term.shell()).size(), 1u) << term.seen();
  }
}

}  // namespace
}  // namespace velmora
