// Writing and removing Claude Code's sub-agent files from the workshop's
// form: validation, the file text (managed keys from the form, every other
// front-matter key of the previous file kept), the backup copy first, the
// atomic write, renames and moves between roots. Edits reach only the agents
// folders of the roots the workshop lists, and only while those folders'
// real paths stay inside their roots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "workshop/listing.h"

namespace velmora {

struct Core;
struct TimelineState;

inline constexpr char kRootNotListed[] = "저장할 곳을 찾지 못했어요 — 작업실 목록에 있는 곳에만 저장할 수 있어요";
inline constexpr char kBadAgentName[] = "이름은 영문 소문자·숫자·하이픈만(예: code-reviewer)";
inline constexpr char kNoDescription[] = "설명을 적어 주세요 — Claude 가 이 설명을 보고 언제 부를지 정해요";
inline constexpr char kNoBody[] = "지시(시스템 프롬프트)를 적어 주세요";
inline constexpr char kNotOneLine[] = "설명·도구·모델·색은 한 줄로 적어 주세요";
inline constexpr char kBadTools[] = "도구 칸엔 도구 이름(예: Read, Bash(git:*))만 적어 주세요";
inline constexpr char kBadModel[] = "모델 칸엔 모델 이름(예: sonnet)만 적어 주세요";
inline constexpr char kBadColor[] = "색 칸엔 색 이름(예: blue)만 적어 주세요";
inline constexpr char kNoPlace[] = "저장할 곳을 찾지 못했어요";
inline constexpr char kAgentExists[] = "같은 이름의 에이전트가 이미 있어요 — 다른 이름을 골라 주세요";
inline constexpr char kAgentsDirOutside[] = "에이전트 폴더가 링크로 이 폴더 바깥을 가리키고 있어서 손대지 않았어요";
inline constexpr char kCannotDelete[] = "지울 수 없는 파일이에요";

// The roots an agent edit may touch.
struct AgentPlaces {
  std::optional<std::string> primary;  // none: no Claude folder is known
  std::vector<std::string> projects;   // known_project_dirs
};

// Writes the agent file of `def` into the agents folder of its root and
// returns its path. With `old_path` (where the agent was loaded from) the
// save is an edit: the old file's extra front-matter lines are carried over,
// and when the path changes (a rename, or a move to another root) the old
// file is backed up and removed. A new name that is another agent's file is
// refused. `base` is the data folder holding the backups. Blocks; no locks.
Result<std::string> save_agent_file(const std::string& base, const AgentPlaces& places, const AgentDef& def,
                                    const std::optional<std::string>& old_path);

// Backs up and deletes `path` when it is an existing ".md" file directly in
// the agents folder (either scope) of one of `roots`. Blocks; no locks.
Status remove_agent_file(const std::string& base, const std::string& path, const std::vector<std::string>& roots);

// The text of an agent file: the front matter of `def` with `extra` before
// its closing line, a blank line and the trimmed body; every line ends in LF.
// Pure.
std::string render_agent_file(const AgentDef& def, std::string_view extra);

// The places of the running app: the primary Claude folder and the known
// project folders. Takes those lookups' locks one at a time.
AgentPlaces agent_places(Core& core, TimelineState& timeline);

// save_agent_file and remove_agent_file for the running app's roots; delete
// fails with kNoClaudeFolder while no Claude folder is known.
Result<std::string> save_agent(Core& core, TimelineState& timeline, const AgentDef& def,
                               const std::optional<std::string>& old_path);
Status delete_agent(Core& core, TimelineState& timeline, const std::string& path);

}  // namespace velmora
