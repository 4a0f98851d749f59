#include "proc/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <variant>

#include "proc/agent_env.h"
#include "proc/search_path.h"
#include "util/fs.h"
#include "util/random.h"

extern char** environ;

namespace velmora {
namespace {

UniqueFd pidfd_of(pid_t pid) { return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))); }

std::vector<char*> exec_pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::string next_tree_tag() {
  static std::atomic<uint64_t> counter{0};
  return tree_mark_prefix() + std::to_string(counter.fetch_add(1) + 1);
}

// The file a bare program name starts, looked up as posix_spawnp does (an
// empty entry is the current folder; without any PATH, /bin:/usr/bin) but on
// search_path(), the repaired PATH, which the process's own environment
// never receives. An errno value when no entry holds it.
std::variant<std::string, int> resolve_program(const std::string& name) {
  const std::string path = search_path().value_or("/bin:/usr/bin");
  int err = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    const std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string::npos) return err;
    start = colon + 1;
  }
}

// Kills and reaps a child we cannot watch.
void abandon(pid_t pid) {
  ::kill(pid, SIGKILL);
  int ignored;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

bool open_pair(PairKind kind, UniqueFd& first, UniqueFd& second, int& err) {
  int fds[2];
  const int r = kind == PairKind::kPipe ? ::pipe2(fds, O_CLOEXEC) : ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  if (r != 0) {
    err = errno;
    return false;
  }
  first.reset(lift_above_stdio(fds[0]));
  if (!first.valid()) err = errno;
  second.reset(lift_above_stdio(fds[1]));
  if (!second.valid()) err = errno;
  return first.valid() && second.valid();
}

int lift_above_stdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

const std::string& tree_mark_prefix() {
  // Random per run, so a mark left by an earlier run (or another app) never
  // passes for one of ours.
  static const std::string prefix = to_hex(random_bytes(6)) + ".";
  return prefix;
}

std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env = inherited_environment();
  if (const std::optional<std::string> repaired = repaired_search_path()) set_env_entry(env, "PATH", *repaired);
  return env;
}

Result<SpawnedChild> spawn_process(const SpawnSpec& spec) {
  using R = Result<SpawnedChild>;
  if (spec.argv.empty() || spec.argv[0].empty()) return R::Err(errno_text(EINVAL));
  SpawnedChild out;
  UniqueFd child_in, child_out, child_err;
  int err = 0;
  const bool on_terminal = !spec.terminal.empty();
  if (!on_terminal) {
    if (spec.in.kind == Stdio::Kind::kPipe && !open_pair(PairKind::kPipe, child_in, out.in, err)) return R::Err(errno_text(err));
    if (spec.out.kind == Stdio::Kind::kPipe && !open_pair(PairKind::kPipe, out.out, child_out, err)) return R::Err(errno_text(err));
    if (spec.err.kind == Stdio::Kind::kPipe && !open_pair(PairKind::kPipe, out.err, child_err, err)) return R::Err(errno_text(err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies the stream's source onto `target`. A caller's descriptor that
  // already is `target` gets its close-on-exec flag cleared by the copy.
  const auto wire = [&](const Stdio& how, const UniqueFd& piped, int target, int flags) {
    switch (how.kind) {
      case Stdio::Kind::kPipe:
        posix_spawn_file_actions_adddup2(&actions, piped.get(), target);
        break;
      case Stdio::Kind::kFd:
        posix_spawn_file_actions_adddup2(&actions, how.fd, target);
        break;
      case Stdio::Kind::kNull:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", flags, 0);
        break;
    }
  };
  if (on_terminal) {
    // The session comes first in the child, so opening the terminal without
    // O_NOCTTY makes it the controlling terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, spec.terminal.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDIN_FILENO, STDERR_FILENO);
  } else {
    wire(spec.in, child_in, STDIN_FILENO, O_RDONLY);
    wire(spec.out, child_out, STDOUT_FILENO, O_WRONLY);
    wire(spec.err, child_err, STDERR_FILENO, O_WRONLY);
  }
  // Only the three streams cross over: the app's listening sockets, its
  // connections and every other child's pipes stay behind, close-on-exec or
  // not (a library's descriptor opened without the flag included).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());

  // A group of its own keeps the terminal's Ctrl-C away from it and lets one
  // signal reach its group; a session of its own also leaves any
  // controlling terminal behind (a session leader may not change its group,
  // so the two never mix).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const bool own_session = on_terminal || spec.group == ProcessGroup::kOwnSession;
  const short group_flag = own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::string program = spec.argv[0];
  if (program.find('/') == std::string::npos) {
    auto found = resolve_program(program);
    if (const int* err = std::get_if<int>(&found)) {
      posix_spawn_file_actions_destroy(&actions);
      posix_spawnattr_destroy(&attr);
      return R::Err(errno_text(*err));
    }
    program = std::get<std::string>(std::move(found));
  }
  const std::string tag = next_tree_tag();
  std::vector<std::string> argv_texts = spec.argv;
  std::vector<std::string> env_texts = spec.env ? *spec.env : current_environment();
  set_env_entry(env_texts, kTreeMarkName, tag);
  std::vector<char*> argv = exec_pointers(argv_texts);
  std::vector<char*> envp = exec_pointers(env_texts);

  pid_t pid = -1;
  int spawn_err = 0;
  UniqueFd pidfd;
  {
    // Listed before the orphan reaper can look: a child that ends at once is
    // still the handle's to reap.
    OwnedChildren& owned = owned_children();
    std::lock_guard<std::mutex> lock(owned.mu);
    spawn_err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (spawn_err == 0) {
      // Not reaped until we wait, so the pid cannot be reused before the
      // pidfd (close-on-exec by nature) is opened.
      pidfd = pidfd_of(pid);
      if (pidfd.valid()) {
        owned.add(pid);
      } else {
        spawn_err = errno;
        abandon(pid);
      }
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (spawn_err != 0) return R::Err(errno_text(spawn_err));
  out.process = std::make_shared<ChildProcess>(pid, std::move(pidfd), tag, ChildProcess::Listed::kAlready);
  return R::Ok(std::move(out));
}

}  // namespace velmora
