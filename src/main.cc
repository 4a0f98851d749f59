// Program entry: a command-line mode when the first argument names one,
// otherwise the app.
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (const auto code = velmora::run_cli(args)) return *code;
  velmora::run_app();
}
