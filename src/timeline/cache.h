// The transcript index the history views keep: the records recent sessions
// reads (`CacheFile`, `FileIdx`, `Ev`), their JSON form as Core's `history`
// holds it, and the index update. The timeline builds the index; until it
// does, the update leaves it as it is and recent sessions lists Codex only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core_groups.h"
#include "util/json.h"

namespace velmora {

struct Core;

// One event of a transcript; a user prompt has `k` "prompt" and its text.
struct Ev {
  std::string k;
  std::string text;
  bool operator==(const Ev&) const = default;
};

// What the index knows of one transcript file.
struct FileIdx {
  std::string sid;
  std::string cwd;
  std::string title;     // from "customTitle" lines; may be empty
  std::string ai_title;  // from "aiTitle" lines; may be empty
  std::string account;   // label of the Claude folder holding the file
  int64_t first = 0;     // ms of the first line seen
  int64_t last = 0;      // ms of the last line seen
  std::vector<Ev> events;  // file order
  bool operator==(const FileIdx&) const = default;
};

struct CacheFile {
  uint32_t version = 0;
  std::map<std::string, FileIdx> files;  // transcript path -> its index
};

// Brings Core's `history` up to date with the Claude transcripts. The index
// builder is not part of this build yet, so the held index stays as it is.
// Takes the history lock itself; call with no Core lock held.
void update_timeline_cache(Core& core);

// The index entry of one file from its JSON form ({"sid", "cwd", "title",
// "ai_title", "account", "first", "last", "events": [{"k", "text"}]}); a
// missing or mistyped key leaves its field empty. Pure.
FileIdx file_idx_from_json(const OJson& v);

// The JSON form read by file_idx_from_json. Pure.
OJson file_idx_json(const FileIdx& idx);

// The index as Core holds it, in record form. Requires: history lock held.
CacheFile cache_file_from_index(const HistoryIndex& index);

// The text trimmed of white space at both ends; when longer than `limit`
// characters, its first `limit` characters and "…". Never fails.
std::string clip_chars(std::string_view text, std::size_t limit);

}  // namespace velmora
