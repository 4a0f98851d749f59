// This executable's own path, as the hook installation writes it into the
// agents' settings: $APPIMAGE when set, else /proc/self/exe. A path on a
// temporary mount (an unpacked AppImage under /tmp/.mount_*, or any folder on
// a tmpfs such as /tmp) is refused, since it is gone after the next restart.
#pragma once

#include <optional>
#include <string>

#include "util/result.h"

namespace velmora {

// The absolute path, or the reason it cannot be used (the system's text, or
// the refusal of a transient location, of kind kTransientLocation).
Result<std::string> own_executable_path();

// The executable the agents' hooks and status line name. Normally this
// executable's own path (as own_executable_path). A binary in a build folder
// (a CMakeCache.txt beside it) names the copy that `make install` put in
// ~/.local instead, when there is one: hooks naming the build folder would
// break with `make clean`, and the build's binary and the installed app would
// otherwise rewrite every agent's settings back and forth in turn.
Result<std::string> hook_executable_path();

// The decision of hook_executable_path for a given own path and home folder.
std::string choose_hook_executable(const std::string& own, const std::optional<std::string>& home);

// The refusal text for a transient location.
inline constexpr const char* kTransientExeMessage =
    "임시 위치에서 실행 중이에요 — 앱을 설치한 뒤 다시 실행해 주세요";

// True when the path lies under /tmp/.mount_ or on a temporary file system.
bool is_transient_location(const std::string& path);

}  // namespace velmora
