// The client side of the two HTTP harnesses: one loopback connection per
// input that sends the bytes, ends its sending side and reads what comes
// back until the server closes (or a generous limit passes), plus the
// placeholders a seed uses for what only the running server knows.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace velmora::fuzz {

// Every occurrence of `from` in `text` replaced by `to`.
inline std::string replace_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The server's answer to `request`: everything until it closes, or until it
// falls silent after answering. A server that neither answers nor closes
// within `limit` fails the run: every request must come to an end.
inline std::string exchange(uint16_t port, const std::string& request,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // libFuzzer's timer signal may interrupt the connect, which then goes on
  // by itself: wait for it to finish and take its outcome.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int err = errno;
    if (err == EINTR) {
      pollfd w{fd, POLLOUT, 0};
      while (::poll(&w, 1, 20'000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    if (err != 0) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(err));
      FUZZ_CHECK(!"the server takes connections");
    }
  }
  // Closed with a reset: hundreds of connections a second would otherwise
  // leave the machine's ephemeral ports in TIME_WAIT within minutes.
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  std::size_t off = 0;
  while (off < request.size()) {
    const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may close before reading everything
    off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    FUZZ_CHECK(left.count() > 0);
    // Once an answer came, a short silence means the server keeps the
    // connection open for another request: enough has been seen.
    const int wait_ms = got.empty() ? static_cast<int>(left.count()) : 100;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready == 0 && !got.empty()) break;
    if (ready <= 0) continue;
    char buf[8192];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!got.empty()) FUZZ_CHECK(got.starts_with("HTTP/1.1 "));
  return got;
}

}  // namespace velmora::fuzz
