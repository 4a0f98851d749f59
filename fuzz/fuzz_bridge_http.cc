// The UI bridge's HTTP as a browser (or any page or process on this machine)
// reaches it: raw bytes on one loopback connection. In the input "@PORT@"
// stands for the bridge's port and "@COOKIE@" for its session cookie
// (name=secret), so seeds can make requests that pass the guard.
#include <string>

#include "bridge/ui_bridge.h"
#include "fuzz_http.h"

using namespace velmora;

namespace {

UiBridge* g_bridge = nullptr;
std::string g_cookie;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  UiBridgeOptions options;
  options.port = 0;
  options.command_threads = 2;
  options.max_body_bytes = 1 << 20;
  // The commands behind the bridge are not its parsing: one echoes its
  // arguments, one fails, every other name is unknown.
  g_bridge = new UiBridge(
      [](const std::string& name, const OJson& args) -> Result<OJson> {
        if (name == "echo") return Result<OJson>::Ok(args);
        if (name == "fail") return Result<OJson>::Err("실패");
        return Result<OJson>::Err("알 수 없는 명령: " + name);
      },
      "", options);
  FUZZ_CHECK(g_bridge->start().ok());
  const std::string link = g_bridge->new_open_token();
  const std::string path = link.substr(link.find("/__open"));
  const std::string host = "127.0.0.1:" + std::to_string(g_bridge->port());
  const std::string reply = fuzz::exchange(g_bridge->port(), "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
  const std::string name = g_bridge->cookie_name() + "=";
  const std::size_t at = reply.find(name);
  FUZZ_CHECK(at != std::string::npos);
  g_cookie = reply.substr(at, reply.find(';', at) - at);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string request(reinterpret_cast<const char*>(data), size);
  request = fuzz::replace_all(std::move(request), "@PORT@", std::to_string(g_bridge->port()));
  request = fuzz::replace_all(std::move(request), "@COOKIE@", g_cookie);
  (void)fuzz::exchange(g_bridge->port(), request);
  return 0;
}
