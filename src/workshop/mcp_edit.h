// Adding, replacing and removing Claude Code's MCP servers. The workshop does
// not edit Claude Code's files itself: it copies them into its backups and
// has `claude mcp remove` and `claude mcp add-json` make the change, in the
// primary Claude folder (scope "user") or in a known project folder (scopes
// "local" and "project"). Blocking workers only.
#pragma once

#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct Core;
struct TimelineState;

inline constexpr char kBadMcpName[] = "서버 이름은 영문·숫자·-_ 만";
inline constexpr char kBadMcpScope[] = "범위가 올바르지 않아요";
inline constexpr char kMcpFolderMissing[] = "폴더를 찾을 수 없어요";
inline constexpr char kBadMcpNameOrScope[] = "이름이나 범위가 올바르지 않아요";
inline constexpr char kMcpRootUnknown[] = "작업실 목록에 있는 프로젝트 폴더에서만 바꿀 수 있어요";
inline constexpr char kMaskedUnknown[] = "가려진 값의 원래 값을 찾지 못했어요 — 값을 다시 적어 주세요";
inline constexpr char kRestoredNote[] = "예전 설정은 그대로 되돌려 놓았어요";
inline constexpr char kNotRestoredNote[] = "예전 설정을 되돌리지 못했어요 — 백업 폴더에 사본이 있어요";
inline constexpr uint64_t kMcpEditLimitSecs = 40;

// Replaces (or adds) server `name` of `scope` with `config`: the old entry is
// read first, masked env and header values of `config` take the old entry's
// values, the files are copied, then `claude mcp remove` and `claude mcp
// add-json` (the JSON on standard input) run. When the add fails and the old
// entry is gone, it is added back. The add's text, or why not. Blocks up to
// about two minutes; takes only the locks of the folder lists, briefly.
Result<std::string> save_mcp_server(Core& core, TimelineState& timeline, const std::string& scope,
                                    const std::string& root, const std::string& name, const OJson& config);

// Removes server `name` of `scope` after copying the files; the tool's text,
// or why not. Blocks up to 40 seconds.
Result<std::string> remove_mcp_server(Core& core, TimelineState& timeline, const std::string& scope,
                                      const std::string& root, const std::string& name);

// The stored entry of server `name` of `scope` (a copy), or null when there
// is none: the "mcpServers" of `.claude.json` for "user", of its member for
// `root` under "projects" for "local", of root/.mcp.json for "project".
// Blocks on the file read.
OJson stored_mcp_entry(const std::string& claude_json, const std::string& scope, const std::string& root,
                       const std::string& name);

// `config` with every env and header value that is kMaskedValue replaced by
// the same member of `old_entry`; none when one has no such member. Pure.
std::optional<OJson> unmask_mcp_config(const OJson& config, const OJson& old_entry);

}  // namespace velmora
