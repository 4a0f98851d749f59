// The one resolver of the app data folder, shared by the desktop app, every
// command-line mode and the hook clients, so they always agree on config.json.
#pragma once

#include <optional>
#include <string>

namespace velmora {

// The bundle identifier that names the data folder.
inline constexpr const char* kAppId = "com.orlenta.tessark";

// $XDG_DATA_HOME/com.orlenta.tessark (absolute XDG_DATA_HOME only), else
// ~/.local/share/com.orlenta.tessark; without a home folder
// $XDG_RUNTIME_DIR/com.orlenta.tessark, else a private mkdtemp folder.
// Does not create the folder (see ensure_data_dir).
std::string resolve_data_dir();

// resolve_data_dir(), created 0700 with its parents. Returns the path even
// when creating fails (the first write then fails and says why).
std::string ensure_data_dir();

}  // namespace velmora
