// Opening a chat (`chat_open`): reuse a live chat of the session, or start
// the agent's command-line tool as a child with piped input and output,
// register it and start its threads; then link it to the session list.
#pragma once

#include <optional>
#include <string>

#include "chat/chat_deps.h"
#include "util/result.h"

namespace velmora {

struct ChatOpenArgs {
  std::string cwd;
  std::optional<std::string> account;
  std::optional<std::string> resume;
  std::optional<bool> fork;
  std::optional<std::string> agent;
};

// The texts of a failed open.
inline constexpr const char kNoSuchFolder[] = "폴더를 찾을 수 없어요";
inline constexpr const char kBadSessionId[] = "세션 id 가 올바르지 않아요";
inline constexpr const char kClaudeMissing[] =
    "claude 를 찾지 못했어요 — Claude Code 가 설치돼 있나요? 시작 도우미(?)에서 설치할 수 있어요";
inline constexpr const char kCodexMissing[] =
    "codex 를 찾지 못했어요 — 시작 도우미(?)에서 'Codex 설치'를 먼저 눌러 주세요";

// 1 to 80 ASCII letters, digits and "-", not beginning with "-". Pure.
bool valid_resume_id(const std::string& id);

// A random version-4 UUID in lower-case hex, 8-4-4-4-12.
std::string new_session_uuid();

// The Claude command line after the program: print mode with stream-JSON,
// then the session arguments and "--add-dir" with the attachment folder. Pure.
std::vector<std::string> claude_chat_args(const std::optional<std::string>& resume, bool fork,
                                          const std::string& new_sid, const std::string& attach_dir);

// Whether resuming `resume` must branch off it: asked for, or the session runs
// outside the app. Takes the sessions lock.
bool effective_fork(Core& core, const std::string& resume, bool fork);

// The body of `chat_open`. Runs on a blocking worker.
Result<ChatInfo> spawn_chat(ChatDeps deps, const ChatOpenArgs& args);

// Links the answered chat to its session record (made when missing) and
// broadcasts the list. Takes the sessions lock.
void link_chat_session(ChatDeps deps, const std::string& agent_label, const ChatInfo& chat, const std::string& cwd);

}  // namespace velmora
