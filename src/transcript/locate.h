// Finding the record file of one agent session: a Claude Code transcript
// under a configuration folder's "projects", or a Codex rollout under the
// Codex data folder's "sessions". Ids are checked before any folder is
// touched, so an id can never name a path outside those folders.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// True when `id` is not empty and made only of ASCII letters, digits and "-". Pure.
bool is_record_id(std::string_view id);

// The first projects/<folder>/<id>.jsonl that is a regular file, trying the
// Claude folders in order; none for an invalid id. Blocking file I/O, no locks.
std::optional<std::string> find_claude_transcript(const std::vector<std::string>& claude_folders,
                                                  std::string_view id);

// The Codex rollout of `id` under `codex_home`/sessions: a "rollout-*.jsonl"
// whose name holds the id anywhere in the tree, else a file of today's or
// yesterday's date folder whose first line has the id at "/payload/id". None
// for ids shorter than 8 characters or not record ids. Blocking, no locks.
std::optional<std::string> find_codex_rollout_in(const std::string& codex_home, std::string_view id);

// find_codex_rollout_in with the Codex data folder (`codex_home`); none when
// there is none.
std::optional<std::string> find_codex_rollout(std::string_view id);

}  // namespace velmora
