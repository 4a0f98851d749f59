// The guard in front of every text sent to a session: while the session shows
// a permission request or a question, the user must decide or answer first.
// Used by the typing and sleep commands and by the team's remote messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct Core;

inline constexpr const char* kInputBlocked =
    "지금 이 세션에 권한 창·질문이 떠 있어요 — 먼저 결재하거나 답한 뒤에 보내 주세요";

// kInputBlocked when the first session with this id holds a request, shows a
// question, waits in its terminal or is "awaiting"; none otherwise (also when
// no session has the id). Takes the sessions lock for the look only.
std::optional<std::string> input_blocked_reason(Core& core, std::string_view session_id);

}  // namespace velmora
