// The command-line modes the agents run on every hook event and status-line
// refresh, and the two console modes: none of them loads the settings through
// the app's loader, probes the app or writes cli.log. They are built into the
// executable itself (see app_main.cc for the rest), so these short processes
// map only the few libraries they use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

inline constexpr const char* kConsoleUnsupported = "맥·리눅스에서는 다른 터미널에 입력을 넣을 수 없어요";

// Runs args[1] when it is `--hook`, `--hook-sig`, `--statusline`,
// `--type-console` or `--console-info`; the exit code, or none for any other
// first argument.
std::optional<int> run_agent_mode(const std::vector<std::string>& args);

}  // namespace velmora
