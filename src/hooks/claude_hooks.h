// Everything the app writes into Claude Code's settings.json: the table of
// hooked events, the app's own hook and status-line entries, how they are told
// apart from the user's, installing, refreshing and removing them, and the
// records that report what is installed. Called by the command-line modes, the
// app's hook commands, the start-up refresh and the session watcher's repair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/claude_dirs.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

// Texts of this module.
inline constexpr const char* kSettingsUnreadablePrefix =
    "settings.json 을 읽을 수 없어 건드리지 않았어요: ";
inline constexpr const char* kSettingsNotObjectMessage =
    "settings.json 이 객체가 아니라 건드리지 않았어요";
inline constexpr const char* kForeignStatuslineMessage =
    "이미 직접 만든 상태줄이 있어서 바꾸지 않았어요. 한도 표시는 그 상태줄에서 `velmora --statusline` "
    "을 함께 부르면 돼요.";
inline constexpr const char* kStatuslineDocNotObjectMessage = "settings.json 이 객체가 아니에요";
inline constexpr const char* kNoHomeMessage = "홈 폴더를 찾을 수 없어요";

// The label of the default Claude Code folder.
inline constexpr const char* kDefaultClaudeLabel = "기본";
// The path prefix of every hook route; an entry holding it is the app's.
inline constexpr const char* kHookRoutePrefix = "/tessark/";

// One row of the hooked-event table.
struct ClaudeHookRow {
  const char* event;
  bool matcher;         // group carries "matcher": "*"
  int timeout_secs;
  bool signed_command;  // a command hook running this executable as the signed client
};

// The thirteen hooked events, in the order they are written.
const std::array<ClaudeHookRow, 13>& claude_hook_table();

// Who owns a file's "statusLine".
enum class StatuslineOwner { None, Ours, Foreign };

// "None", "Ours", "Foreign" (command-line output).
const char* statusline_owner_name(StatuslineOwner owner);
// "none", "ours", "foreign" (the UI's form).
const char* statusline_owner_key(StatuslineOwner owner);

// One Claude Code folder's installation state.
struct AccountHookState {
  std::string label;
  std::string dir;
  bool auto_found = false;  // JSON key "auto"
  bool installed = false;   // "hooks" holds at least one own entry
  StatuslineOwner statusline = StatuslineOwner::None;
  bool used = false;        // has "projects", "sessions" or ".credentials.json"
  bool current = true;      // the hook status command sets it from hooks_need_rewrite
  std::string display;
};

// The hook status record of the default folder (plus the accounts the app adds).
struct HookStatus {
  bool installed = false;
  std::string settings_path;
  std::optional<std::string> backup_path;
  uint16_t port = 0;
  std::optional<std::string> error;
  StatuslineOwner statusline = StatuslineOwner::None;
  std::vector<AccountHookState> accounts;
};

// The UI's JSON forms, keys in record order.
OJson account_hook_state_to_json(const AccountHookState& s);
OJson hook_status_to_json(const HookStatus& s);

// What a hook installation did.
struct HookWriteResult {
  std::optional<std::string> backup;  // the backup made; none when there was no file
  // True when no hook command context was set, so the PermissionRequest row
  // was left out instead of being installed as an unsigned HTTP hook.
  bool permission_left_out = false;
};

// The hook URL of a folder: the default form for the label "기본", else the
// form carrying "claude@<label>".
std::string claude_hook_url(uint16_t port, const std::string& token, const std::string& label);

// The hook URL as a command carries it: the token segment replaced by
// kTokenFromConfig, which the hook client fills in from config.json.
std::string command_hook_url(const std::string& url);

// The signed hook command for `exe` and `url`: the quoted path, then
// "--hook-sig @config --hook-url <url without its token>" (the client reads
// the key and the token itself).
std::string claude_hook_command(const std::string& exe, const std::string& url);

// The status-line command for `exe`: the quoted path, then "--statusline".
std::string statusline_command(const std::string& exe);

// The executable whose commands count as the app's own: the hook command
// context's path when set, else this process's own path when usable.
std::optional<std::string> current_hook_exe();

// True when `entry` is one of the app's hook entries: its "url" or "command"
// holds "/tessark/", or its command runs `exe` as the signed hook client.
bool is_own_hook_entry(const OJson& entry, const std::optional<std::string>& exe);

// Reads a settings.json: its object; the empty object when missing or blank;
// else the user's message (unparsable, not an object) or the system's text.
Result<OJson> read_settings_json(const std::string& path);

// `count` plus the number of own entries in one event's list of groups.
std::size_t count_own_hooks(std::size_t count, const OJson& groups);

// The owner of the document's "statusLine"; `exe` is the current executable.
StatuslineOwner classify_statusline(const OJson& doc, const std::optional<std::string>& exe);
StatuslineOwner classify_statusline(const OJson& doc);

// The document with "statusLine" set to the entry for `command`, or the
// foreign-status-line / not-an-object message.
Result<OJson> set_statusline(OJson doc, const std::string& command);

// Removes the own entries from a "hooks" object, then emptied groups and events.
void strip_own_claude_hooks(OJson& hooks);

// The document with the user's hooks first and one fresh own group per row
// after them. `doc` must be an object. Reads the hook command context.
OJson build_claude_hooks(OJson doc, const std::string& url);

// Installs the own hooks in `dir`/settings.json (backup first). Takes the
// file's SettingsFileLock.
Result<HookWriteResult> write_claude_hooks(const std::string& dir, const std::string& url);

// Removes the own hooks (and, when `statusline` is true, an own status line).
// Returns the backup path, or none when nothing needed writing. Takes the
// file's SettingsFileLock.
Result<std::optional<std::string>> remove_claude_hooks(const std::string& dir, bool statusline);

// Sets the status line to `exe`'s command; refuses a foreign one. Returns the
// backup path or none. Takes the file's SettingsFileLock.
Result<std::optional<std::string>> install_statusline_entry(const std::string& dir,
                                                            const std::string& exe);

// True when the folder holds own hooks that differ from a fresh build for `url`.
bool hooks_need_rewrite(const std::string& dir, const std::string& url);

// The folder's installation state (`current` true).
AccountHookState claude_hooks_state(const ClaudeDir& dir);

// The default folder's status with `port` and `backup`; error none, no accounts.
HookStatus claude_hook_status(uint16_t port, std::optional<std::string> backup);

// Installs the hooks into the default folder only.
Result<HookWriteResult> install_hooks_cli(uint16_t port, const std::string& token);

// The settings a refresh works from, copied under the settings lock.
struct RefreshWishes {
  uint16_t port = 0;
  std::string token;
  bool hooks_wanted = false;
  bool statusline_wanted = false;
};

// What a refresh of the Claude folders did.
struct RefreshOutcome {
  bool rewrote_hooks = false;               // some folder's hooks were (re)installed
  std::optional<std::string> last_backup;   // backup of the last such rewrite
};

// Brings every folder's own hooks and status line up to date, never removing
// anything; failures are skipped. `exe` is this executable, when known. No
// locks of Core are needed; each file's SettingsFileLock is taken in turn.
RefreshOutcome refresh_claude_folders(const std::vector<ClaudeDir>& dirs, const RefreshWishes& wishes,
                                      const std::optional<std::string>& exe);

// Rewrites an own status line whose command is not `exe`'s (installs one when
// `wanted` and there is none). A foreign status line is never touched.
void refresh_statusline(const std::string& dir, const std::string& exe, bool wanted);

}  // namespace velmora
