// The executable's command-line face: picks the mode named by the first
// argument and runs it. The app module's entry (app_main.cc) calls run_cli
// first and starts the app only when no mode applies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/agent_modes.h"

namespace velmora {

inline constexpr const char* kAppRunningMessage =
    "벨모라가 켜져 있어요 — 앱에서 하거나, 앱을 끈 뒤 다시 해 주세요(켜진 앱이 옛 설정으로 덮어써요)";

// Runs the mode of args[1]; the exit code when a mode applied, none when the
// desktop app should start. Writes to stdout/stderr, the data folder and the
// agents' settings files as the mode says.
std::optional<int> run_cli(const std::vector<std::string>& args);

// True when the app answers "velmora ok" on /health of that port within 0.8 s.
bool app_running_probe(uint16_t port);

// True when this user's app is up: the probe answers and the single-instance
// lock is held. What the settings-changing modes refuse to run beside.
bool app_running(uint16_t port);

}  // namespace velmora
