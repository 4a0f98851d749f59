#include "session/console_typing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "core/core.h"
#include "util/fs.h"
#include "util/utf8.h"

extern char** environ;

namespace velmora {
namespace {

constexpr std::string_view kEscKey = "esc";

// Runs the child with the text on standard input (a socket, so a child that
// exits early costs an EPIPE, never a SIGPIPE) and its standard error captured.
Status run_typing_child(const std::string& exe, const std::vector<std::string>& args, std::string_view text) {
  int in_pair[2];
  int err_pipe[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0) return Status::Err(errno_text(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in_pair[0]);
    ::close(in_pair[1]);
    return Status::Err(errno_text(err));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pair[1], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  std::vector<std::string> argv_s{exe};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in_pair[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(in_pair[0]);
    ::close(err_pipe[0]);
    return Status::Err(errno_text(rc));
  }
  std::size_t off = 0;
  while (off < text.size()) {
    const ssize_t n = ::send(in_pair[0], text.data() + off, text.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child stopped reading; its exit tells the rest
    off += static_cast<std::size_t>(n);
  }
  ::close(in_pair[0]);
  std::string err;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(err_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    err.append(buf, static_cast<std::size_t>(n));
  }
  ::close(err_pipe[0]);
  int status = 0;
  pid_t w;
  do {
    w = ::waitpid(pid, &status, 0);
  } while (w < 0 && errno == EINTR);
  if (w < 0) return Status::Err(errno_text(errno));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return Status::Ok();
  const std::string text_err = utf8_lossy(err);
  const std::string_view msg = trim_unicode(text_err);
  return Status::Err(msg.empty() ? std::string(kConsoleFailed) : std::string(msg));
}

}  // namespace

Status type_into_console_with(Core& core, const std::string& exe, std::string_view session_id,
                              std::string_view text, const std::optional<std::string>& key) {
  uint32_t pid = 0;
  {
    std::lock_guard<std::mutex> lock(core.sessions_mu);
    const Adventurer* found = nullptr;
    for (const Adventurer& a : core.sessions.list) {
      if (a.id == session_id) {
        found = &a;
        break;
      }
    }
    if (found == nullptr) return Status::Err(kConsoleNoSession);
    if (!found->can_type) return Status::Err(kConsoleCannotType);
    if (!found->pid) return Status::Err(kConsoleNoProcess);
    pid = *found->pid;
  }
  if (key) {
    if (*key != kEscKey) return Status::Err(kConsoleUnknownKey);
  } else if (is_blank(utf8_lossy(text))) {
    return Status::Err(kConsoleBlank);
  }
  std::vector<std::string> args{"--type-console", std::to_string(pid)};
  if (key) {
    args.push_back("--key");
    args.push_back(*key);
  }
  return run_typing_child(exe, args, text);
}

}  // namespace velmora

namespace velmora {

Status type_into_console(Core& core, std::string_view session_id, std::string_view text,
                         const std::optional<std::string>& key) {
  // The running file as the system reports it; the typing mode needs no
  // lasting path, so a temporary location is fine here.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Status::Err(errno_text(errno));
  return type_into_console_with(core, std::string(buf, static_cast<std::size_t>(n)), session_id, text, key);
}

}  // namespace velmora
