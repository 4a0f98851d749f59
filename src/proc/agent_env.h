// The environment every agent child of the app gets: the app's own, without
// the variables a Claude Code process sets for its children (a chat started
// from an app that itself runs inside Claude Code would otherwise take itself
// for a sub-process of that session), and without that session's model
// address and MCP settings when the app was started from inside one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// "CLAUDECODE", "CLAUDE_PID" or a name beginning "CLAUDE_CODE_",
// "CLAUDE_AGENT_SDK_" or "CLAUDE_PREVIEW_", ASCII letters in any case. Pure.
bool is_agent_env_var(std::string_view name);

// `env` ("NAME=value" entries, the app's own) cleaned for an agent child. Pure.
std::vector<std::string> scrub_agent_env(const std::vector<std::string>& env);

// Sets NAME to value in `env`, replacing an entry of that name.
void set_env_entry(std::vector<std::string>& env, std::string_view name, std::string_view value);

}  // namespace velmora
