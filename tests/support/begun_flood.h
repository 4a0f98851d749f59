// A hostile local process for the flood tests and benchmarks: connections
// that each send one byte (a request begun, never finished) and connect
// again as soon as they are cut.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::test {

// A hostile local process: `n` connections to the given ports, each sending
// one byte (a request begun, never finished) and connecting again as soon as
// it is cut. Runs on a thread of its own until stopped.
class BegunFlood {
 public:
  BegunFlood(std::vector<uint16_t> ports, int n) : ports_(std::move(ports)), slots_(static_cast<std::size_t>(n)) {
    thread_ = std::thread([this] { run(); });
  }
  ~BegunFlood() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (Slot& s : slots_) {
      if (s.fd >= 0) ::close(s.fd);
      s.fd = -1;
    }
  }
  // Connections that stand with their one byte sent.
  int standing() const { return standing_.load(); }
  // How often a connection of the flood was cut and made again.
  long reconnects() const { return reconnects_.load(); }

 private:
  struct Slot {
    int fd = -1;
    bool sent = false;
  };
  void connect_slot(std::size_t i) {
    Slot& s = slots_[i];
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    s.sent = false;
    if (s.fd < 0) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(ports_[i % ports_.size()]);
    (void)::connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes in the background
  }
  void run() {
    for (std::size_t i = 0; i < slots_.size(); ++i) connect_slot(i);
    std::vector<pollfd> fds(slots_.size());
    while (!stop_) {
      int up = 0;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].fd < 0) connect_slot(i);
        fds[i] = pollfd{slots_[i].fd, static_cast<short>(slots_[i].sent ? POLLIN : POLLOUT), 0};
        up += slots_[i].sent ? 1 : 0;
      }
      standing_ = up;
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      for (std::size_t i = 0; i < slots_.size(); ++i) {
        Slot& s = slots_[i];
        const short ev = fds[i].revents;
        if (ev == 0 || s.fd < 0) continue;
        bool cut = (ev & (POLLERR | POLLHUP)) != 0;
        if (!cut && !s.sent && (ev & POLLOUT)) {
          cut = ::send(s.fd, "P", 1, MSG_NOSIGNAL) != 1;
          s.sent = !cut;
        } else if (!cut && (ev & POLLIN)) {
          char b[256];
          cut = ::recv(s.fd, b, sizeof b, 0) <= 0;  // a refusal or a close: either way it is over
        }
        if (cut) {
          ::close(s.fd);
          s.fd = -1;
          ++reconnects_;
        }
      }
    }
  }
  std::vector<uint16_t> ports_;
  std::vector<Slot> slots_;
  std::atomic<bool> stop_{false};
  std::atomic<int> standing_{0};
  std::atomic<long> reconnects_{0};
  std::thread thread_;
};

}  // namespace velmora::test
