// Where the workshop works: the primary Claude folder (scope "user"), the
// project folders the app knows (scope "project", and "local" for the MCP
// servers Claude Code keeps per project), the agents and skills folders of a
// root and the location of `.claude.json`. The listing and every edit start
// from these, so an edit can only reach what the listing showed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmora {

struct Core;
struct TimelineState;

inline constexpr char kNoClaudeFolder[] = "Claude 설정 폴더를 찾지 못했어요";
inline constexpr std::size_t kMaxProjectDirs = 12;
// Sessions whose transcripts moved within this long count as recent.
inline constexpr int64_t kRecentSessionMs = 1'209'600'000;

// The first known Claude folder, or kNoClaudeFolder. Takes the folder-list
// lock briefly (inside claude_dirs); any thread.
Result<std::string> primary_claude_dir(Core& core);

// The project folders, at most 12: the working folders of the tracked
// sessions in list order, then those of the transcripts the loaded timeline
// index saw within 14 days, newest first. Takes the sessions lock and then
// the timeline lock, one at a time, only to copy; never loads the index.
// Checks the folders with no lock held. Blocks on file system checks.
std::vector<std::string> known_project_dirs(Core& core, TimelineState& timeline);

// Appends `dir` unless it is empty, not absolute, not a directory (links
// followed), already listed under the same folder_key, or the list is full.
void add_project_dir(std::vector<std::string>& list, const std::string& dir);

// Whether `dir` names one of `roots` (folder_key equality).
bool is_listed_root(const std::vector<std::string>& roots, std::string_view dir);

// The `.claude.json` Claude Code keeps for `claude_dir`: HOME/.claude.json
// when the folder is the default one, CLAUDE_CONFIG_DIR is unset and that
// file exists; else claude_dir/.claude.json.
std::string claude_json_path(const std::string& claude_dir);

// ROOT/agents for scope "user", ROOT/.claude/agents for any other scope.
std::string agents_dir_of(std::string_view scope, const std::string& root);

// ROOT/skills for scope "user", ROOT/.claude/skills for any other scope.
std::string skills_dir_of(std::string_view scope, const std::string& root);

}  // namespace velmora
