// The hook server's HTTP as an agent (or anything else on this machine)
// reaches it: raw bytes on one loopback connection to the running server.
// In the input "@PORT@" stands for the server's port and "@TOKEN@" for the
// hook token, so seeds can make requests that pass the guard.
#include <chrono>
#include <string>
#include <thread>

#include "chat/registry.h"
#include "core/app_handle.h"
#include "core/core.h"
#include "fuzz_http.h"
#include "server/hook_server.h"

using namespace velmora;

namespace {

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";

class QuietApp : public AppHandle {
 public:
  void emit_event(const std::string& name, const OJson&) override {
    if (name == "rozid://server-ok") ready = true;
  }
  void emit_event_text(const std::string&, const std::string&) override {}
  void refresh_tray(std::vector<Adventurer>, uint64_t) override {}
  void show_notification(const std::string&, const std::string&) override {}
  std::atomic<bool> ready{false};
};

struct Running {
  Core core;
  QuietApp app;
  Chats chats;
  HookServer server;
  Running(Settings s) : core(fuzz::scratch_dir(), std::move(s), JournalState{}), server(core, app, 2, &chats) {}
};

Running* g_running = nullptr;

uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::isolate_home();
  Settings s;
  s.token = kToken;
  s.sign_key = "fedcba9876543210fedcba9876543210";
  s.machine_name = "fuzz-pc";
  s.port = free_port();
  g_running = new Running(s);  // lives as long as the process, as in the app
  g_running->server.start(s.port);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!g_running->app.ready) {
    FUZZ_CHECK(std::chrono::steady_clock::now() < end);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  {
    std::lock_guard<std::mutex> lock(g_running->core.sessions_mu);
    g_running->core.sessions.list.clear();
  }
  {
    std::lock_guard<std::mutex> lock(g_running->core.journal_mu);
    g_running->core.journal.entries.clear();
  }
  std::string request(reinterpret_cast<const char*>(data), size);
  request = fuzz::replace_all(std::move(request), "@PORT@", std::to_string(g_running->server.port()));
  request = fuzz::replace_all(std::move(request), "@TOKEN@", kToken);
  (void)fuzz::exchange(g_running->server.port(), request);
  return 0;
}
