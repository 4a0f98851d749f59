// The model stand-in (model_standin.py): a tiny local server that answers the
// real agent CLIs as their model would, asking for one shell command and then
// finishing. Tests point ANTHROPIC_BASE_URL at it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "support/process.h"

namespace velmora {

class ModelStandin {
 public:
  // Starts it in `dir` (its output files go there) with `home` as HOME; the
  // model asks to run `command`. `log_path`, when given, receives its log.
  // port() is 0 when it did not come up within five seconds.
  // `extra` is added to its environment (STANDIN_USAGE, STANDIN_NO_TOOL,
  // STANDIN_BODIES, STANDIN_SLOW_SECS).
  ModelStandin(const std::string& dir, const std::string& home, const std::string& command,
               const std::string& log_path = "", const EnvMap& extra = {});
  ~ModelStandin();
  ModelStandin(const ModelStandin&) = delete;
  ModelStandin& operator=(const ModelStandin&) = delete;

  uint16_t port() const { return port_; }
  // What it wrote to standard error, for failure messages.
  std::string errors() const;

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  uint16_t port_ = 0;
};

// `env` for a `claude -p` run against `standin`: its address, a dummy key,
// and no update check, telemetry or other outside traffic.
inline EnvMap claude_env(EnvMap env, const ModelStandin& standin) {
  env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + std::to_string(standin.port());
  env["ANTHROPIC_API_KEY"] = "sk-test-dummy";
  env["CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC"] = "1";
  env["DISABLE_AUTOUPDATER"] = "1";
  env["DISABLE_TELEMETRY"] = "1";
  return env;
}

}  // namespace velmora
