/*
 * Talks to the app over a Unix socket, one line per request and one per reply. The constructor
 * retries until the app listens, and call() wraps call_raw() with JSON on both sides. Requests are
 * answered one at a time, with surplus input kept in buf_ for the next call.
 */
#include "support/ipc_client.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace velmora {

IpcClient::IpcClient(const std::string& socket_path, int wait_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    // Each attempt gets a new socket, as one whose connect failed cannot be relied on for another.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The copy stops one byte short of the zeroed array, so the path stays terminated.
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      fd_ = fd;
      return;
    }
    ::close(fd);
    // Tested after the attempt, so even a wait of 0 tries once.
    if (std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

IpcClient::~IpcClient() {
  if (fd_ >= 0) ::close(fd_);
}

Json IpcClient::call(const std::string& cmd, const Json& args) {
  auto failed = [](const std::string& why) { return Json{{"ok", false}, {"error", "ipc: " + why}}; };
  if (fd_ < 0) return failed("not connected");
  const std::string reply = call_raw(Json{{"cmd", cmd}, {"args", args}}.dump());
  if (reply.empty()) return failed("send failed or closed");
  // With exceptions off, a reply that is not JSON yields a discarded value instead of a throw.
  return Json::parse(reply, nullptr, false);
}

std::string IpcClient::call_raw(const std::string& request) {
  if (fd_ < 0) return "";
  const std::string line = request + "\n";
  if (::send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "";
  for (;;) {
    // The buffer is searched before reading, because an earlier read may already have brought this
    // reply.
    const auto nl = buf_.find('\n');
    if (nl != std::string::npos) {
      const std::string reply = buf_.substr(0, nl);
      buf_.erase(0, nl + 1);
      return reply;
    }
    char chunk[65536];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n <= 0) return "";
    buf_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace velmora
