/*
 * Edits the app's entries in Codex's hooks.json while keeping the user's own entries. Installing
 * and removing share one path: take the settings-file lock, read the document, edit a copy,
 * compare it with the original, and back up and write only on a difference. The edits work on JSON
 * alone, and both use is_own_codex_command to decide which entries may be touched. A file that
 * cannot be read or parsed ends the operation before any write.
 */
#include "codex/codex_hooks.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>

#include "config/agent_settings_file.h"
#include "platform/self_exe.h"
#include "proc/search_path.h"
#include "util/fs.h"
#include "util/placeholders.h"
#include "util/shell_quote.h"
#include "util/utf8.h"

namespace velmora {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of UTF-8 text can be where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

OJson make_entry(const CodexHookRow& row, const std::string& command) {
  OJson entry = OJson::object();
  entry["type"] = "command";
  entry["command"] = command;
  entry["timeout"] = row.timeout_secs;
  entry["statusMessage"] = kCodexStatusMessage;
  // The key is written only when true. Since the finished document is compared with the file,
  // adding "async": false would make an otherwise matching file count as changed.
  if (row.async) entry["async"] = true;
  return entry;
}

OJson make_group(const CodexHookRow& row, const OJson& entry) {
  OJson group = OJson::object();
  if (row.matcher) group["matcher"] = "*";
  group["hooks"] = OJson::array({entry});
  return group;
}

bool is_hooks_group(const OJson& group) {
  // The contains test must come first, because indexing a const JSON object with an absent key is
  // undefined.
  return group.is_object() && group.contains("hooks") && group["hooks"].is_array();
}

// Backs the file up, then replaces it; the caller holds the file's lock. The
// shared backup speaks of an installation; Codex's own wording says "stopped".
Result<BackupPath> backup_and_write_hooks_json(const std::string& path, const OJson& root) {
  Result<std::optional<std::string>> backup = backup_settings(path);
  // A failed backup ends here, before the write, so the file stays as it was. The shared prefix is
  // cut off so that the message does not carry two introductions.
  if (!backup) {
    std::string error = backup.error();
    const std::string_view shared_prefix(kBackupFailedPrefix);
    if (error.rfind(shared_prefix, 0) == 0) error.erase(0, shared_prefix.size());
    return Result<BackupPath>::Err(fill_placeholders(kHooksJsonBackupFailed, {error}));
  }
  if (Status written = write_json_atomic(path, root); !written) {
    return Result<BackupPath>::Err(written.error());
  }
  return Result<BackupPath>::Ok(backup.value());
}

}  // namespace

std::string codex_hooks_path(const std::string& codex_dir) { return join_path(codex_dir, kCodexHooksFile); }

std::string codex_hook_command(std::string_view exe) {
  // For /opt/my app/bin this gives '/opt/my app/bin' --hook codex; the quotes keep the space from
  // splitting the path.
  return shell_quote(utf8_lossy(exe)) + " --hook codex";
}

bool is_own_codex_command(const OJson& entry, const std::optional<std::string>& exe) {
  if (!entry.is_object()) return false;
  const auto it = entry.find("command");
  if (it == entry.end() || !it->is_string()) return false;
  const std::string& command = it->get_ref<const std::string&>();
  if (exe) {
    const std::string path = utf8_lossy(*exe);
    // These exact matches need no known name in the path. They cover the quoted form written now
    // and the double-quoted and bare forms.
    if (command == codex_hook_command(*exe) || command == "\"" + path + "\" --hook codex" ||
        command == path + " --hook codex") {
      return true;
    }
  }
  const std::string lower = lower_ascii(command);
  // Without a match on the path, the flag alone is not enough: "notify --hook codex" stays the
  // user's entry unless one of the names below also occurs in it.
  if (lower.find("--hook codex") == std::string::npos) return false;
  return lower.find("velmora") != std::string::npos || lower.find("sorvane") != std::string::npos ||
         lower.find("tessark") != std::string::npos;
}

bool codex_found(const std::string& codex_dir) {
  if (is_dir(codex_dir)) return true;
  // The app's PATH as repaired at start, not the thin one it inherited.
  const std::optional<std::string> path_env = search_path();
  if (!path_env) return false;
  std::string_view rest(*path_env);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // For "/a::/b" the parts are "/a", an empty one and "/b". The empty one, which by shell
    // convention means the current directory, is skipped.
    if (part.empty()) continue;
    struct stat st{};
    const std::string candidate = join_path(part, "codex");
    // stat follows symbolic links, so a link to a regular file counts. The execute permission is
    // not checked.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

Result<OJson> read_hooks_json(const std::string& path) {
  ReadOutcome read = read_file(path);
  if (read.kind == ReadOutcome::kMissing) return Result<OJson>::Ok(OJson::object());
  if (read.kind == ReadOutcome::kError) return Result<OJson>::Err(read.error);
  // A file that is not UTF-8 goes on to the parser, which refuses it.
  if (is_valid_utf8(read.bytes) && is_blank(read.bytes)) {
    return Result<OJson>::Ok(OJson::object());
  }
  OJson value;
  try {
    value = OJson::parse(read.bytes);
  } catch (const OJson::exception& e) {
    return Result<OJson>::Err(fill_placeholders(kHooksJsonUnreadable, {e.what()}));
  }
  if (!value.is_object()) return Result<OJson>::Err(kHooksJsonNotObject);
  return Result<OJson>::Ok(std::move(value));
}

void apply_codex_hooks(OJson& root, const std::string& command, const std::optional<std::string>& exe) {
  if (!root.contains("hooks") || !root["hooks"].is_object()) root["hooks"] = OJson::object();
  OJson& hooks = root["hooks"];
  for (const CodexHookRow& row : kCodexHookTable) {
    if (!hooks.contains(row.event) || !hooks[row.event].is_array()) hooks[row.event] = OJson::array();
    OJson& groups = hooks[row.event];
    const OJson entry = make_entry(row, command);
    bool replaced = false;
    // Own entries are overwritten where they stand. Codex's trust records are keyed by group and
    // handler position, so moving an entry would detach it from its record. If an event holds
    // several own entries, each is replaced.
    for (OJson& group : groups) {
      if (!is_hooks_group(group)) continue;
      for (OJson& item : group["hooks"]) {
        if (is_own_codex_command(item, exe)) {
          item = entry;
          replaced = true;
        }
      }
    }
    // A new group goes at the end, so the positions of the groups already there do not shift.
    if (!replaced) groups.push_back(make_group(row, entry));
  }
}

void strip_codex_hooks(OJson& root, const std::optional<std::string>& exe) {
  if (!root.contains("hooks") || !root["hooks"].is_object()) return;
  OJson& hooks = root["hooks"];
  strip_hook_entries(hooks, [&](const OJson& entry) { return is_own_codex_command(entry, exe); });
  if (hooks.empty()) json_swap_remove(root, "hooks");
}

Result<BackupPath> write_codex_hooks(const std::string& codex_dir, const std::string& exe) {
  if (!codex_found(codex_dir)) return Result<BackupPath>::Err(kCodexNotFound);
  // Only a missing folder is created: ensure_dir would also reset the bits of
  // an existing one, and Codex's folder is not ours to change.
  if (!is_dir(codex_dir)) {
    if (Status made = ensure_dir(codex_dir, 0700); !made) return Result<BackupPath>::Err(made.error());
  }
  const std::string path = codex_hooks_path(codex_dir);
  // Taken before the read and held until return; otherwise a change made by another holder of this
  // lock between our read and write would be lost.
  SettingsFileLock lock(path);
  Result<OJson> read = read_hooks_json(path);
  if (!read) return Result<BackupPath>::Err(read.error());
  // Edits a copy, since the original is needed for the comparison below.
  OJson root = read.value();
  apply_codex_hooks(root, codex_hook_command(exe), exe);
  // Equal content skips both backup and write. The empty result also tells refresh_codex_hooks
  // that no new trust is needed.
  if (json_equal_unordered(root, read.value())) return Result<BackupPath>::Ok(std::nullopt);
  return backup_and_write_hooks_json(path, root);
}

Result<BackupPath> remove_codex_hooks(const std::string& codex_dir, const std::optional<std::string>& exe) {
  const std::string path = codex_hooks_path(codex_dir);
  // Checked before the lock too, so that a removal with nothing to remove
  // leaves no lock file behind in Codex's folder.
  if (!exists(path)) return Result<BackupPath>::Ok(std::nullopt);
  SettingsFileLock lock(path);
  // The file may have disappeared while this call waited for the lock.
  if (!exists(path)) return Result<BackupPath>::Ok(std::nullopt);
  Result<OJson> read = read_hooks_json(path);
  if (!read) return Result<BackupPath>::Err(read.error());
  OJson root = read.value();
  strip_codex_hooks(root, exe);
  if (json_equal_unordered(root, read.value())) return Result<BackupPath>::Ok(std::nullopt);
  return backup_and_write_hooks_json(path, root);
}

Result<BackupPath> remove_codex_hooks(const std::string& codex_dir) {
  Result<std::string> exe = hook_executable_path();
  // An unknown executable path does not stop the removal; entries are then recognised by flag and
  // name alone.
  return remove_codex_hooks(codex_dir, exe ? std::optional<std::string>(exe.value()) : std::nullopt);
}

}  // namespace velmora
