// What the UI is told about the Codex connection: whether the app's entries
// are in hooks.json, current for this executable, and trusted by Codex in its
// config.toml (read only, never written). Read afresh on every call; used by
// the Codex connection commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.h"

namespace velmora {

// The status record; JSON keys in field order.
struct CodexStatus {
  bool found = false;
  bool installed = false;       // a PermissionRequest group holds an own entry
  bool current = false;         // that entry has the command for this executable
  bool trust_recorded = false;  // "trustRecorded": every own hook has a trust record
  uint64_t trusted = 0;         // own hooks with a trust record
  uint64_t total = 0;           // table events that hold an own entry
  std::string hooks_path;       // "hooksPath"
  std::optional<std::string> error;
  bool operator==(const CodexStatus&) const = default;
};

// The record as the UI receives it.
OJson codex_status_json(const CodexStatus& status);

// "PermissionRequest" -> "permission_request".
std::string codex_snake_case(std::string_view event);

// True when Codex's config.toml holds a trust record with "trusted_hash" for
// the hook at group `group`, handler `handler` of `event` in `hooks_path`.
bool codex_hook_trusted(std::string_view config_toml, const std::string& hooks_path,
                        std::string_view event, std::size_t group, std::size_t handler);

// The status of the Codex folder; `exe` (when known) decides "current".
// Reads hooks.json and config.toml; takes no lock.
CodexStatus read_codex_status(const std::string& codex_dir, const std::optional<std::string>& exe);

}  // namespace velmora
