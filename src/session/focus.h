// Bringing the window a session was started from to the front: the session's
// process and its parents (at most 16), handed to the platform's window
// activator. `focus_session` also clears the session's unseen mark.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_handle.h"
#include "platform/proc_info.h"
#include "platform/window_activator.h"
#include "util/result.h"

namespace velmora {

struct Core;

inline constexpr const char* kFocusNoSession = "세션을 찾지 못했어요";
inline constexpr const char* kFocusNoProcess =
    "이 세션을 띄운 창을 아직 몰라요 — 터미널·에디터에서 직접 열어 주세요";
inline constexpr const char* kFocusNoWindow = "이 세션의 창을 찾지 못했어요";
// The answer of a successful focus.
inline constexpr const char* kFocusWindow = "window";

inline constexpr int kMaxFocusParents = 16;

// The session's process, then its parents, stopping at an unknown id, a
// parent 0 or 1, a parent equal to its child, or after 16 parents. Pure.
std::vector<uint32_t> focus_chain(const ProcessMap& parents, uint32_t pid);

// Finds the session's process id and clears its unseen mark (broadcasting the
// list either way), then activates the first window of its parent chain.
// "window" on success. Takes the sessions lock for the look-up only; reads the
// process table and talks to the display with no lock held, so call it on a
// worker.
Result<std::string> focus_session(Core& core, AppHandle& app, WindowActivator& activator,
                                  const std::function<ProcessMap()>& read_parents, std::string_view session_id);

}  // namespace velmora
