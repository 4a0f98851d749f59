// Codex chats: `codex app-server` speaking JSON-RPC 2.0 over its standard
// input and output. The start handshake, the event loop that turns Codex's
// messages into the chat's state, the exit waiter, and the approvals Codex
// asks for, which go through the gate's held-request flow.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_deps.h"
#include "chat/open.h"
#include "proc/child.h"
#include "util/json.h"
#include "util/result.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {

// The longest line the app takes from Codex; a longer one fails the chat.
inline constexpr std::size_t kCodexMaxLine = 64u * 1024 * 1024;

inline constexpr const char kCodexUnanswered[] = "Codex 가 답하지 않아요(20초) — codex 가 최신인지 확인해 주세요";
inline constexpr const char kCodexThreadSlow[] = "Codex 스레드를 여는 데 30초가 넘었어요";
inline constexpr const char kCodexLineTooLong[] = "Codex 가 너무 긴 줄을 보냈어요 — 대화창을 다시 열어 주세요";

// The replies to the start requests 1 and 2, from the event loop to the
// opener. The loop closes it when Codex's output ends.
class StartReplies {
 public:
  void push(OJson reply);
  void close();
  // The next reply within `secs` seconds; none on time-out or once closed.
  std::optional<OJson> wait(int secs);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<OJson> replies_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// Start timings; tests shorten them.
struct CodexStartLimits {
  int initialize_secs = 20;
  int thread_secs = 30;
};

// Starts a Codex chat and runs its handshake. On failure the chat leaves the
// registry and its process is killed and reaped.
Result<ChatInfo> open_codex_chat(ChatDeps deps, const ChatOpenArgs& args, bool fork,
                                 const CodexStartLimits& limits = {});

// The Korean sentence of a Codex error object. Pure.
std::string codex_error_text(const OJson& error);

// One message from Codex (already parsed) applied to chat `id`: replies,
// notifications and Codex's own requests. `start` takes the start replies.
void handle_codex_message(ChatDeps deps, uint32_t id, const OJson& msg, StartReplies* start);

// The event loop's body: reads Codex's output to its end, one line at a time
// with at most `max_line` bytes per line.
void run_codex_chat(ChatDeps deps, uint32_t id, UniqueFd out, std::shared_ptr<StartReplies> start,
                    std::size_t max_line = kCodexMaxLine);

// The exit waiter's body: once the process has ended, marks the chat ended,
// closes its held approvals and prunes the ended chats.
void wait_codex_exit(ChatDeps deps, uint32_t id, std::string sid, std::shared_ptr<ChildProcess> process);

// Closes held Codex approvals: their answer threads tell Codex "decline", and
// each leaves its session's queue journalled as "closed" via "terminal".
void close_held_requests(ChatDeps deps, const std::vector<uint64_t>& ids);

}  // namespace velmora
