// The hook command context: the executable path and signing key that let this
// process write signed command hooks. Process-wide; set once by the desktop
// setup or a settings-changing command-line mode, the first value stays.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The argument that stands in place of the signing key in installed hook
// commands: the hook client then reads signKey from config.json in the data
// folder, so the key never appears on a command line or in settings.json.
inline constexpr const char* kSignKeyFromConfig = "@config";

// The last segment of the hook route in installed hook commands, in place of
// the hook token: the hook client puts in the token of config.json, so the
// token never appears on a command line (which every local user can read).
inline constexpr const char* kTokenFromConfig = "@config";

struct HookCommandContext {
  std::string exe;       // absolute path of this executable
  std::string sign_key;  // the settings' signKey
};

// Sets the context unless it is already set in this process.
void set_hook_command_context(const std::string& exe, const std::string& sign_key);

// The context, or none when no caller has set it.
std::optional<HookCommandContext> hook_command_context();

// Clears the context (tests only).
void reset_hook_command_context_for_test();

}  // namespace velmora
