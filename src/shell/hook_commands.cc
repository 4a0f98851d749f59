/*
 * Carries out the hook panel's actions over the known Claude folders and answers with a freshly
 * collected status. Installing and removing follow one path: visit each folder, note failures
 * without stopping, remember the backups, store the user's wish, then read the state back from the
 * folders. Adding or removing an account first edits the folder lists in the settings and then
 * repeats the folder search. The remembered backup and the server error are shared cells in Core,
 * each read or written under its own mutex.
 */
#include "shell/hook_commands.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "config/agent_settings_file.h"
#include "config/claude_dirs.h"
#include "core/claude_dir_cache.h"
#include "core/shared_settings.h"
#include "hooks/refresh.h"
#include "platform/self_exe.h"
#include "shell/prefs.h"
#include "util/fs.h"

namespace velmora {
namespace {

constexpr char kSettingsFile[] = "settings.json";

std::string joined(const std::vector<std::string>& failures) {
  std::string out;
  for (const std::string& f : failures) {
    if (!out.empty()) out += " / ";
    out += f;
  }
  return out;
}

void remember_backup(Core& core, const std::optional<std::string>& backup) {
  // A folder that produced no backup must not erase the path remembered from an earlier one; after
  // a loop over several folders the last backup made is the one kept.
  if (!backup) return;
  std::lock_guard<std::mutex> lock(core.hooks_backup_mu);
  core.hooks_backup = backup;
}

std::string trim_blanks(const std::string& s) {
  const char* blanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Folds only A-Z, byte by byte, so non-ASCII characters in a path must match exactly.
bool ascii_iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Takes the app's own status line out of one folder's file; any failure
// leaves that folder as it was.
void remove_own_statusline(Core& core, const std::string& dir) {
  const std::string path = join_path(dir, kSettingsFile);
  // Taken before the read and held to the end of the function, so the ownership check, the backup
  // and the write all concern the same document.
  SettingsFileLock lock(path);
  Result<OJson> read = read_settings_json(path);
  if (!read.ok()) return;
  OJson doc = std::move(read).value();
  // A status line that belongs to someone else, or none at all, ends the work here with the file
  // untouched.
  if (classify_statusline(doc, current_hook_exe()) != StatuslineOwner::Ours) return;
  Result<std::optional<std::string>> backup = backup_settings(path);
  // Without a backup the file is not edited.
  if (!backup.ok()) return;
  if (doc.is_object()) json_swap_remove(doc, "statusLine");
  if (!write_json_atomic(path, doc).ok()) return;
  remember_backup(core, backup.value());
}

}  // namespace

HookStatus collect_hook_status(Core& core) {
  const uint16_t port = setting(core, &Settings::port);
  std::optional<std::string> backup;
  {
    std::lock_guard<std::mutex> lock(core.hooks_backup_mu);
    backup = core.hooks_backup;
  }
  HookStatus status = claude_hook_status(port, std::move(backup));
  const StatuslineOwner default_owner = status.statusline;
  // The value so far describes the default folder alone; the loop below sets it again if any known
  // folder has the hooks.
  status.installed = false;
  {
    std::lock_guard<std::mutex> lock(core.server_error_mu);
    status.error = core.server_error;
  }
  const std::string token = setting(core, &Settings::token);
  bool any_ours = false;
  for (const ClaudeDir& dir : claude_dirs(core)) {
    AccountHookState account = claude_hooks_state(dir);
    if (account.installed) {
      // Compares against the URL an install would write now, so a changed port or token shows up
      // as not current. Folders without the hooks skip the comparison.
      account.current = !hooks_need_rewrite(dir.dir, claude_hook_url(port, token, dir.label));
      status.installed = true;
    }
    any_ours = any_ours || account.statusline == StatuslineOwner::Ours;
    status.accounts.push_back(std::move(account));
  }
  // One folder with the app's status line is enough to report Ours; otherwise the default folder's
  // owner is shown, which keeps a foreign status line visible.
  status.statusline = any_ours ? StatuslineOwner::Ours : default_owner;
  return status;
}

void set_wanted_flags(Core& core, std::optional<bool> hooks, std::optional<bool> statusline) {
  // A failed write keeps the wish for this run; the next saved change carries it.
  (void)change_settings(core, [&](Settings& s) {
    if (hooks) s.hooks_wanted = *hooks;
    if (statusline) s.statusline_wanted = *statusline;
  });
}

Result<HookStatus> install_hooks_command(Core& core) {
  // A copy that vanishes after the next restart would leave every agent
  // calling a dead path.
  const Result<std::string> exe = hook_executable_path();
  // Only a transient location stops the install. Other lookup errors pass, because the hooks are
  // written with a URL and do not need the path.
  if (!exe.ok() && exe.kind() == ErrorKind::kTransientLocation) return Result<HookStatus>::Err(exe.error());
  // Both values come from one read, so the URL cannot mix a port and a token from two different
  // settings states.
  const auto [port, token] = read_settings(core, [](const Settings& s) { return std::make_pair(s.port, s.token); });
  std::vector<std::string> failures;
  for (const ClaudeDir& dir : claude_dirs(core)) {
    Result<HookWriteResult> written = write_claude_hooks(dir.dir, claude_hook_url(port, token, dir.label));
    if (!written.ok()) {
      failures.push_back(dir.label + ": " + written.error());
      continue;
    }
    remember_backup(core, written.value().backup);
  }
  // The wish is stored even when folders failed, since it records what the user asked for and not
  // what was achieved.
  set_wanted_flags(core, true, std::nullopt);
  HookStatus status = collect_hook_status(core);
  if (failures.empty()) return Result<HookStatus>::Ok(std::move(status));
  // Judged from the files after the attempt: if every write failed but older hooks are still in
  // place, the answer is a status with an error text, not an Err.
  if (!status.installed) return Result<HookStatus>::Err(joined(failures));
  status.error = kSomeNotInstalledPrefix + joined(failures);
  return Result<HookStatus>::Ok(std::move(status));
}

HookStatus remove_hooks_command(Core& core) {
  std::vector<std::string> failures;
  for (const ClaudeDir& dir : claude_dirs(core)) {
    Result<std::optional<std::string>> removed = remove_claude_hooks(dir.dir, false);
    if (!removed.ok()) {
      failures.push_back(dir.label + ": " + removed.error());
      continue;
    }
    remember_backup(core, removed.value());
  }
  set_wanted_flags(core, false, std::nullopt);
  HookStatus status = collect_hook_status(core);
  if (!failures.empty()) status.error = kSomeNotRemovedPrefix + joined(failures);
  return status;
}

Result<HookStatus> install_statusline_command(Core& core) {
  const Result<std::string> exe = hook_executable_path();
  // Unlike the hook install, any lookup error ends the command, because the path itself is written
  // into the entry.
  if (!exe.ok()) return Result<HookStatus>::Err(exe.error());
  std::vector<std::string> failures;
  for (const ClaudeDir& dir : claude_dirs(core)) {
    Result<std::optional<std::string>> written = install_statusline_entry(dir.dir, exe.value());
    if (!written.ok()) {
      failures.push_back(dir.label + ": " + written.error());
      continue;
    }
    remember_backup(core, written.value());
  }
  set_wanted_flags(core, std::nullopt, true);
  HookStatus status = collect_hook_status(core);
  const bool any_ours = std::any_of(status.accounts.begin(), status.accounts.end(),
                                    [](const AccountHookState& a) { return a.statusline == StatuslineOwner::Ours; });
  if (!failures.empty() && !any_ours) return Result<HookStatus>::Err(joined(failures));
  return Result<HookStatus>::Ok(std::move(status));
}

HookStatus remove_statusline_command(Core& core) {
  for (const ClaudeDir& dir : claude_dirs(core)) remove_own_statusline(core, dir.dir);
  set_wanted_flags(core, std::nullopt, false);
  return collect_hook_status(core);
}

Result<HookStatus> add_account_command(Core& core, CostState& cost, AppHandle& app, const std::string& raw) {
  const std::string dir = trim_blanks(raw);
  if (!is_dir(dir)) return Result<HookStatus>::Err(kNoFolderMessage);
  // Either sign is enough: a settings.json or a projects folder.
  if (!exists(join_path(dir, kSettingsFile)) && !is_dir(join_path(dir, "projects"))) {
    return Result<HookStatus>::Err(kNotClaudeFolderMessage);
  }
  (void)change_settings(core, [&](Settings& s) {
    auto& extra = s.extra_claude_dirs;
    // Compared as exact text, so adding the same path twice leaves one entry.
    if (std::find(extra.begin(), extra.end(), dir) == extra.end()) extra.push_back(dir);
  });
  (void)discover_claude_dirs(core);
  // Runs after the setting is saved and the folders are searched again, so the new folder can be
  // included.
  refresh_claude_hooks(core);
  wake_vault(cost);
  app.emit_event("rozid://prefs", OJson(nullptr));
  return Result<HookStatus>::Ok(collect_hook_status(core));
}

HookStatus remove_account_command(Core& core, const std::string& dir) {
  const std::string default_dir = default_claude_dir().value_or("");
  (void)change_settings(core, [&](Settings& s) {
    auto& extra = s.extra_claude_dirs;
    // Must be read before the erase below, which removes the evidence.
    const bool was_added = std::find(extra.begin(), extra.end(), dir) != extra.end();
    extra.erase(std::remove(extra.begin(), extra.end(), dir), extra.end());
    // An added folder is simply forgotten, and the default folder is never hidden. Only a folder
    // that was found by the search goes on to the hidden list, as erasing it from the added ones
    // would not keep it away.
    if (was_added || ascii_iequal(dir, default_dir)) return;
    auto& hidden = s.hidden_claude_dirs;
    if (std::find(hidden.begin(), hidden.end(), dir) == hidden.end()) hidden.push_back(dir);
  });
  // The folder may be gone or unreadable; it leaves the list either way.
  (void)remove_claude_hooks(dir, true);
  (void)discover_claude_dirs(core);
  return collect_hook_status(core);
}

}  // namespace velmora
