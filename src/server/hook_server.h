// The local hook server on 127.0.0.1: binding (with retries and a move to a
// nearby port), the guard in front of every request, GET "/health" and the
// hook route. The desktop setup starts it; `retry_server` starts it again
// after a failure. Each server owns its io_context and threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "cost/cost_state.h"

namespace velmora {

// Request limits of the guard.
inline constexpr std::size_t kMaxConcurrentRequests = 256;
inline constexpr std::size_t kMaxBodyBytes = 2 * 1024 * 1024;
// Bind attempts on the requested port, the pause after each, and how many
// ports above it are tried once all attempts failed.
inline constexpr int kBindAttempts = 12;
inline constexpr int kBindPauseMs = 500;
inline constexpr int kAlternativePorts = 19;
// How often the configured port is tried again once the start gave up on
// every other way (a retry_server call tries at once).
inline constexpr int kRetryPauseMs = 2000;
// "포트 {}~{} 를 열 수 없어요: {}"
inline constexpr const char kNoPortMessage[] = "포트 {}~{} 를 열 수 없어요: {}";
// Shown as soon as the configured port turns out to be taken.
inline constexpr const char kPortTakenMessage[] = "포트 {} 를 다른 프로그램이 쓰고 있어요({}) — 비는 대로 다시 열게요";
// The server found a free port nearby but the hooks could not follow it there.
inline constexpr const char kHooksStayMessage[] =
    "포트 {} 를 다른 프로그램이 쓰고 있는데, 훅을 포트 {} 로 옮기지 못했어요: {} — 비는 대로 다시 열게요";

// Moves the installed hooks from one port to another, all or none
// (move_claude_hooks unless a test gives another).
using HookMover = std::function<Status(uint16_t from, uint16_t to)>;

class HookServer {
 public:
  // `threads` io threads start at once; nothing listens until start().
  // `chats` tells which sessions are the app's own chats (null: none);
  // `cost` takes the status-line reports and is woken after a turn (null:
  // reports are dropped).
  HookServer(Core& core, AppHandle& app, int threads = 2, Chats* chats = nullptr, CostState* cost = nullptr,
             HookMover mover = {});
  HookServer(const HookServer&) = delete;
  HookServer& operator=(const HookServer&) = delete;
  // Stops serving and joins the threads; open holds end as if abandoned.
  ~HookServer();

  // Starts one binding-and-serving task for `port` and returns at once. A
  // taken port is reported at once ("rozid://server-error") and tried again:
  // twelve times in six seconds, then the nineteen ports above it are tried
  // (a move takes the settings and the installed hooks along, or is not
  // made), then the configured port again every two seconds until it binds.
  void start(uint16_t port);

  // Makes a waiting task try its port now; true when one was waiting, false
  // when none (then start() is what the caller wants).
  bool retry_now();

  // The port of the latest listener, 0 before the first bind.
  uint16_t port() const;

  // Requests inside the routes right now (tests and the benchmark).
  std::size_t permits_in_use() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Runs the process-wide server's task for `port`; returns at once. The first
// call creates that server with `core`, `app`, `chats` and `cost` (either may
// be null), which must live as long as the process; later calls reuse it.
void start_server(Core& core, AppHandle& app, uint16_t port, Chats* chats = nullptr, CostState* cost = nullptr);

// UI command: when `server_error` holds a text, makes the waiting task try
// again at once, or starts one on the settings' port when none waits;
// otherwise does nothing. Takes server_error's lock, then the settings lock.
void retry_server(Core& core, AppHandle& app);

}  // namespace velmora
