// Putting an in-app terminal session to sleep by typing the agent's exit
// command, and clearing a session's unseen mark. The sleep routine also
// serves the session watcher for idle terminals (without the input guard).
#pragma once

#include <string_view>

#include "core/app_handle.h"
#include "pty/registry.h"
#include "util/result.h"

namespace velmora {

struct Core;

inline constexpr const char* kSleepNeedsAppTerminal = "앱 안 터미널에서 연 세션만 잠재울 수 있어요";
inline constexpr const char* kSleepUnsentInput =
    "입력 칸에 쓰다 만 글이 있어요 — 보내거나 지운 뒤에 잠재워 주세요";

// Types "/exit", then after 120 ms a carriage return, into the session's
// terminal, marks it slept and sends "term://list". Refused while its input
// line holds unsent text. Blocks for the pause; call with no lock held.
Status sleep_terminal_session(Terms& terms, AppHandle& app, std::string_view session_id);

// Clears the unseen mark of the first session with this id that has one and
// broadcasts the list; nothing (and no broadcast) when there is none. Takes
// the sessions lock for the edit only.
void mark_seen(Core& core, AppHandle& app, std::string_view session_id);

}  // namespace velmora
