#include "proc/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "proc/agent_env.h"
#include "proc/process_tree.h"
#include "util/fs.h"
#include "util/unique_fd.h"
#include "util/utf8.h"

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

// The inherited environment with the four no-prompt variables set, replacing
// any value the app itself carries.
std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> env = options.inherited_path ? inherited_environment() : current_environment();
  for (const auto& [name, value] : kChildEnv) set_env_entry(env, name, value);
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
  bool open() const { return fd.valid(); }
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

void set_nonblocking(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

RunResult run_to_end(SpawnSpec spec, std::string_view input, std::chrono::milliseconds limit) {
  RunResult o;
  UniqueFd feed, child_feed;
  if (!input.empty()) {
    int err = 0;
    if (!open_pair(PairKind::kSocket, feed, child_feed, err)) {
      o.end = RunResult::End::kStartFailed;
      o.error = errno_text(err);
      return o;
    }
    spec.in = Stdio::of(child_feed.get());
  }
  Result<SpawnedChild> spawned = spawn_process(spec);
  child_feed.reset();
  if (!spawned) {
    o.end = RunResult::End::kStartFailed;
    o.error = spawned.error();
    return o;
  }
  const std::shared_ptr<ChildProcess> child = spawned->process;
  Stream out{std::move(spawned->out), {}}, err{std::move(spawned->err), {}};
  set_nonblocking(out.fd.get());
  set_nonblocking(err.fd.get());
  set_nonblocking(feed.get());
  std::size_t fed = 0;

  const auto deadline = SteadyClock::now() + std::min(limit, std::chrono::milliseconds(kLongestLimitSecs * 1000));
  bool exited = false;
  for (;;) {
    if (!exited) {
      if (const std::optional<int> s = child->try_wait()) {
        exited = true;
        o.wstatus = *s;
        feed.reset();
      }
    }
    if (exited && !out.open() && !err.open()) break;

    const auto now = SteadyClock::now();
    if (now > deadline) {
      if (!exited) {
        (void)child->signal_group(SIGKILL);
        // And whatever it started that left its group (a daemon's setsid):
        // they carry its tree mark.
        end_process_tree(child, SIGKILL, std::chrono::milliseconds(0));
        (void)child->wait();
        o.end = RunResult::End::kTimedOut;
        o.out.clear();
        o.err.clear();
        return o;
      }
      // The child is done but something it started still holds a pipe open:
      // its own status decides, with what it wrote until now. The group id
      // stays reserved while any member lives, so this reaches no stranger.
      ::killpg(child->pid(), SIGKILL);
      end_process_tree(child, 0, std::chrono::milliseconds(0));
      break;
    }

    const auto wait_ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
    const int timeout = static_cast<int>(std::clamp<int64_t>(wait_ms, 0, 1000));
    pollfd fds[4];
    nfds_t n = 0;
    const nfds_t child_at = exited ? 4 : n;
    if (!exited) fds[n++] = pollfd{child->pidfd(), POLLIN, 0};
    const nfds_t feed_at = feed.valid() ? n : 4;
    if (feed.valid()) fds[n++] = pollfd{feed.get(), POLLOUT, 0};
    Stream* streams[2];
    const nfds_t streams_at = n;
    for (Stream* s : {&out, &err}) {
      if (!s->open()) continue;
      streams[n - streams_at] = s;
      fds[n++] = pollfd{s->fd.get(), POLLIN, 0};
    }
    const int ready = ::poll(fds, n, timeout);
    if (ready <= 0) continue;  // time passed or a signal interrupted: look again
    if (child_at < n && fds[child_at].revents != 0 && !child->try_wait()) {
      // Readable yet not reapable: someone else took its status.
      o.end = RunResult::End::kWaitFailed;
      o.error = errno_text(ECHILD);
      return o;
    }
    if (feed_at < n && fds[feed_at].revents != 0) {
      const ssize_t sent = ::send(feed.get(), input.data() + fed, input.size() - fed, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent > 0) fed += static_cast<std::size_t>(sent);
      // A child that stops reading has had its say; its exit tells the rest.
      if (fed == input.size() || (sent < 0 && errno != EAGAIN && errno != EINTR)) feed.reset();
    }
    for (nfds_t i = streams_at; i < n; ++i) {
      if (fds[i].revents != 0) streams[i - streams_at]->read_some();
    }
  }
  o.out = std::move(out.bytes);
  o.err = std::move(err.bytes);
  return o;
}

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs) {
  return run_command(program, args, cwd, limit_secs, RunOptions{});
}

Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& cwd, uint64_t limit_secs, const RunOptions& options) {
  SpawnSpec spec;
  spec.argv.reserve(args.size() + 1);
  spec.argv.push_back(program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.env = child_environment(options);
  // An empty folder names none (the spawn would take the app's own).
  if (cwd.empty()) return Result<std::string>::Err(fill(kStartFailed, {{"program", program}, {"error", errno_text(ENOENT)}}));
  spec.cwd = cwd;
  spec.out = Stdio::pipe();
  spec.err = Stdio::pipe();
  spec.group = options.own_session ? ProcessGroup::kOwnSession : ProcessGroup::kOwnGroup;
  const uint64_t secs = std::min(limit_secs, kLongestLimitSecs);
  RunResult o = run_to_end(std::move(spec), {}, std::chrono::milliseconds(secs * 1000));
  switch (o.end) {
    case RunResult::End::kStartFailed:
      return Result<std::string>::Err(fill(kStartFailed, {{"program", program}, {"error", o.error}}));
    case RunResult::End::kWaitFailed:
      return Result<std::string>::Err(o.error);
    case RunResult::End::kTimedOut:
      return Result<std::string>::Err(fill(kTimedOut, {{"program", program}, {"limit", std::to_string(limit_secs)}}),
                                      ErrorKind::kTimedOut);
    case RunResult::End::kExited:
      break;
  }
  if (WIFEXITED(o.wstatus) && WEXITSTATUS(o.wstatus) == 0) return Result<std::string>::Ok(utf8_lossy(o.out));

  const std::string err_text = utf8_lossy(o.err);
  const std::string_view said = utf8_prefix(trim_unicode(err_text), kStderrChars);
  if (!said.empty()) return Result<std::string>::Err(std::string(said));
  return Result<std::string>::Err(fill(kFailed, {{"program", program}, {"status", status_text(o.wstatus)}}));
}

Result<std::string> run_git(const std::string& cwd, const std::vector<std::string>& args) {
  std::vector<std::string> full = {"-c", "core.quotepath=off", "-c", "color.ui=never"};
  full.insert(full.end(), args.begin(), args.end());
  return run_command("git", full, cwd, 15);
}

}  // namespace velmora
