#include "proc/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "proc/child.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

extern char** environ;

namespace velmora {
namespace {

constexpr std::string_view kStartFailed = "{program} 을(를) 실행하지 못했어요({error})";
constexpr std::string_view kTimedOut = "{program} 이(가) {limit}초 안에 끝나지 않았어요";
constexpr std::string_view kFailed = "{program} 실패({status})";

// Every child must run without prompts and without colour codes in its output.
constexpr std::pair<std::string_view, std::string_view> kChildEnv[] = {
    {"GH_PROMPT_DISABLED", "1"},
    {"GH_NO_UPDATE_NOTIFIER", "1"},
    {"NO_COLOR", "1"},
    {"GIT_TERMINAL_PROMPT", "0"},
};

constexpr std::chrono::milliseconds kStatusPoll{15};
// Far enough to mean "never" without overflowing the clock's arithmetic.
constexpr uint64_t kLongestLimitSecs = 100ull * 365 * 24 * 3600;
constexpr std::size_t kStderrChars = 300;
constexpr std::size_t kReadChunk = 65536;

using SteadyClock = std::chrono::steady_clock;

// Fills "{name}" placeholders in one pass, so a program name that happens to
// contain braces is never expanded a second time.
std::string fill(std::string_view tmpl,
                 std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  std::string out;
  std::size_t i = 0;
  while (i < tmpl.size()) {
    bool replaced = false;
    if (tmpl[i] == '{') {
      for (const auto& [key, value] : values) {
        if (tmpl.substr(i + 1, key.size()) == key && tmpl.substr(i + 1 + key.size(), 1) == "}") {
          out += value;
          i += key.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += tmpl[i++];
  }
  return out;
}

// Moves a descriptor above 0-2: when the app runs with its standard streams
// closed, a fresh pipe can land there and the child's own redirections would
// overwrite it before it is copied.
int lift_above_stdio(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int err = errno;
  ::close(fd);
  errno = err;
  return moved;
}

// Opens a close-on-exec pipe whose ends are both above the standard streams.
bool open_pipe(UniqueFd& read_end, UniqueFd& write_end, int& err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    err = errno;
    return false;
  }
  read_end.reset(lift_above_stdio(fds[0]));
  if (read_end.get() < 0) err = errno;
  write_end.reset(lift_above_stdio(fds[1]));
  if (write_end.get() < 0) err = errno;
  return read_end.get() >= 0 && write_end.get() >= 0;
}

// The inherited environment with the four no-prompt variables set, replacing
// any value the app itself carries.
std::vector<std::string> child_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const bool overridden = std::any_of(std::begin(kChildEnv), std::end(kChildEnv), [&](const auto& kv) {
      return entry.size() > kv.first.size() && entry.substr(0, kv.first.size()) == kv.first &&
             entry[kv.first.size()] == '=';
    });
    if (!overridden) env.emplace_back(entry);
  }
  for (const auto& [name, value] : kChildEnv) {
    env.push_back(std::string(name) + "=" + std::string(value));
  }
  return env;
}

// The platform's wording of a wait status: "exit status: 1", "signal: 9 (SIGKILL)".
std::string status_text(int wstatus) {
  if (WIFEXITED(wstatus)) return "exit status: " + std::to_string(WEXITSTATUS(wstatus));
  if (WIFSIGNALED(wstatus)) {
    const int sig = WTERMSIG(wstatus);
    std::string text = "signal: " + std::to_string(sig);
    if (const char* abbrev = ::sigabbrev_np(sig)) text += std::string(" (SIG") + abbrev + ")";
    return text;
  }
  return "wait status: " + std::to_string(wstatus);
}

// One output pipe of the child and the bytes read from it so far.
struct Stream {
  UniqueFd fd;
  std::string bytes;
  bool open() const { return fd.get() >= 0; }
  // Reads one chunk; end of file and read errors both close the stream (what
  // was read before an error is kept).
  void read_some() {
    char buf[kReadChunk];
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      fd.reset();
    }
  }
};

// Kills the child and everything it started in its group; failures (already
// gone) do not matter.
void kill_group(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::killpg(pid, SIGKILL);
}

void reap(pid_t pid) {
  int ignored;
  while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs) {
  return run_command(program, args, cwd, limit_secs, RunOptions{});
}

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs, const RunOptions& options) {
  const auto start_failed = [&](int err) {
    return Result<std::string>::Err(fill(kStartFailed, {{"program", program}, {"error", errno_text(err)}}));
  };

  Stream out, err;
  UniqueFd out_w, err_w;
  int pipe_err = 0;
  if (!open_pipe(out.fd, out_w, pipe_err) || !open_pipe(err.fd, err_w, pipe_err)) {
    return start_failed(pipe_err);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  // Its own process group lets a time-out take down whatever the child
  // started too; a session of its own makes it a group leader as well (and a
  // session leader may not change its group, so the two flags never mix).
  // The mask and SIGPIPE are reset because the calling thread's choices
  // (blocked signals, an ignored SIGPIPE) are no business of the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  const short group_flag = options.own_session ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, group_flag | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty, defaults;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = child_environment();
  std::vector<char*> argv = exec_pointers(argv_texts);
  std::vector<char*> envp = exec_pointers(env_texts);

  pid_t pid = -1;
  const int spawn_err = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_w.reset();
  err_w.reset();
  if (spawn_err != 0) return start_failed(spawn_err);

  for (Stream* s : {&out, &err}) ::fcntl(s->fd.get(), F_SETFL, ::fcntl(s->fd.get(), F_GETFL) | O_NONBLOCK);

  const auto began = SteadyClock::now();
  const auto deadline = began + std::chrono::seconds(std::min(limit_secs, kLongestLimitSecs));
  bool exited = false;
  int wstatus = 0;
  auto next_status_check = began;

  for (;;) {
    auto now = SteadyClock::now();
    if (!exited && now >= next_status_check) {
      const pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
      if (r == pid) {
        exited = true;
      } else if (r < 0) {
        if (errno == EINTR) continue;
        return Result<std::string>::Err(errno_text(errno));
      }
      next_status_check = now + kStatusPoll;
    }
    if (exited && !out.open() && !err.open()) break;

    now = SteadyClock::now();
    if (now > deadline) {
      if (!exited) {
        kill_group(pid);
        reap(pid);
        return Result<std::string>::Err(
            fill(kTimedOut, {{"program", program}, {"limit", std::to_string(limit_secs)}}), ErrorKind::kTimedOut);
      }
      // The child is done but something it started still holds a pipe open:
      // its own status decides, with what it wrote until now. The group id
      // stays reserved while any member lives, so this reaches no stranger.
      ::killpg(pid, SIGKILL);
      break;
    }

    const auto wake = exited ? deadline : std::min(next_status_check, deadline);
    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    const int timeout = static_cast<int>(std::clamp<int64_t>(wait_ms, 0, 1000));

    pollfd fds[2];
    Stream* streams[2];
    nfds_t n = 0;
    for (Stream* s : {&out, &err}) {
      if (!s->open()) continue;
      fds[n] = pollfd{s->fd.get(), POLLIN, 0};
      streams[n++] = s;
    }
    const int ready = ::poll(n > 0 ? fds : nullptr, n, timeout);
    if (ready <= 0) continue;  // time passed or a signal interrupted: look again
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      streams[i]->read_some();
      // End of file usually means the child is exiting: ask at once rather
      // than a full poll period later.
      if (!streams[i]->open()) next_status_check = SteadyClock::now();
    }
  }

  if (WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) return Result<std::string>::Ok(utf8_lossy(out.bytes));

  const std::string err_text = utf8_lossy(err.bytes);
  const std::string_view said = utf8_prefix(trim_unicode(err_text), kStderrChars);
  if (!said.empty()) return Result<std::string>::Err(std::string(said));
  return Result<std::string>::Err(fill(kFailed, {{"program", program}, {"status", status_text(wstatus)}}));
}

Result<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-c", "core.quotepath=off", "-c", "color.ui=never"};
  full.insert(full.end(), args.begin(), args.end());
  return run_command("git", full, cwd, 15);
}

}  // namespace velmora
