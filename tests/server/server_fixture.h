// A running hook server on a free loopback port with its own Core, data folder
// and recording app handle, plus a raw socket client for requests the blocking
// client cannot make (foreign Host, dribbled headers, hanging up mid-hold).
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "chat/registry.h"
#include "config/settings.h"
#include "core/core.h"
#include "hooks/local_http.h"
#include "journal/journal.h"
#include "server/hook_server.h"
#include "support/env_guard.h"
#include "support/recording_app_handle.h"
#include "support/temp_dir.h"

namespace velmora::test {

inline constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kSignKey[] = "fedcba9876543210fedcba9876543210";
// The nonce `post` sends, as a hook client would.
inline constexpr char kNonce[] = "00112233445566778899aabbccddeeff";

// A port that was free a moment ago.
inline uint16_t free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Polls `pred` every 5 ms until it holds or `limit` passes.
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// One raw TCP connection to 127.0.0.1.
class RawConn {
 public:
  explicit RawConn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawConn() { close(); }
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void send(const std::string& bytes) {
    std::size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // The status code of the first reply, or 0 when none arrives in time.
  int read_status(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.find("\r\n") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return 0;
      char buf[4096];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return 0;
      got.append(buf, static_cast<std::size_t>(n));
    }
    if (got.size() < 12) return 0;
    return std::stoi(got.substr(9, 3));
  }

 private:
  int fd_ = -1;
};

// A request line and headers for the hook route, Host of our own port.
inline std::string raw_post(uint16_t port, const std::string& path, const std::string& body,
                            const std::string& extra_headers = "",
                            std::optional<std::string> host = std::nullopt) {
  return "POST " + path + " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
         "\r\n" + extra_headers + "Content-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : core_(dir_.path(), make_settings(), make_journal(dir_.path())) {
    // Hook refreshes after a port move must only ever see this test's folders.
    env_.set("HOME", dir_.sub("home"));
    env_.set("TESSARK_CLAUDE_DIR", dir_.sub("home/.claude"));
    env_.set("CLAUDE_CONFIG_DIR", dir_.sub("home/.claude"));
    env_.set("CODEX_HOME", dir_.sub("home/.codex"));
  }
  ~ServerTest() override {
    server_.reset();
    // Tray refreshes run on detached threads that use app_; let them finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  static Settings make_settings() {
    Settings s;
    s.token = kToken;
    s.sign_key = kSignKey;
    s.machine_name = "test-pc";
    return s;
  }
  static DecisionJournal make_journal(const std::string& dir) {
    DecisionJournal j;
    j.path = dir + "/journal.jsonl";
    return j;
  }

  // Starts the server on `port` (a free one when 0) and waits for it to serve.
  void start(uint16_t port = 0, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    if (port == 0) port = free_port();
    {
      std::lock_guard<std::mutex> lock(core_.settings_mu);
      core_.settings.port = port;
    }
    server_ = std::make_unique<HookServer>(core_, app_, 2, &chats_, &cost_, mover_);
    server_->start(port);
    ASSERT_TRUE(eventually([&] { return !app_.events_named("rozid://server-ok").empty(); }, limit));
    port_ = server_->port();
  }

  std::string hook_path(const std::string& agent = "claude") const {
    return std::string("/tessark/") + agent + "/" + kToken;
  }

  Result<HttpResponse> post(const std::string& body, const std::string& agent = "claude",
                            int64_t limit_ms = 20'000, const std::string& nonce = kNonce) {
    HttpHeaders headers = {{"content-type", "application/json"}};
    if (!nonce.empty()) headers.emplace_back("x-sorvane-nonce", nonce);
    return local_post(port_, hook_path(agent), std::move(headers), body, limit_ms);
  }

  std::size_t journal_size() {
    std::lock_guard<std::mutex> lock(core_.journal_mu);
    return core_.journal.entries.size();
  }
  std::vector<Entry> journal() {
    std::lock_guard<std::mutex> lock(core_.journal_mu);
    return core_.journal.entries;
  }
  std::vector<Adventurer> sessions() {
    std::lock_guard<std::mutex> lock(core_.sessions_mu);
    return core_.sessions.list;
  }
  bool has_waiter(uint64_t id) { return core_.waiters.contains(id); }
  std::size_t waiter_count() { return core_.waiters.size(); }

  TempDir dir_;
  EnvGuard env_{"HOME", "TESSARK_CLAUDE_DIR", "CLAUDE_CONFIG_DIR", "CODEX_HOME"};
  RecordingAppHandle app_;  // outlives the core's tray worker
  Core core_;
  Chats chats_;  // the app's own chats, as the hook server sees them
  CostState cost_;
  HookMover mover_;  // empty: the real move of the installed hooks
  std::unique_ptr<HookServer> server_;
  uint16_t port_ = 0;
};

// A permission request of the main Claude agent in session `sid`.
inline std::string bash_request(const std::string& sid, const std::string& command = "ls -la",
                                const std::string& extra = "") {
  return R"({"hook_event_name":"PermissionRequest","session_id":")" + sid +
         R"(","cwd":"/w/proj","tool_name":"Bash","tool_input":{"command":")" + command + R"("})" +
         extra + "}";
}

}  // namespace velmora::test
