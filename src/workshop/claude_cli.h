// The one way the workshop runs Claude Code's own command-line tool: `claude`
// as find_claude_cli finds it, an argument vector, the app's environment
// without the agent's session variables, a process group of its own and a
// time limit that ends it with everything it started. The MCP check and the
// MCP server edits call it. Blocks the calling thread: blocking workers only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmora {

struct Core;
struct TimelineState;

inline constexpr char kNoClaudeCli[] = "claude 명령을 찾지 못했어요";
inline constexpr char kBadServerName[] = "이름이 올바르지 않아요";
inline constexpr uint64_t kMcpCheckLimitSecs = 45;

// Runs claude with `args` in `cwd`, `input` on its standard input (else the
// null device), for at most `limit_secs`. The text of a run is its standard
// output trimmed, then a line feed and its trimmed standard error when that
// is not empty; bytes that are not UTF-8 become U+FFFD. Exit code 0: the
// text. Another end: the text's first 600 characters (possibly empty). Not
// found, not started, a failed wait or the limit: a sentence of its own.
Result<std::string> run_claude_cli(const std::vector<std::string>& args, const std::string& cwd,
                                   std::optional<std::string_view> input, uint64_t limit_secs);

// The MCP server name rule of the workshop: 1 to 64 ASCII letters, digits,
// "-" and "_", not beginning with "-" (claude would read it as an option).
bool is_mcp_server_name(std::string_view name);

// `claude mcp get <name>` for the MCP check: in `root` when it is one of the
// known project folders and a directory, else in the primary Claude folder;
// 45 seconds at most. The text of the run, or why there is none. Blocks.
Result<std::string> check_mcp_server(Core& core, TimelineState& timeline, const std::string& root,
                                     const std::string& name);

}  // namespace velmora
