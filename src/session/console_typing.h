// Typing into a console session outside the app: runs this executable in its
// console-typing mode with the session's process id and hands it the text on
// standard input. Used by `session_type` and the team's remote messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmora {

struct Core;

inline constexpr const char* kConsoleNoSession = "세션을 찾지 못했어요";
inline constexpr const char* kConsoleCannotType = "이 세션에는 여기서 보낼 수 없어요";
inline constexpr const char* kConsoleNoProcess = "세션 프로세스를 찾지 못했어요";
inline constexpr const char* kConsoleUnknownKey = "모르는 키예요";
inline constexpr const char* kConsoleBlank = "보낼 말을 적어 주세요";
inline constexpr const char* kConsoleFailed = "터미널에 보내지 못했어요";

// Delivers the text (or the key "esc") to the session's console through
// `exe --type-console <pid> [--key <name>]`. Takes the sessions lock for the
// look-up only; blocks until the child ends, so call it on a worker.
Status type_into_console(Core& core, std::string_view session_id, std::string_view text,
                         const std::optional<std::string>& key);

// The same with the executable given (the app passes its own path). Blocking.
Status type_into_console_with(Core& core, const std::string& exe, std::string_view session_id,
                              std::string_view text, const std::optional<std::string>& key);

}  // namespace velmora
