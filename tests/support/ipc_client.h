// A client for the app's VELMORA_IPC test socket: one JSON line out, one in.
#pragma once

#include <string>

#include "util/json.h"

namespace velmora {

class IpcClient {
 public:
  // Connects, retrying for up to `wait_ms` while the app starts.
  explicit IpcClient(const std::string& socket_path, int wait_ms = 10000);
  ~IpcClient();
  bool connected() const { return fd_ >= 0; }

  // Sends {"cmd":cmd,"args":args} and returns the reply object (or a
  // {"ok":false,"error":"..."} made here when the socket failed).
  Json call(const std::string& cmd, const Json& args = Json::object());

  // Sends `line` (one request, without its line feed) exactly as written and
  // returns the reply line as the app wrote it, for tests of key order. ""
  // when the socket failed.
  std::string call_raw(const std::string& line);

 private:
  int fd_ = -1;
  std::string buf_;
};

}  // namespace velmora
