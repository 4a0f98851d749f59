// The conversation graph of one Claude Code session: every prompt, command,
// assistant text, tool call, interruption, compaction and API error of its
// transcript's tail as a node hung on the parent links the agent writes, laid
// out on rails so a rewound and continued conversation shows as a fork, and
// grouped into turns. Nothing is cached or written; every call reads afresh.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;

enum class NodeKind { kPrompt, kCommand, kStop, kText, kTool, kError, kCompact };

// The word the UI knows a kind by ("prompt", "command", ...).
const char* node_kind_name(NodeKind kind);

// What one piece of a transcript line yields before it becomes a node.
struct GraphItem {
  std::string text;  // already clipped
  std::optional<std::string> tool;
  std::optional<std::string> tool_use_id;
  NodeKind kind = NodeKind::kPrompt;
  bool operator==(const GraphItem&) const = default;
};

struct GraphNode {
  uint32_t row = 0;
  uint16_t rail = 0;
  NodeKind kind = NodeKind::kPrompt;
  std::optional<std::string> tool;
  std::string cat;
  std::string text;
  int64_t ts = 0;
  std::optional<bool> ok;
  std::optional<std::string> result;
  uint32_t turn = 0;
  std::optional<uint32_t> parent;
  std::optional<uint32_t> fork_from;
};

struct GraphTurn {
  uint32_t row = 0;
  int64_t ts = 0;
  int64_t end = 0;
  std::string text;
  std::map<std::string, uint32_t> tools;  // category -> calls, byte order
  uint32_t errors = 0;
};

struct GraphView {
  std::vector<GraphNode> nodes;
  uint16_t rails = 1;
  std::vector<GraphTurn> turns;
  uint32_t forks = 0;
  bool truncated = false;
  uint64_t size = 0;
};

inline constexpr uint64_t kGraphTail = 33'554'432;
inline constexpr std::size_t kGraphNodeLimit = 4000;
inline constexpr char kNoGraphTranscript[] = "이 세션의 기록 파일을 찾지 못했어요";

// The node a user text yields, if any: none for blank text, local command
// output, reminders, caveats and other injected markup; a "stop" for an
// interruption, a "command" named by its <command-name>, else a "prompt".
// Pure.
std::optional<GraphItem> strip_markup(std::string_view text);

// The category of a tool name ("read", "edit", "run", "web", "plan", "ask",
// "agent", "mcp" or "other"). Pure.
std::string tool_kind(std::string_view name);

// The graph of transcript text (whose cut first line, if any, is already
// dropped); `cut` and `size` describe the read that gave it. Pure.
GraphView graph_of_text(std::string_view text, bool cut, uint64_t size);

// The graph of session `sid`: finds its transcript under the known Claude
// folders and reads its last 32 MiB. The "not found" text or the read's own
// error text on failure. Takes only the Claude-folder cache lock; blocking
// file I/O, so never on the UI's event loop.
Result<GraphView> build_graph(Core& core, const std::string& sid);

OJson graph_view_json(const GraphView& view);

// The same as JSON text, written straight into a string: byte for byte what
// dump_compact writes of graph_view_json, at a fraction of its cost on a
// graph of thousands of nodes.
std::string graph_view_text(const GraphView& view);

}  // namespace velmora
