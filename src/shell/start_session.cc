#include "shell/start_session.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "proc/agent_cli.h"
#include "proc/process_tree.h"
#include "proc/reaper.h"
#include "proc/spawn.h"
#include "shell/hook_commands.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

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
  if (err.valid()) err.reset(lift_above_stdio(err.release()));
  SpawnSpec spec;
  spec.argv = terminal_argv(terminal, login_shell(), dir);
  spec.cwd = dir;
  spec.err = err.valid() ? Stdio::of(err.get()) : Stdio::null();
  // Its own session, let go at once: the window and the session in it are
  // the user's and stay when the app quits, holding nothing of the app's.
  spec.group = ProcessGroup::kOwnSession;
  Result<SpawnedChild> started = spawn_process(spec);
  if (!started) return Status::Err(kTerminalFailedPrefix + started.error());
  const std::shared_ptr<ChildProcess> child = std::move(started->process);
  release_tree(*child);

  // The pidfd tells at once when it gives up; no polling.
  const std::optional<int> wstatus = child->wait_for(std::chrono::milliseconds(kWatchMs));
  if (!wstatus) {
    // Still running (a terminal that is its own window): reaped whenever it ends.
    reap_when_done(child);
    return Status::Ok();
  }
  if (WIFEXITED(*wstatus) && WEXITSTATUS(*wstatus) == 0) return Status::Ok();
  std::string output;
  if (err.valid() && ::lseek(err.get(), 0, SEEK_SET) == 0) output = read_fd(err.get(), 64 * 1024).value_or("");
  return Status::Err(kTerminalFailedPrefix + first_chars(trimmed(utf8_lossy(output)), kErrorChars));
}

}  // namespace velmora
