// The app module's entry (velmora-app.so): the settings-changing command-line
// modes, else the desktop app. The executable (main.cc) opens the module only
// for these; it runs the agents' own modes itself.
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/cli.h"
#include "platform/app_module.h"

extern "C" __attribute__((visibility("default"))) int velmora_app_abi() { return velmora::kAppModuleAbi; }

extern "C" __attribute__((visibility("default"))) int velmora_app_main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (const auto code = velmora::run_cli(args)) return *code;
  velmora::run_app();
}
