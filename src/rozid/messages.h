// Turns one line of a Claude Code transcript or of a Codex rollout into the
// display messages the UI shows. Pure functions of the line; the transcript
// reader, the recent-sessions list, chats and the relay feeds call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velmora {

// One display message. JSON keys in this order: "role", "kind", "text",
// "tool", "ts", "error".
struct Msg {
  std::string role;  // "user" or "assistant"
  std::string kind;  // "text", "thinking", "tool" or "result"
  std::string text;  // already shortened
  std::optional<std::string> tool;  // the tool's name for kind "tool"; null otherwise
  uint64_t ts = 0;                  // ms since the epoch; 0 without a valid time
  bool error = false;               // a tool output that reported failure
  bool operator==(const Msg&) const = default;
};

// The JSON form of one message, keys in order.
OJson msg_json(const Msg& msg);

// The messages of one Claude Code transcript line, in block order; empty for
// bookkeeping, sidechain, meta and injected lines and for malformed JSON.
std::vector<Msg> claude_line_messages(std::string_view line);

// The messages of one Codex rollout line (at most one); empty for anything but
// a shown "response_item" and for malformed JSON.
std::vector<Msg> codex_line_messages(std::string_view line);

// The text a Codex function call shows: its command or script, the plan steps
// of "update_plan", else its arguments as indented JSON (or unchanged).
std::string codex_call_text(std::string_view name, std::string_view arguments);

// The text of a Codex tool output and whether it reported failure.
struct CodexOutput {
  std::string text;
  bool failed = false;
};
CodexOutput codex_output_text(const OJson& output);

}  // namespace velmora
