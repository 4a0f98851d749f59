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

#include "pty/fd_writer.h"
#include "util/json.h"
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
};

// One chat: its state and the write end of the child's standard input (the
// chat module adds the shared process handle). Writers copy `input` out under
// the lock and write after release.
struct ChatEntry {
  ChatInfo info;
  std::shared_ptr<FdWriter> input;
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

// The highest id among live chats of session `sid`; none when there is none.
// Takes the registry lock.
std::optional<uint32_t> find_chat_by_session(Chats& chats, std::string_view sid);

}  // namespace velmora
