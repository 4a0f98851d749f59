// What a session changed: the uncommitted git changes of its folder, parsed
// from a unified diff with firm size limits, and the agent's file edits per
// prompt read from its transcript.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

struct HunkLine {
  char k = ' ';  // ' ', '-' or '+'
  std::optional<uint32_t> old_no;
  std::optional<uint32_t> new_no;
  std::string text;
};

struct Hunk {
  std::string header;
  std::vector<HunkLine> lines;
};

struct FileChange {
  std::string path;
  std::string status;  // "M", "A", "D", "R" or "?"
  uint32_t added = 0;
  uint32_t removed = 0;
  bool binary = false;
  bool truncated = false;
  std::vector<Hunk> hunks;
};

struct GitChanges {
  std::string root;
  std::string branch;
  std::vector<FileChange> files;
  uint32_t added = 0;
  uint32_t removed = 0;
  bool truncated = false;
};

inline constexpr char kNotARepository[] =
    "이 폴더는 git 저장소가 아니에요 — '턴별' 탭에서 에이전트가 고친 것을 볼 수 있어요";

// The start line of a hunk range word ("-12,5" -> 12, "+14" -> 14); 1 for a
// missing, too short or unreadable word. Pure.
uint32_t parse_hunk_range(std::optional<std::string_view> word);

// The text when it has at most `limit` characters; else its first `limit`
// characters, a line feed and "… (N자 더)". Pure.
std::string clip_bytes(std::string_view text, std::size_t limit);

// One file of `git diff --name-status -z`: its status letter, the old path
// of a rename or copy (empty otherwise) and its path.
struct DiffPath {
  char status = 'M';
  std::string old_path;
  std::string path;
};

// The entries of `git diff --name-status -z` output, in git's order. Pure.
std::vector<DiffPath> parse_name_status_z(std::string_view out);

// Parses unified-diff text into `out.files` (tracked files). Each file's path
// is the one of `paths` (the same diff's -z listing) whose names its
// "diff --git a/… b/…" line spells, so a path holding " b/" stays whole;
// without a matching entry, the text after the line's last " b/". Pure.
void parse_unified_diff(std::string_view text, std::vector<FileChange>& out, const std::vector<DiffPath>& paths = {});

// The uncommitted changes of the repository holding `folder`: the diff
// against HEAD (or staged then unstaged before the first commit) and the
// untracked files as added text. The repository's own programs (filters,
// text conversion, fsmonitor, pager, external diff) never run; untracked
// files are examined without following links. kNotARepository when `folder`
// is empty or in no work tree.
Result<GitChanges> working_tree_diff(const std::string& folder);

OJson git_changes_json(const GitChanges& g);

struct FileEdit {
  std::string tool;
  std::string file;
  std::string old_text;
  std::string new_text;
  bool failed = false;
};

struct ChangeTurn {
  std::string prompt;
  uint64_t ts = 0;
  std::vector<FileEdit> edits;
};

// The turns with edits of transcript text (newest first, at most 60). A
// failed tool call marks only its own edits. Pure.
std::vector<ChangeTurn> change_turns(std::string_view text);

OJson change_turns_json(const std::vector<ChangeTurn>& turns);

}  // namespace velmora
