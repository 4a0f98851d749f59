// The small text shorteners that keep agent texts fit for a card, a line or a
// transcript view, and the time stamps of agent record lines. Pure functions;
// used by the hook gateway, the transcript readers, chats and history views.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmora {

// The text unchanged when it has at most `limit` characters; otherwise its
// first `limit` characters, a line feed and "… ({n}자 더)". Any thread.
std::string clip_text(std::string_view text, std::size_t limit);

// The text with every run of Unicode white space turned into one blank and the
// ends trimmed; cut to `limit` characters followed by "…" when longer.
std::string one_line(std::string_view text, std::size_t limit);

// The most telling value of a tool input by tool name (command, file, pattern,
// address, query; else the whole input as compact JSON), as one line of at
// most 240 characters plus the ellipsis.
std::string summarize_tool_input(std::string_view tool_name, const OJson& input);

// An RFC 3339 time as milliseconds since the Unix epoch (UTC, sub-millisecond
// digits dropped); 0 when the text is not a valid RFC 3339 time or lies
// before the epoch.
uint64_t rfc3339_ms(std::string_view text);

// The top-level "timestamp" of a parsed record line in milliseconds; 0 when the
// line is not an object or the key is missing, not a text or not RFC 3339.
uint64_t timestamp_ms(const OJson& line);

// True when a Claude Code user text is a block the agent injected itself
// (commands, local command output, system reminders, caveats, task notices).
bool is_claude_injected(std::string_view text);

// True when a Codex user text is context Codex injected itself (environment,
// instructions, permissions, AGENTS.md, aborted turns, shell commands).
bool is_codex_injected(std::string_view text);

}  // namespace velmora
