// Claude Code's per-session status files ("sessions/<pid>.json" in each
// configuration folder): the strict reader of one file (`SessFile`), the row
// the merge works from (`SessionRow`) and the scan of every folder. The
// session watcher calls `read_session_files` once a round with no lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/claude_dirs.h"

namespace velmora {

// The largest status file that is read; a bigger one is skipped.
inline constexpr std::size_t kMaxSessFileBytes = 65'536;

// The fields of one status file, in their declared order (the order of the
// array form). Absent optionals were missing or null.
struct SessFile {
  uint32_t pid = 0;
  std::string session_id;
  std::optional<std::string> cwd;
  std::optional<std::string> proc_start;
  std::optional<uint64_t> started_at;
  std::optional<std::string> kind;
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<std::string> waiting_for;
  std::optional<uint64_t> status_updated_at;
  std::optional<uint64_t> updated_at;
  std::optional<std::string> entrypoint;
  std::optional<std::string> host_session_id;
  bool operator==(const SessFile&) const = default;
};

// One session as a status file (or an in-app chat) shows it. Every field set.
struct SessionRow {
  std::string session_id;
  std::string cwd;
  std::string name;
  std::string kind;
  std::string status;
  std::string waiting_for;
  std::string account;  // label of the folder the file was found in
  std::string entrypoint;
  std::string host_session_id;  // only a "local_..." id, else ""
  uint64_t last_update = 0;     // statusUpdatedAt, else updatedAt, else 0
  uint64_t started_at = 0;
  uint32_t pid = 0;
  bool operator==(const SessionRow&) const = default;
};

// The status file in `text`: one JSON object (or a 13-element array in field
// order) with white space around it and nothing else; unknown keys skipped,
// any repeated key, a missing pid/sessionId, a non-string text, or a time that
// is not a plain unsigned integer in range reject it. Pure.
std::optional<SessFile> parse_sess_file(std::string_view text);

// The row of a parsed file found in the folder labelled `account`. Pure.
SessionRow session_row_from(const SessFile& file, const std::string& account);

// The extension rule of status files: the text after the last "." is exactly
// "json", and that dot is not the name's first character. Pure.
bool is_status_file_name(std::string_view name);

// The rows of every live session in the folders' "sessions" folders, folder by
// folder in listing order; none when not one "sessions" folder could be
// listed. Unreadable, oversized, malformed or dead-process files are skipped.
// Touches the file system; call with no lock held.
std::optional<std::vector<SessionRow>> read_session_files(const std::vector<ClaudeDir>& dirs);

}  // namespace velmora
