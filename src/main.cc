// Program entry: the modes an agent runs on every event are handled here, in
// the executable, which links little beyond the C and C++ runtimes; every
// other command line (the settings-changing modes and the app) runs in the
// app module beside it.
#include <string>
#include <vector>

#include "lib/agent_modes.h"
#include "platform/app_module.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  if (const auto code = velmora::run_agent_mode(args)) return *code;
  return velmora::run_app_module(argc, argv);
}
