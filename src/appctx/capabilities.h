// What the UI may call of the window shell's own functions: the main window's
// local page gets the default sets of the core modules and the opener, 94
// functions, and the opener only for mailto:, tel:, http:// and https://.
// Constant; the program's own commands are not in these tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace velmora::appctx {

struct CommandGrant {
  bool local = true;                      // the app's own embedded page
  std::vector<std::string> windows;       // glob patterns of window labels
  std::vector<std::string> webviews;      // glob patterns of web view labels
  std::optional<uint64_t> scope;          // into command scopes
};

struct PermissionScope {
  std::vector<Json> allow;
  std::vector<Json> deny;
};

struct CommandPermissions {
  std::vector<std::string> core_default_set;  // the core group's default: module order
  std::map<std::string, std::vector<CommandGrant>> allowed;  // "module:function"
  std::map<std::string, std::vector<CommandGrant>> denied;
  std::map<uint64_t, PermissionScope> command_scopes;
  std::map<std::string, PermissionScope> global_scopes;  // by module
};

const CommandPermissions& command_permissions();

// "*" any run of characters, "?" one character; everything else literally.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether a call of the shell function `key` from this window and page runs.
bool shell_call_permitted(const CommandPermissions& p, std::string_view key, std::string_view window_label,
                          std::string_view webview_label, bool local_page);

// Whether the opener may open `url` under its global scope.
bool opener_url_permitted(const CommandPermissions& p, std::string_view url);

}  // namespace velmora::appctx
