// The app's own entries in Codex's hooks.json: the nine hooked events, how an
// entry of ours is told apart from the user's, and the install and removal
// that touch nothing else. Called by the Codex connection commands, the hook
// refresh and the command-line hook removal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

// One row of the Codex hook table.
struct CodexHookRow {
  const char* event;
  int timeout_secs;
  bool matcher;  // the group carries "matcher": "*"
  bool async;    // the entry carries "async": true
};

// The nine rows in writing order.
inline constexpr CodexHookRow kCodexHookTable[] = {
    {"PermissionRequest", 86400, true, false}, {"SessionStart", 10, false, true},
    {"UserPromptSubmit", 10, false, true},     {"PreToolUse", 10, true, true},
    {"PostToolUse", 10, true, true},           {"Stop", 10, false, true},
    {"SubagentStart", 10, false, true},        {"SubagentStop", 10, false, true},
    {"SessionEnd", 3, false, false},
};

inline constexpr const char* kCodexStatusMessage = "벨모라";
inline constexpr const char* kCodexHooksFile = "hooks.json";
inline constexpr const char* kCodexNotFound =
    "이 PC 에서 Codex 를 찾지 못했어요 — Codex CLI 를 설치하고 한 번 켠 뒤 다시 눌러 주세요";
inline constexpr const char* kHooksJsonUnreadable = "hooks.json 을 읽을 수 없어 건드리지 않았어요: {}";
inline constexpr const char* kHooksJsonNotObject = "hooks.json 이 객체가 아니라 건드리지 않았어요";
inline constexpr const char* kHooksJsonBackupFailed = "백업 실패라 멈췄어요: {}";

// The optional backup path of a change: present exactly when an existing
// file was rewritten.
using BackupPath = std::optional<std::string>;

// "<folder>/hooks.json".
std::string codex_hooks_path(const std::string& codex_dir);

// The command written for `exe`: the path single-quoted for a POSIX shell,
// then " --hook codex". Invalid UTF-8 in the path is replaced.
std::string codex_hook_command(std::string_view exe);

// True when the entry's "command" marks it as the app's: it holds
// "--hook codex" and one of the app's names (case-insensitive), or it is the
// command the app writes for `exe` (also its older double-quoted and bare
// forms), so an install path without the app's name is still recognised.
bool is_own_codex_command(const OJson& entry, const std::optional<std::string>& exe = std::nullopt);

// True when the Codex folder is a directory or PATH holds a regular file "codex".
bool codex_found(const std::string& codex_dir);

// The contents of hooks.json: an empty object when missing or blank, else the
// parsed object; a file that cannot be read, parsed or is not an object gives
// the reason and must not be written.
Result<OJson> read_hooks_json(const std::string& path);

// Installs or refreshes the app's entries for `exe`, replacing own entries in
// place. Nothing is written when the file is already right. Takes the
// settings-file lock of hooks.json for the whole read-change-write.
Result<BackupPath> write_codex_hooks(const std::string& codex_dir, const std::string& exe);

// Removes every own entry (recognised also by `exe`'s command when given),
// then emptied groups, events and "hooks". Takes the settings-file lock of
// hooks.json for the whole read-change-write.
Result<BackupPath> remove_codex_hooks(const std::string& codex_dir, const std::optional<std::string>& exe);

// remove_codex_hooks with this executable's own path, when it can be found.
Result<BackupPath> remove_codex_hooks(const std::string& codex_dir);

// The edit of write_codex_hooks on a document (no files): `root` gets the
// nine own entries for `command`. Exposed for the status and tests.
void apply_codex_hooks(OJson& root, const std::string& command, const std::optional<std::string>& exe);

// The edit of remove_codex_hooks on a document (no files).
void strip_codex_hooks(OJson& root, const std::optional<std::string>& exe);

}  // namespace velmora
