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

// Closes the chat's input and ends its process with everything it started:
// SIGTERM to the agent at once, SIGKILL to whatever of its tree remains once
// the agent has ended or 3 s have passed. Answers at once; the end runs on a
// thread of its own.
Status chat_close(Chats& chats, AppHandle& app, const std::string& sid);

// The end thread's body: SIGTERM, then after the agent's end or `grace_ms`
// SIGKILL to the agent if still running and to every remaining descendant.
void kill_chat_process(std::shared_ptr<ChildProcess> process, int grace_ms);

}  // namespace velmora
