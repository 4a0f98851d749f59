// The UI commands that act on one session (`session_send`,
// `session_interrupt`, `session_type`, `focus_session`, `mark_seen`,
// `session_sleep`) as plain functions for the command table. Each answers
// JSON null (or "window") on success, else the user's sentence.
#pragma once

#include <optional>
#include <string>

#include "core/app_handle.h"
#include "pty/registry.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;

inline constexpr const char* kInterruptNeedsAppTerminal = "앱 안 터미널에서 연 세션만 멈출 수 있어요";

// Guard, then the line to the session's in-app terminal. Blocks 120 ms; run on a worker.
Result<OJson> session_send_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id,
                                   const std::string& text);

// Escape into the session's in-app terminal; no guard. Quick; main loop is fine.
Result<OJson> session_interrupt_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id);

// Guard (skipped with a key), then the console-typing mode. Blocking; run on a worker.
Result<OJson> session_type_command(Core& core, AppHandle& app, const std::string& session_id,
                                   const std::string& text, const std::optional<std::string>& key);

// "window", or why the window was not found. Uses the X11 activator and the
// process table. Blocking; run on a worker.
Result<OJson> focus_session_command(Core& core, AppHandle& app, const std::string& session_id);

// Null, always; broadcasts only when a mark was cleared. Quick.
Result<OJson> mark_seen_command(Core& core, AppHandle& app, const std::string& session_id);

// Guard, then the exit command into the session's in-app terminal. Blocks
// 120 ms; run on a worker.
Result<OJson> session_sleep_command(Core& core, AppHandle& app, Terms& terms, const std::string& session_id);

}  // namespace velmora
