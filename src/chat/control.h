// Interrupting and closing a chat, addressed by its session id.
#pragma once

#include <memory>
#include <string>

#include "chat/chat_deps.h"
#include "util/result.h"

namespace velmora {

inline constexpr const char kNotAChatSession[] = "대화창에서 연 세션이 아니에요";
inline constexpr const char kNotAnOpenChat[] = "열려 있는 대화창이 아니에요";
inline constexpr const char kNothingRunning[] = "지금 하던 일이 없어요";

// Asks the agent to stop its running turn. Claude: a control_request line;
// Codex: "turn/interrupt" (only while a turn runs).
Status chat_interrupt(Chats& chats, const std::string& sid);

// Closes the chat's input; a process still running 3 s later is killed.
// Answers at once.
Status chat_close(Chats& chats, AppHandle& app, const std::string& sid);

// The kill thread's body: after `grace_ms`, SIGKILL unless the process ended.
void kill_chat_process(std::shared_ptr<ChildProcess> process, int grace_ms);

}  // namespace velmora
