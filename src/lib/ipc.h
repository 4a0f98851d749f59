// The VELMORA_IPC test seam: a 0600 Unix socket that hands one JSON line
// {"cmd":…,"args":{…}} at a time to the command functions and answers one line
// in the envelope of util/answer_envelope.h. Off unless the variable is set.
// Arguments reach the command with their keys in the order of the line, and
// the value goes out as the command wrote it, as on the UI bridge.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "util/json.h"
#include "util/result.h"

namespace velmora {

// Runs one command by name with its JSON arguments; its value as compact JSON
// text, or its error text. The same signature as the UI bridge's runner of
// that name (bridge/ui_bridge.h), declared alike.
using RawCommandRunner = std::function<Result<std::string>(const std::string& name, const OJson& args)>;

class IpcServer {
 public:
  // Binds `path` (replacing a stale socket), restricts it to this user and
  // starts the accept thread. Peers of another uid are refused.
  static Result<std::unique_ptr<IpcServer>> start(const std::string& path, RawCommandRunner run);
  ~IpcServer();

 private:
  IpcServer(int fd, std::string path, RawCommandRunner run);
  void accept_loop();
  void serve(int client);

  int fd_;
  std::string path_;
  RawCommandRunner run_;
  std::thread thread_;  // "velmora-ipc", joined in the destructor
};

// One request line's answer (exposed for tests).
std::string ipc_answer_line(const RawCommandRunner& run, const std::string& line);

}  // namespace velmora
