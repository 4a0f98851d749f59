// Rewriting an agent's own settings file (Claude Code's settings.json, Codex's
// hooks.json) without losing anything of the user's: the per-file lock, the
// backups beside the file, the atomic JSON writer and the member-removal rule.
// Used by the Claude Code hook installation and the Codex hook connection.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <functional>
#include <string>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

// Backup names: "<file name>" + prefix + local stamp "%Y%m%d-%H%M%S", with
// "-01", "-02", ... appended when a backup of the same second already exists.
inline constexpr const char* kBackupPrefix = ".velmora-backup-";
// Backups made by earlier versions; they count towards the ten that remain.
inline constexpr const char* kOldBackupPrefix = ".sorvane-backup-";
// How many backups of one file remain after a new one.
inline constexpr int kBackupsKept = 10;

// The backup copy failed; followed by the system's error text.
inline constexpr const char* kBackupFailedPrefix = "백업 실패라 설치를 멈췄어요: ";

// Serialises read-modify-write of one settings file: a process-wide mutex for
// the file plus an flock on its lock file in the data folder, so the app and a
// command-line mode (or two refreshes) never interleave. Take it before reading
// the file and keep it until the write is done. Not re-entrant: never take the
// lock of a file twice on one thread. When the lock file cannot be opened (the
// folder does not exist yet) only the in-process mutex is held.
class SettingsFileLock {
 public:
  explicit SettingsFileLock(const std::string& path);
  ~SettingsFileLock();
  SettingsFileLock(const SettingsFileLock&) = delete;
  SettingsFileLock& operator=(const SettingsFileLock&) = delete;

 private:
  std::shared_ptr<std::mutex> mu_;
  int fd_ = -1;
};

// The file a write of `path` replaces: the fully resolved target when `path`
// is a symbolic link (the path itself when it cannot be resolved), else `path`.
// The lock file that serialises writers of `path` across processes: in the
// app's data folder, named by a digest of the resolved target. Creates its folder.
std::string settings_lock_path(const std::string& path);

std::string settings_write_target(const std::string& path);

// Copies the file to a fresh backup sibling (same mode) and prunes the oldest
// backups so that kBackupsKept remain. Returns the backup path, none when the
// file does not exist, or kBackupFailedPrefix + the error. Caller holds the
// file's SettingsFileLock.
Result<std::optional<std::string>> backup_settings(const std::string& path);

// Writes `value` indented by two spaces plus one line feed to a unique
// temporary sibling of the target, fsyncs it and renames it over the target
// (through a symbolic link to its file). An existing file keeps its mode; a new
// file is 0600 since the app's entries carry the hook token. Returns the
// system's error text on failure. Temporary siblings that a killed write
// left behind are removed first. Caller holds the file's SettingsFileLock.
Status write_json_atomic(const std::string& path, const OJson& value);

// Removes the temporary siblings of `target` that a killed write left behind:
// "<stem>.json.sorvane-tmp", and "<stem>.json.sorvane-tmp.<pid>.<n>" whose
// writer is this process or no longer runs. Regular files only. Caller holds
// the file's SettingsFileLock, so no write of this process is in flight.
void remove_stale_temps(const std::string& target);

// The name of the temporary file for a write of `target`: its extension
// replaced by "json.sorvane-tmp", plus ".<pid>.<n>" so no two writers share it.
std::string unique_temp_path(const std::string& target);

// Removes member `key` from an object; the object's last member moves into the
// freed place (the order rule of the agents' files). False when absent.
bool json_swap_remove(OJson& object, const std::string& key);

// JSON equality where objects compare as sets of members (key order ignored)
// and lists compare in order.
bool json_equal_unordered(const OJson& a, const OJson& b);

// Removes from an agent's "hooks" object (event -> groups -> "hooks" entries)
// every entry that `is_own` accepts; groups left empty and events left
// without groups disappear, everything of the user's stays in place.
void strip_hook_entries(OJson& hooks, const std::function<bool(const OJson&)>& is_own);

}  // namespace velmora
