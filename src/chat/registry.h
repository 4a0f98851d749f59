// The registry of the app's own chats (`Chats`): one lock around the map from
// chat id to entry, the id counter, the public view `ChatInfo` and the lookups
// the gate and session tracking make. The chat module starts, feeds and ends
// the entries; everyone else only reads them through these functions.
//
// Lock order: never held together with a lock of Core; callers copy what they
// need and release before taking the sessions lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "proc/child.h"
#include "proc/pipe_writer.h"
#include "util/json.h"
#include "util/result.h"
#include "util/thread_annotations.h"

namespace velmora {

// One chat's state: fourteen public fields (the JSON form, in order) and the
// internal ones that travel with every copy.
struct ChatInfo {
  uint32_t id = 0;
  std::string agent;    // "claude" or "codex"
  std::string sid;      // session id; empty while a Codex chat starts
  std::string cwd;
  std::string account;  // "기본" for the default folder and every Codex chat
  std::optional<uint32_t> pid;
  int64_t started = 0;
  std::optional<int64_t> exited;  // absent while the process runs
  bool busy = false;
  uint32_t queued = 0;
  std::optional<std::string> activity;
  std::optional<std::string> error;
  int64_t last_event = 0;
  std::optional<std::string> forked_from;

  std::vector<uint64_t> held_request_ids;
  std::optional<std::string> turn_id;
  std::optional<OJson> approval_policy;
  std::map<std::string, std::vector<std::string>> file_changes;
  uint64_t rpc_seq = 0;
  bool interrupt_requested = false;
  // The user closed the chat: the end of the process that follows is no
  // failure, whatever its exit code (Claude Code exits 1 when its input ends).
  bool close_requested = false;
};

// One chat: its state, the shared child handle (also held by its exit waiter
// and a kill thread) and the write end of the child's standard input. Writers
// copy `input` out under the registry lock and write after release, under the
// writer's own lock: a child that stops reading stalls only its own writers.
struct ChatEntry {
  ChatInfo info;
  std::shared_ptr<ChildProcess> process;
  std::shared_ptr<PipeWriter> input;  // null or closed once the input is closed
};

struct Chats {
  std::mutex mu;
  std::map<uint32_t, ChatEntry> entries GUARDED_BY(mu);
  std::atomic<uint32_t> next_id{0};       // the first chat gets 1
};

// A fresh chat id (1 first, never reused). Lock-free.
uint32_t next_chat_id(Chats& chats);

// The fourteen public keys of one chat, in order. Pure.
OJson chat_info_json(const ChatInfo& info);

// Copies of every chat's record, by id ascending. Takes the registry lock.
std::vector<ChatInfo> list_chats(Chats& chats);

// The highest id among live chats of session `sid`; none when there is none
// or `sid` is empty (a starting Codex chat has no id yet). Takes the
// registry lock.
std::optional<uint32_t> find_chat_by_session(Chats& chats, std::string_view sid);

// Texts of the writers.
inline constexpr const char kChatNotFound[] = "대화창을 찾지 못했어요";
inline constexpr const char kChatInputClosed[] = "이미 끝난 대화창이에요 — 다시 이어 열어 주세요";
inline constexpr const char kChatWriteFailed[] = "보내지 못했어요: ";

// At most this many ended chats stay listed.
inline constexpr std::size_t kEndedChatsKept = 8;

// A copy of one chat's whole record; none when no chat has that id. Takes the
// registry lock.
std::optional<ChatInfo> chat_info(Chats& chats, uint32_t id);

// Writes `text` and a line feed to the chat's input. The registry lock is held
// only to find the writer; the write runs under the writer's own lock, so
// lines never interleave and a full pipe blocks only this chat's writers.
Status write_chat_line(Chats& chats, uint32_t id, std::string_view text);

// Writes {"jsonrpc":"2.0","id":n,"method":...,"params":...} with the chat's
// next request number n (taken even when the write then fails); answers n.
Result<uint64_t> send_rpc_request(Chats& chats, uint32_t id, std::string_view method, const OJson& params);

// "chat://list" with the whole registry, and "chat://changed" {"id","sid"}.
// Take the registry lock only for the copy; call with no lock held.
void emit_chat_list(Chats& chats, AppHandle& app);
void emit_chat_changed(AppHandle& app, uint32_t id, const std::string& sid);

// The list as the UI sees it: a JSON array of the public records.
OJson chat_list_json(const std::vector<ChatInfo>& list);

// base + "/chat-" + the first 80 ASCII letters, digits and "-" of `sid`. Pure.
std::string chat_attachment_dir(const std::string& base, std::string_view sid);

// The image type of a file name by its extension (png, jpg/jpeg, gif, webp;
// any case); none otherwise. Pure.
std::optional<std::string> image_media_type(std::string_view name);

// Removes the oldest ended chats (by exit time, then id) until at most eight
// ended ones remain; their inputs are closed. The removed entries are handed
// back so that their handles are dropped after the lock is released.
std::vector<ChatEntry> prune_ended_chats(Chats& chats) REQUIRES(chats.mu);

}  // namespace velmora
