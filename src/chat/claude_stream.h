// The Claude chat's side of Claude Code's stream-JSON lines: what one line of
// its output does to the chat, the tail of its error output, the text of a
// failed exit, and the three threads of every Claude chat (output reader,
// stderr drain, exit waiter).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_deps.h"
#include "proc/child.h"
#include "util/thread_annotations.h"
#include "util/unique_fd.h"

namespace velmora {

// The members of one output line the chat acts on.
struct ClaudeStreamLine {
  std::string type;
  std::string subtype;
  bool is_error = false;                   // "is_error" is true
  std::optional<std::string> result_text;  // "result" when a non-empty string
  std::string activity;                    // for "assistant" lines
};

// The line's members; none when it is not JSON (an empty line included).
// Output that is not valid UTF-8 is read with U+FFFD in place of bad bytes.
std::optional<ClaudeStreamLine> parse_claude_line(std::string_view bytes);

// Applies one parsed line to the chat (lastEvent always); true when the UI
// is to be told.
bool apply_claude_line(ChatInfo& chat, const ClaudeStreamLine& line, int64_t now_ms);

// At most 2000 bytes of a chat's error output, the newest, starting on a whole
// character. Own lock.
class StderrTail {
 public:
  void append(std::string_view chunk);
  std::string text() const;
  // The drain has read to the end of the error output.
  void finish();
  // Waits up to `ms` for finish(); the exit waiter gives the drain a moment
  // to take in the process's last words.
  void wait_finished(int ms) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::string tail_ GUARDED_BY(mu_);
  bool finished_ GUARDED_BY(mu_) = false;
};

// Cuts `tail` from the front to at most `cap` bytes, on a character boundary.
void cap_tail(std::string& tail, std::size_t cap);

// The error a Claude chat shows after its process ended: none after exit 0,
// a signal or an error already shown; else the last non-blank line of the
// error output (300 characters), else "Claude Code 가 멈췄어요(코드 N)".
std::optional<std::string> claude_exit_error(const ExitFacts& facts, bool has_error, const std::string& tail);

// Thread bodies; none is joined.
void read_claude_stream(ChatDeps deps, uint32_t id, std::string sid, UniqueFd out);
void drain_chat_stderr(std::shared_ptr<StderrTail> tail, UniqueFd err);
void wait_chat_exit(ChatDeps deps, uint32_t id, std::string sid, std::shared_ptr<ChildProcess> process,
                    std::shared_ptr<StderrTail> tail);

// Records the end of a chat's process: exited, busy off, activity cleared,
// input closed; then prunes the ended chats. The removed entries come back to
// be dropped after the lock. Requires: registry lock held.
std::vector<ChatEntry> mark_chat_ended(Chats& chats, uint32_t id, int64_t now_ms) REQUIRES(chats.mu);

}  // namespace velmora
