// The app module, velmora-app.so beside the executable: the desktop app and
// the settings-changing command-line modes with every library they link
// (TLS, libsodium, compression, TOML, simdjson, libcurl). The executable
// itself holds only the modes an agent runs on every event (lib/agent_modes.h)
// and opens the module for everything else, so a hook client's process maps
// little more than the C and C++ runtimes.
#pragma once

namespace velmora {

inline constexpr char kAppModuleName[] = "velmora-app.so";

// Bumped whenever the entry's meaning changes: an executable and a module
// from different builds refuse each other instead of misbehaving.
inline constexpr int kAppModuleAbi = 1;

}  // namespace velmora

// The module's two exported functions: its kAppModuleAbi, and the entry that
// runs the command line as the program entry would (a mode and its exit
// code, else the app, which never returns).
#define VELMORA_APP_ABI "velmora_app_abi"
#define VELMORA_APP_ENTRY "velmora_app_main"
extern "C" {
typedef int (*VelmoraAppAbi)();
typedef int (*VelmoraAppEntry)(int argc, char** argv);
}

namespace velmora {

// Opens the module beside the running executable and hands it the command
// line; its exit code. When the module is missing or foreign, says so on
// standard error and returns 1.
int run_app_module(int argc, char** argv);

}  // namespace velmora
