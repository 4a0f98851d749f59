/*
 * Runs the app's terminals from launch to removal. spawn_terminal checks the request, plans the
 * program, starts it on a pseudo-terminal, registers the entry and then detaches two threads. The
 * pump moves output through a ring into the backlog and on to the UI as events; it shares only the
 * backlog and the last-output time with the entry. The watcher waits for the process, records its
 * exit and prunes old entries. The watcher and the calls on an open terminal find the entry by id
 * under the registry lock, so they must expect one that was closed meanwhile.
 */
#include "pty/terminal.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "proc/agent_env.h"
#include "proc/reaper.h"
#include "proc/spawn.h"
#include "pty/output_ring.h"
#include "util/base64.h"
#include "util/clock.h"
#include "util/fs.h"
#include "util/home_dir.h"
#include "util/placeholders.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// Pasted between single quotes in the installer script, so it must not contain a single quote
// itself.
constexpr const char* kNpmHint = "npm 을 찾지 못했어요 — Node.js(npm)를 먼저 설치해 주세요";

// An entry without "=" is its own name: find gives npos and substr then keeps the whole text.
std::string_view env_name(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Letters, digits and "-", never "-" first: the id stands alone in the
// agent's argument vector, where a leading "-" would make it a flag.
bool id_chars_ok(const std::string& id) {
  // An empty id passes this check, so plan_terminal tests for that separately.
  if (!id.empty() && id.front() == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// stat follows symbolic links, so a link to a folder counts as one.
bool is_folder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Shells that read the installer's POSIX script; any other login shell (fish,
// nushell) would fail on it, so /bin/sh runs it there.
bool posix_shell(const std::string& shell) {
  // Judged by the last path component alone: /usr/bin/zsh passes, /usr/bin/fish does not.
  const std::string name = term_folder_name(shell);
  return name == "bash" || name == "sh" || name == "dash" || name == "zsh" || name == "ksh";
}

// SIGHUP through the pidfd; ESRCH's text once the process has been reaped.
Status hang_up(ChildProcess& process) {
  if (!process.signal(SIGHUP)) return Status::Err(errno_text(process.status() ? ESRCH : errno));
  return Status::Ok();
}

// Takes the registry lock itself, so the caller must not hold it. Ended entries stay in the map
// for a while and are not counted.
std::size_t live_count(Terms& terms) {
  std::lock_guard<std::mutex> lock(terms.mu);
  return static_cast<std::size_t>(
      std::count_if(terms.entries.begin(), terms.entries.end(), [](const auto& kv) { return !kv.second.exited; }));
}

}  // namespace

std::string term_folder_name(const std::string& path) {
  std::string_view p = path;
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // "/srv/work/" has lost its last slash by now and gives "work"; "/" has shrunk to nothing and
  // gives "?"; a name without a slash is kept whole.
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? "?" : std::string(p);
}

std::string terminal_login_shell() {
  if (const char* s = std::getenv("SHELL"); s != nullptr && s[0] == '/' && is_valid_utf8(s)) return s;
  return account_shell().value_or("/bin/sh");
}

std::string install_script(const std::string& agent) {
  // Whatever is not "claude" gets the Codex package.
  const bool claude = agent == "claude";
  const std::string name = claude ? "Claude Code" : "Codex";
  const std::string package = claude ? "@anthropic-ai/claude-code" : "@openai/codex";
  std::string s;
  s += "echo '벨모라: " + name + " 공식 npm 패키지(" + package + ")를 설치해요'; ";
  // Stops before the install when npm is absent; 127 is the shell's usual code for a command not
  // found.
  s += "command -v npm >/dev/null 2>&1 || { echo '" + std::string(kNpmHint) + "'; exit 127; }; ";
  // Into ~/.local: a global npm prefix is usually root's, and the registry
  // checks each package's integrity, unlike a script piped into a shell.
  s += "npm i -g --prefix \"$HOME/.local\" " + package + " || exit $?; ";
  // bash reads ~/.profile only while ~/.bash_profile is absent, so the line
  // goes there for bash and sh; other shells get the hint alone.
  s += "case \":$PATH:\" in *\":$HOME/.local/bin:\"*) ;; *) "
       "case \"${SHELL##*/}\" in bash|sh|dash) rc=\"$HOME/.profile\" ;; zsh) rc=\"$HOME/.zshrc\" ;; *) rc= ;; esac; "
       "if [ -n \"$rc\" ]; then grep -qs '.local/bin' \"$rc\" || "
       "{ echo 'export PATH=\"$HOME/.local/bin:$PATH\"  # 벨모라가 더함(" + name + ")' >> \"$rc\"; "
       "echo \"PATH 설정을 $rc 에 더했어요\"; }; "
       "else echo \"PATH 에 $HOME/.local/bin 을 더해 주세요\"; fi ;; esac; ";
  // Reached only after a successful install, since the failures above exit the script.
  s += "echo; echo '끝났어요. 벨모라의 시작 도우미에서 " + name + " 로그인을 눌러 주세요.'";
  return s;
}

Result<TermLaunch> plan_terminal(const std::string& kind, const std::optional<std::string>& resume,
                                 const std::string& cwd, const std::string& shell, const TermTools& tools) {
  const std::string folder = term_folder_name(cwd);
  TermLaunch l;
  if (kind == "shell") {
    l.program = shell;
    l.args = {"-l"};
    const std::string name = term_folder_name(shell);
    // /bin/zsh opened in /srv/work is titled "zsh · work".
    l.title = (name == "?" ? std::string("셸") : name) + " · " + folder;
    return Result<TermLaunch>::Ok(std::move(l));
  }
  if (kind == "install-claude" || kind == "install-codex") {
    l.program = posix_shell(shell) ? shell : "/bin/sh";
    // -l makes the shell read its login files first, so an npm that is on PATH only through them
    // is found.
    l.args = {"-lc", install_script(kind == "install-claude" ? "claude" : "codex")};
    l.title = kind == "install-claude" ? "Claude Code 설치" : "Codex 설치";
    return Result<TermLaunch>::Ok(std::move(l));
  }
  if (kind == "claude" || kind == "login-claude") {
    // A finder that was not set counts as a program that was not found.
    const auto found = tools.find_claude ? tools.find_claude() : std::nullopt;
    if (!found) return Result<TermLaunch>::Err(kind == "claude" ? kTermNoClaude : kTermNoClaudeLogin);
    l.program = *found;
    // The log-in kind returns before `resume` is looked at, so an id passed with it is ignored,
    // not rejected.
    if (kind == "login-claude") {
      l.args = {"/login"};
      l.title = "Claude Code 로그인";
      return Result<TermLaunch>::Ok(std::move(l));
    }
    if (resume) {
      // From 1 to 80 characters here; the Codex branch below sets no upper length.
      if (resume->empty() || resume->size() > 80 || !id_chars_ok(*resume)) return Result<TermLaunch>::Err(kTermBadClaudeId);
      l.args = {"--resume", *resume};
    }
    l.title = "Claude · " + folder;
    return Result<TermLaunch>::Ok(std::move(l));
  }
  if (kind == "codex" || kind == "login-codex") {
    const auto found = tools.find_codex ? tools.find_codex() : std::nullopt;
    if (!found) return Result<TermLaunch>::Err(kTermNoCodex);
    l.program = *found;
    if (kind == "login-codex") {
      l.args = {"login"};
      l.title = "Codex 로그인";
      return Result<TermLaunch>::Ok(std::move(l));
    }
    if (resume) {
      if (resume->empty() || !id_chars_ok(*resume)) return Result<TermLaunch>::Err(kTermBadCodexId);
      l.args = {"resume", *resume};
    }
    l.title = "Codex · " + folder;
    return Result<TermLaunch>::Ok(std::move(l));
  }
  return Result<TermLaunch>::Err(kTermUnknownKind);
}

std::vector<std::string> terminal_environment(const std::vector<std::string>& app_env, const std::string& kind,
                                              const std::optional<std::string>& account_dir, uint32_t id) {
  const bool claude_kind = kind == "claude" || kind == "login-claude";
  std::vector<std::string> out;
  // Room for the up to four entries appended at the end.
  out.reserve(app_env.size() + 4);
  // The same cleaning every agent child gets, then the terminal's own names.
  for (std::string& e : scrub_agent_env(app_env)) {
    const auto n = env_name(e);
    // Inherited values are dropped because the terminal's own are appended below: with a name
    // present twice, a lookup would commonly return the first one.
    if (n == "TERM" || n == "COLORTERM" || n == "SORVANE_TERM") continue;
    // Dropped only when an account folder replaces it; without one, a value that passed the
    // cleaning stays in force.
    if (claude_kind && account_dir && n == "CLAUDE_CONFIG_DIR") continue;
    out.push_back(std::move(e));
  }
  if (claude_kind && account_dir) out.push_back("CLAUDE_CONFIG_DIR=" + *account_dir);
  out.push_back("TERM=xterm-256color");
  out.push_back("COLORTERM=truecolor");
  out.push_back("SORVANE_TERM=" + std::to_string(id));
  return out;
}

Result<TermInfo> spawn_terminal(Terms& terms, AppHandle& app, const TermTools& tools, const TermOpenRequest& request) {
  if (!is_folder(request.cwd)) return Result<TermInfo>::Err(kTermFolderMissing);
  if (const std::size_t live = live_count(terms); live >= kLiveTerminalLimit) {
    return Result<TermInfo>::Err(fill_placeholders(kTermTooMany, {std::to_string(live)}));
  }
  // Taken before the launch because the child's environment carries the id. An open that fails
  // later leaves a gap in the numbers.
  const uint32_t id = next_terminal_id(terms);
  VELMORA_ASSIGN_OR_RETURN(TermLaunch launch,
                           plan_terminal(request.kind, request.resume, request.cwd, terminal_login_shell(), tools));
  PtyCommand command;
  command.program = launch.program;
  command.args = launch.args;
  command.cwd = request.cwd;
  command.env = terminal_environment(current_environment(), request.kind, request.account_dir, id);
  command.size = clamp_terminal_size(request.cols, request.rows);
  PtyStart started = start_in_pty(command);
  if (!started.ok()) {
    return Result<TermInfo>::Err(
        fill_placeholders(started.failed_at == PtyStage::kOpen ? kTermOpenFailed : kTermStartFailed, {started.error}));
  }
  // Without a reader or a writer the terminal is useless: hang it up and let
  // a watcher reap it, so no zombie stays behind.
  auto give_up = [&](const std::string& why) {
    (void)started.process->signal(SIGHUP);  // best effort; the process may be gone already
    reap_when_done(started.process);
    return Result<TermInfo>::Err(why);
  };
  // The pump and the writer each get a descriptor of their own, so dropping the entry's master and
  // writer does not close the one being read. Both are made before registration, so a failure here
  // leaves no entry behind.
  Result<UniqueFd> reader = started.master->duplicate();
  if (!reader.ok()) return give_up(reader.error());
  Result<UniqueFd> writer_fd = started.master->duplicate();
  if (!writer_fd.ok()) return give_up(writer_fd.error());

  const int64_t now = now_ms();
  TermEntry e;
  e.id = id;
  e.kind = request.kind;
  e.title = launch.title;
  e.cwd = request.cwd;
  e.sid = request.resume;
  e.pid = static_cast<uint32_t>(started.process->pid());
  e.started = now;
  // Both activity times start at the open, so a terminal without traffic does not look idle since
  // time zero.
  e.last_input = now;
  e.last_output->store(now);
  e.writer = FdWriter::bounded(writer_fd->release(), kTermWriteLimitMs, kTermStalled);
  e.master = started.master;
  e.process = started.process;
  // Copied now for the pump: the move into the map below leaves the pointers in `e` empty.
  auto backlog = e.backlog;
  auto last_output = e.last_output;
  TermInfo info;
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    // Also has to come before the move, which empties the strings this view is copied from.
    info = term_info(e);
    // Registered before the watcher starts: a program that exits at once must find its entry, or
    // its end would never be recorded.
    terms.entries.emplace(id, std::move(e));
  }
  // std::ref passes the app itself, not a copy, so it has to outlive these detached threads just
  // as the registry does.
  std::thread(pump_terminal_output, std::ref(app), std::move(reader).value(), std::move(backlog), std::move(last_output), id)
      .detach();
  std::thread(watch_terminal_exit, std::ref(terms), std::ref(app), started.process, id).detach();
  emit_term_list(terms, app);
  return Result<TermInfo>::Ok(std::move(info));
}

std::optional<std::string> term_snapshot(Terms& terms, uint32_t id) {
  std::shared_ptr<TermBacklog> backlog;
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    const auto it = terms.entries.find(id);
    if (it == terms.entries.end()) return std::nullopt;
    // This share keeps the backlog alive if the terminal is closed once the lock is released.
    backlog = it->second.backlog;
  }
  // Copied under the backlog's lock and encoded after it: output waits for a
  // copy of at most a megabyte, never for its encoding.
  std::string text;
  base64_append(text, backlog->snapshot());
  return text;
}

Status term_resize(Terms& terms, uint32_t id, uint64_t cols, uint64_t rows) {
  const PtySize size = clamp_terminal_size(cols, rows);
  std::lock_guard<std::mutex> lock(terms.mu);
  const auto it = terms.entries.find(id);
  if (it == terms.entries.end()) return Status::Err(kTermNotFound);
  if (!it->second.master) return Status::Ok();
  // Still under the lock, so the watcher cannot drop the master between the test above and this
  // call.
  return it->second.master->resize(size);
}

Status term_kill(Terms& terms, uint32_t id) {
  std::lock_guard<std::mutex> lock(terms.mu);
  const auto it = terms.entries.find(id);
  if (it == terms.entries.end()) return Status::Err(kTermNotFound);
  if (it->second.exited || !it->second.process) return Status::Ok();
  // The watcher may have reaped the process without having marked the entry yet; the caller then
  // gets ESRCH's text.
  return hang_up(*it->second.process);
}

void term_close(Terms& terms, AppHandle& app, uint32_t id) {
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    const auto it = terms.entries.find(id);
    if (it != terms.entries.end()) {
      if (!it->second.exited && it->second.process) (void)hang_up(*it->second.process);  // the close goes on regardless
      // The watcher holds its own share of the process and still reaps it; finding no entry, it
      // then has nothing to mark.
      terms.entries.erase(it);
    }
  }
  // Outside the locked block, because emit_term_list takes the same lock and std::mutex is not
  // recursive.
  emit_term_list(terms, app);
}

void pump_terminal_output(AppHandle& app, UniqueFd reader, std::shared_ptr<TermBacklog> backlog,
                          std::shared_ptr<std::atomic<int64_t>> last_output, uint32_t id) {
  // Linux limits a thread name to 15 characters, and this one uses them all; a longer name would
  // be refused.
  pthread_setname_np(pthread_self(), "velmora-term-rd");
  OutputRing ring(kTermRingBytes, kTermReadBytes);
  // The sender: each chunk into the backlog, then out as one event. Joined
  // below, so the ring outlives it.
  std::thread sender([&app, &ring, backlog = std::move(backlog), last_output = std::move(last_output), id] {
    pthread_setname_np(pthread_self(), "velmora-term-tx");
    // The JSON is put together by hand, since a number and Base64 text need no escaping. For id 3
    // and the output "hi" the event is {"id":3,"data":"aGk="}.
    const std::string head = "{\"id\":" + std::to_string(id) + ",\"data\":\"";
    std::string payload;
    for (;;) {
      const std::string_view chunk = ring.pending(kTermReadBytes);
      // An empty chunk means the ring was closed and has nothing left, which ends the sender.
      if (chunk.empty()) return;
      // Kept before it is emitted, so a snapshot taken on receiving the event already covers this
      // chunk.
      backlog->append(chunk);
      last_output->store(now_ms());
      payload.assign(head);
      base64_append(payload, chunk);
      // `chunk` is a view into the ring, so its space is given back only after the last use of it,
      // yet before the emit, so that a slow emit does not hold up the reader.
      ring.consume(chunk.size());
      payload += "\"}";
      app.emit_event_text("term://data", payload);
    }
  });
  for (;;) {
    const std::span<char> room = ring.room(kTermReadBytes);
    const ssize_t n = ::read(reader.get(), room.data(), room.size());
    if (n > 0) {
      ring.commit(static_cast<std::size_t>(n));
      continue;
    }
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Nothing more for now: what was read goes out. The master is
      // non-blocking for the writers' sake; wait for output.
      ring.flush();
      // Waits without a time limit. A hang-up wakes poll even though only POLLIN is asked for, and
      // the next read then sees the end.
      pollfd p{reader.get(), POLLIN, 0};
      (void)::poll(&p, 1, -1);  // a failed poll just reads again
      continue;
    }
    // End of output (0) or EIO: every holder of the terminal's other side
    // has gone. What was read before still goes out.
    break;
  }
  // Closed before the join: otherwise the sender would go on waiting for output and the join would
  // never return.
  ring.close();
  sender.join();
}

void watch_terminal_exit(Terms& terms, AppHandle& app, std::shared_ptr<ChildProcess> process, uint32_t id) {
  // Blocks until the process ends, so it runs before the lock is taken.
  const std::optional<int> status = process->wait();
  // Without a status the exit is still recorded below, just with no code.
  const std::optional<uint32_t> code = status ? std::optional<uint32_t>(exit_number(*status)) : std::nullopt;
  {
    std::lock_guard<std::mutex> lock(terms.mu);
    const auto it = terms.entries.find(id);
    if (it != terms.entries.end()) {
      it->second.exited = now_ms();
      it->second.code = code;
      // Ends writing and resizing for this entry. The pump reads on through its own descriptor, so
      // the last output is not cut off.
      it->second.writer.reset();
      it->second.master.reset();
    }
    // In the same locked section, as this exit may be the one that exceeds the retention.
    prune_exited_terminals(terms);
  }
  emit_term_list(terms, app);
}

void prune_exited_terminals(Terms& terms) {
  std::vector<std::pair<int64_t, uint32_t>> ended;
  for (const auto& [id, e] : terms.entries) {
    // Slept entries are neither removed nor counted towards the limit.
    if (e.exited && !e.slept) ended.emplace_back(*e.exited, id);
  }
  // Also keeps the unsigned subtraction below from wrapping when fewer than eight have ended.
  if (ended.size() <= kExitedRetention) return;
  std::sort(ended.begin(), ended.end());
  // With ten ended entries, 10 - 8 = 2, so the two at the front, the oldest, go. Erasing from the
  // collected list avoids changing the map while iterating over it.
  for (std::size_t i = 0; i < ended.size() - kExitedRetention; ++i) terms.entries.erase(ended[i].second);
}

}  // namespace velmora
