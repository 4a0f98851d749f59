// Commands that wait on the network never hold up the local ones: with four
// theme-market calls stuck on a service stand-in that takes the connection
// and never answers, a terminal keystroke and the CLI status still answer at
// once, through the running app's test socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "support/app_harness.h"

namespace velmora {
namespace {

using Clock = std::chrono::steady_clock;

// Accepts every connection on a loopback port and never writes a byte: a
// TLS handshake against it waits until the client's own time limit.
class SilentService {
 public:
  SilentService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // closed by the destructor
        held_.push_back(c);
        accepted_.fetch_add(1);
      }
    });
  }
  ~SilentService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
    for (const int c : held_) ::close(c);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::vector<int> held_;  // touched by the accept thread only, until it is joined
  std::thread thread_;
};

// The quickest of five round trips of one command, in milliseconds.
int64_t quickest(IpcClient& ipc, const std::string& cmd, const Json& args, Json* last) {
  int64_t best = INT64_MAX;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    *last = ipc.call(cmd, args);
    best = std::min<int64_t>(best, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  }
  return best;
}

TEST(WaitingCommands, FourHungNetworkCallsLeaveKeystrokesAndLocalReadsAlone) {
  SilentService service;
  ASSERT_NE(service.port(), 0);
  AppHarness h;
  // A terminal whose login shell only waits; PATH repair's probe fails at once.
  const std::string shell = h.root() + "/login-shell";
  write_text(shell, "#!/bin/sh\nif [ \"$#\" = 1 ] && [ \"$1\" = -l ]; then exec sleep 60; fi\nexit 1\n");
  ::chmod(shell.c_str(), 0755);
  h.set_env("SHELL", shell);
  h.set_env("VELMORA_SERVICE_URL", "https://127.0.0.1:" + std::to_string(service.port()));
  ASSERT_TRUE(h.start());
  const Json term = h.ipc().call("term_open", {{"cwd", h.work_dir()}, {"kind", "shell"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(term.value("ok", false)) << term.dump();
  const uint32_t id = term["result"]["id"].get<uint32_t>();

  std::vector<std::future<Json>> market;
  for (int i = 0; i < 4; ++i) {
    market.push_back(std::async(std::launch::async, [&h] {
      IpcClient client(h.socket_path());
      return client.call("market_list", {{"sort", "top"}});
    }));
  }
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (service.accepted() < 4 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(service.accepted(), 4) << "the four calls never reached the service";

  IpcClient ipc(h.socket_path());
  Json answer;
  EXPECT_LT(quickest(ipc, "term_write", {{"id", id}, {"data", "x"}}, &answer), 50);
  EXPECT_TRUE(answer.value("ok", false)) << answer.dump();
  EXPECT_LT(quickest(ipc, "cli_status", Json::object(), &answer), 50);
  EXPECT_TRUE(answer["result"].is_object()) << answer.dump();
  for (auto& m : market) {
    EXPECT_EQ(m.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a market call was not held";
  }
  h.stop();  // ends the held calls with the app
}

}  // namespace
}  // namespace velmora
