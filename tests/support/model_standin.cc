#include "support/model_standin.h"

#include <unistd.h>

#include <chrono>
#include <thread>

namespace velmora {

ModelStandin::ModelStandin(const std::string& dir, const std::string& home, const std::string& command,
                           const std::string& log_path, const EnvMap& extra)
    : dir_(dir) {
  EnvMap env = base_env(home);
  // Extra variables may replace the base ones, but the command, and the log path when given, are
  // set afterwards and win.
  for (const auto& [k, v] : extra) env[k] = v;
  env["STANDIN_COMMAND"] = command;
  if (!log_path.empty()) env["STANDIN_LOG"] = log_path;
  const std::string out = dir + "/standin.out";
  // Its standard input stays open: the stand-in ends when the test lets go of it.
  const Spawned sp = spawn_process({"/usr/bin/python3", std::string(VELMORA_SOURCE_DIR) + "/tests/support/model_standin.py"},
                                   env, dir, out, dir + "/standin.err", "pipe", &stdin_fd_);
  pid_ = sp.pid;
  // 200 rounds of 25 ms make the five seconds; the line feed shows that the port number is
  // complete.
  for (int i = 0; i < 200 && port_ == 0; ++i) {
    const std::string text = slurp(out);
    if (text.find('\n') != std::string::npos) port_ = static_cast<uint16_t>(std::stoi(text));
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

ModelStandin::~ModelStandin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) kill_process(pid_);
}

std::string ModelStandin::errors() const { return slurp(dir_ + "/standin.err"); }

}  // namespace velmora
