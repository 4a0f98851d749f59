// The desktop module (velmora-desktop.so beside the executable), opened at
// first use and kept for the life of the process. The app opens it for its
// window; notifications, the X11 idle time and window activation go through
// it too, so no desktop library is mapped until one of them is needed and the
// hook client and the command-line modes never map one.
#pragma once

#include <string>

#include "desktop/shell_abi.h"

namespace velmora {

inline constexpr char kDesktopModuleName[] = "velmora-desktop.so";

// The module's function table, or null when it is missing or foreign (why in
// desktop_module_error()). Loaded once; thread-safe.
const VelmoraShell* desktop_module();
const std::string& desktop_module_error();

// velmora-desktop.so in the running executable's folder.
std::string desktop_module_path();

}  // namespace velmora
