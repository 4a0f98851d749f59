#include "shell/start_session.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "proc/agent_cli.h"
#include "shell/hook_commands.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

extern char** environ;

namespace velmora {
namespace {

constexpr int kWatchMs = 1500;
constexpr std::size_t kErrorChars = 160;

std::string base_name(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The user's login shell; a relative or empty SHELL would depend on the
// app's own working folder.
std::string login_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && shell[0] == '/' && is_cli_candidate(shell)) return shell;
  return "/bin/sh";
}

std::string trimmed(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The first `n` characters of UTF-8 text.
std::string first_chars(const std::string& s, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return s.substr(0, i);
}

}  // namespace

const std::vector<std::string>& terminal_emulators() {
  static const std::vector<std::string> names = {"x-terminal-emulator", "gnome-terminal", "konsole",
                                                 "xfce4-terminal", "xterm"};
  return names;
}

std::vector<std::string> terminal_argv(const std::string& terminal, const std::string& shell,
                                       const std::string& dir) {
  const std::string name = base_name(terminal);
  std::vector<std::string> argv = {terminal};
  // These hand the window to a running server whose own folder would win.
  if (name == "gnome-terminal") {
    argv.insert(argv.end(), {"--working-directory=" + dir, "--"});
  } else if (name == "konsole") {
    argv.insert(argv.end(), {"--workdir", dir, "-e"});
  } else if (name == "xfce4-terminal") {
    argv.insert(argv.end(), {"--working-directory=" + dir, "-x"});
  } else {
    argv.push_back("-e");
  }
  argv.insert(argv.end(), {shell, "-lc", "exec claude"});
  return argv;
}

Status start_session(const std::string& dir) {
  if (!is_dir(dir)) return Status::Err(kNoFolderMessage);
  std::string terminal;
  for (const std::string& name : terminal_emulators()) {
    if (auto found = find_on_path(name)) {
      terminal = *found;
      break;
    }
  }
  if (terminal.empty()) return Status::Err(kNoTerminalMessage);

  // Its error output goes to an unnamed file rather than a pipe: a terminal
  // that outlives the short watch must never die of a closed pipe.
  UniqueFd err(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  const std::vector<std::string> args = terminal_argv(terminal, login_shell(), dir);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (err.get() >= 0) {
    posix_spawn_file_actions_adddup2(&fa, err.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: the window stays when the app quits.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, terminal.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Status::Err(kTerminalFailedPrefix + errno_text(rc));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWatchMs);
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      // Still running (a terminal that is its own window): reap it whenever it ends.
      std::thread([pid] {
        pthread_setname_np(pthread_self(), "velmora-term-reap");
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      }).detach();
      return Status::Ok();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return Status::Ok();
  std::string output;
  if (err.get() >= 0 && ::lseek(err.get(), 0, SEEK_SET) == 0) output = read_fd(err.get(), 64 * 1024).value_or("");
  return Status::Err(kTerminalFailedPrefix + first_chars(trimmed(utf8_lossy(output)), kErrorChars));
}

}  // namespace velmora
