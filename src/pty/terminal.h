// The app's own terminals: opening one of the seven kinds (a login shell, the
// agents, their log-in commands and installers) on a pseudo-terminal, the
// output pump that keeps the backlog and streams "term://data", the exit
// watcher that marks the end and prunes old entries, and the acts on an open
// terminal (snapshot, resize, hang-up, close). Writing into a terminal is
// session/terminal_input.h's write_to_terminal.
//
// Each terminal has two detached threads, the pump and the watcher; neither
// holds its entry, so both outlive a close. The registry must outlive them:
// the app's lives as long as the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "pty/registry.h"
#include "util/json.h"
#include "util/result.h"
#include "util/unique_fd.h"

namespace velmora {

inline constexpr std::size_t kTermReadBytes = 32768;
// What the pump's reader may have read ahead of its sender: a few chunks, so
// a sender that is busy emitting one never holds up the next read.
inline constexpr std::size_t kTermRingBytes = 4 * kTermReadBytes;
inline constexpr std::size_t kExitedRetention = 8;
inline constexpr std::size_t kLiveTerminalLimit = 24;
// How long one write may wait for a terminal that takes no input.
inline constexpr int64_t kTermWriteLimitMs = 2000;

inline constexpr const char* kTermNotFound = "터미널을 찾지 못했어요";
inline constexpr const char* kTermFolderMissing = "폴더를 찾을 수 없어요";
inline constexpr const char* kTermTooMany = "터미널이 이미 {}개 돌고 있어요 — 안 쓰는 것을 닫고 다시 열어 주세요";
inline constexpr const char* kTermUnknownKind = "알 수 없는 터미널 종류예요";
inline constexpr const char* kTermNoClaude =
    "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?(npm i -g @anthropic-ai/claude-code)";
inline constexpr const char* kTermNoClaudeLogin = "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요?";
inline constexpr const char* kTermNoCodex = "codex 를 찾지 못했어요 — 시작 도우미에서 'Codex 설치'를 먼저 눌러 주세요";
inline constexpr const char* kTermBadClaudeId = "세션 id 가 올바르지 않아요";
inline constexpr const char* kTermBadCodexId = "세션 번호가 이상해요";
inline constexpr const char* kTermOpenFailed = "터미널을 만들지 못했어요: {}";
inline constexpr const char* kTermStartFailed = "실행하지 못했어요: {}";
inline constexpr const char* kTermStalled = "터미널이 입력을 받지 않아요 — 프로그램이 멈췄는지 확인해 주세요";

// Where the agent CLIs are; each call searches again.
struct TermTools {
  std::function<std::optional<std::string>()> find_claude;
  std::function<std::optional<std::string>()> find_codex;
};

struct TermOpenRequest {
  std::string cwd;
  std::string kind;
  std::optional<std::string> resume;
  std::optional<std::string> account_dir;  // the Claude folder of the chosen account
  uint64_t cols = 0;
  uint64_t rows = 0;
};

// The program, its arguments and the title of one kind.
struct TermLaunch {
  std::string program;
  std::vector<std::string> args;
  std::string title;
};

// The last component of a path without trailing slashes; "?" when none. Pure.
std::string term_folder_name(const std::string& path);

// $SHELL when it is valid UTF-8 and absolute, else the account database's
// shell, else /bin/sh.
std::string terminal_login_shell();

// The one-line installer script of "claude" or "codex": the agent's npm
// package into ~/.local (whose bin folder the CLI lookups search), the PATH
// line for the login shell's rc file, and the closing hint. Pure.
std::string install_script(const std::string& agent);

// The kind's program, arguments and title, in the open's order of checks:
// unknown kind, then the program lookup, then the resume id. `shell` is the
// login shell. Pure but for the lookups.
Result<TermLaunch> plan_terminal(const std::string& kind, const std::optional<std::string>& resume,
                                 const std::string& cwd, const std::string& shell, const TermTools& tools);

// The child's environment from the app's own ("NAME=value" entries): the
// account folder for the Claude kinds, the agents' session variables removed
// (and the base URL and MCP variables when the app runs inside Claude Code),
// then TERM, COLORTERM and SORVANE_TERM. Pure.
std::vector<std::string> terminal_environment(const std::vector<std::string>& app_env, const std::string& kind,
                                              const std::optional<std::string>& account_dir, uint32_t id);

// Opens a terminal: checks, id, program, environment, pseudo-terminal,
// registration, pump and watcher, "term://list". Its TermInfo or the user's
// sentence. Blocking; run on a worker with no lock held.
Result<TermInfo> spawn_terminal(Terms& terms, AppHandle& app, const TermTools& tools, const TermOpenRequest& request);

// The backlog of a terminal as standard Base64; none for an unknown id.
std::optional<std::string> term_snapshot(Terms& terms, uint32_t id);

// Resizes a live terminal (clamped); nothing for an ended one.
Status term_resize(Terms& terms, uint32_t id, uint64_t cols, uint64_t rows);

// SIGHUP to a live terminal's process; nothing for an ended one.
Status term_kill(Terms& terms, uint32_t id);

// Removes the terminal (hanging up a live one) and emits "term://list",
// also for an unknown id.
void term_close(Terms& terms, AppHandle& app, uint32_t id);

// Thread bodies, started by spawn_terminal. The pump reads on its own thread
// and sends from a second one that it starts and joins, so it returns once
// everything read was kept and emitted.
void pump_terminal_output(AppHandle& app, UniqueFd reader, std::shared_ptr<TermBacklog> backlog,
                          std::shared_ptr<std::atomic<int64_t>> last_output, uint32_t id);
void watch_terminal_exit(Terms& terms, AppHandle& app, std::shared_ptr<ChildProcess> process, uint32_t id);

// Removes the exited entries that are not slept beyond the newest eight,
// oldest exit first (smaller id first within one millisecond).
void prune_exited_terminals(Terms& terms) REQUIRES(terms.mu);

}  // namespace velmora
