/*
 * Runs a small HTTP/1.1 server on a loopback port, records each complete request and answers it
 * with what the handler returns. An accept thread takes connections and either serves them itself,
 * one at a time, or gives each a thread of its own. serve_one() reads one request, records it,
 * calls the handler and writes the reply, and its result tells serve() whether to read another
 * from the same connection. Every wait is cut into short steps that look at stop_, so the
 * destructor can join the threads soon after setting it.
 */
#include "stub_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

namespace velmora {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

int listen_loopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("stub: socket failed");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back for the caller.
  sockaddr_in addr = loopback_address(0);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || ::listen(fd, 64) < 0) {
    ::close(fd);
    throw std::runtime_error("stub: bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    // A send may take only part of the data, hence the offset. MSG_NOSIGNAL turns a client that
    // has gone away into an error return here, where SIGPIPE would end the test process.
    const ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 502: return "Bad Gateway";
    case 500: return "Internal Server Error";
    // Codes not listed, such as 201 or 405, get this filler phrase.
    default: return "Status";
  }
}

}  // namespace

// Names are stored in lower case, so `lower_name` must be lower case too. The first of repeated
// headers wins, and a missing header looks the same as an empty one.
std::string StubRequest::header(const std::string& lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return "";
}

StubHttpServer::StubHttpServer(StubReply fixed)
    : StubHttpServer([fixed](const StubRequest&) { return fixed; }) {}

// Keep-alive counts only together with `concurrent`, since a connection kept open would otherwise
// hold up the accept thread. The socket listens before the thread starts, so clients can connect
// as soon as the constructor returns.
StubHttpServer::StubHttpServer(Handler handler, bool concurrent, bool keep_alive)
    : handler_(std::move(handler)), concurrent_(concurrent), keep_alive_(concurrent && keep_alive) {
  listen_fd_ = listen_loopback(&port_);
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "stub-http");
    run();
  });
}

StubHttpServer::~StubHttpServer() {
  stop_ = true;
  // The accept thread goes first because it alone changes served_, which has no lock; after this
  // join the list is fixed. The listening socket is closed last, when nobody polls it any more.
  if (thread_.joinable()) thread_.join();
  for (Served& s : served_) s.thread.join();
  ::close(listen_fd_);
}

std::string StubHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<StubRequest> StubHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

uint16_t StubHttpServer::unused_port() {
  // A port the kernel hands out for outgoing connections can be taken by any
  // client socket of a parallel test between this check and the app's bind,
  // so the port comes from below (or above) that range when there is room.
  unsigned lo = 32768, hi = 60999;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    // A failed read may have filled in `lo` alone, so both values are set again.
    if (std::fscanf(f, "%u %u", &lo, &hi) != 2) lo = 32768, hi = 60999;
    std::fclose(f);
  }
  unsigned first = 0, last = 0;
  // A range of 32768 to 60999 gives ports 10000 to 32767, and 1024 to 60999 gives 61000 to 65000.
  // With 1024 to 65535 neither side has room, and `first` stays 0.
  if (lo > 12000) {
    first = 10000, last = lo - 1;
  } else if (hi < 63000) {
    first = hi + 1, last = 65000;
  }
  if (first != 0) {
    std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    std::uniform_int_distribution<unsigned> in_range(first, last);
    for (int tries = 0; tries < 200; ++tries) {
      const auto candidate = static_cast<uint16_t>(in_range(pick));
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      sockaddr_in addr = loopback_address(candidate);
      // Binding only tests the port. It is released at once and not reserved, so the caller should
      // use it soon.
      const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      ::close(fd);
      if (free) return candidate;
    }
  }
  // With no room outside the range, or no luck in 200 tries, the kernel chooses.
  uint16_t port = 0;
  const int fd = listen_loopback(&port);
  ::close(fd);
  return port;
}

void StubHttpServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms limit bounds how long a stop goes unnoticed while no client connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    if (concurrent_) {
      serve_on_thread(fd);
      continue;
    }
    serve(fd, accepted_);
    ::close(fd);
  }
}

void StubHttpServer::serve_on_thread(int fd) {
  // Threads whose connection is over are joined as new ones come.
  for (std::size_t i = 0; i < served_.size();) {
    // The last element fills the gap, so `i` stays put to look at it next. The join comes first
    // because assigning over a thread that is still joinable ends the program.
    if (served_[i].done->load()) {
      served_[i].thread.join();
      served_[i] = std::move(served_.back());
      served_.pop_back();
    } else {
      ++i;
    }
  }
  // The flag is shared because the thread's list element can move while the thread runs. The
  // connection number is captured by value, as accepted_ goes on counting.
  auto done = std::make_shared<std::atomic<bool>>(false);
  served_.push_back(Served{std::thread([this, fd, done, connection = accepted_] {
                             pthread_setname_np(pthread_self(), "stub-http-conn");
                             serve(fd, connection);
                             ::close(fd);
                             done->store(true);
                           }),
                           done});
}

void StubHttpServer::serve(int fd, int connection) {
  // Requests one after another on the connection: kept open after each
  // reply when the server keeps connections alive.
  std::string buf;
  // `buf` lives as long as the connection: bytes of a following request that came with this one
  // wait there.
  while (serve_one(fd, connection, buf)) {
  }
}

// Returns true if the connection should stay open for another request.
bool StubHttpServer::serve_one(int fd, int connection, std::string& buf) {
  // Read the head, then as many body bytes as Content-Length says.
  char chunk[8192];
  std::size_t head_end = std::string::npos;
  // One deadline covers the whole request, including the idle wait for it on a kept connection.
  const auto give_up_at = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto read_more = [&]() {
    while (std::chrono::steady_clock::now() < give_up_at && !stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return false;
  }
  StubRequest req;
  req.connection = connection;
  std::size_t line_end = buf.find("\r\n");
  const std::string request_line = buf.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the two characters from 4,
  // "/a". A query string stays part of it.
  req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end + 2;
  std::size_t content_length = 0;
  while (pos < head_end) {
    line_end = buf.find("\r\n", pos);
    const std::string line = buf.substr(pos, line_end - pos);
    pos = line_end + 2;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    req.headers.emplace_back(lower(line.substr(0, colon)), value);
    if (req.headers.back().first == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
  }
  // The head's closing blank line takes 4 bytes. Without a Content-Length header the body counts
  // as empty.
  while (buf.size() - (head_end + 4) < content_length) {
    if (!read_more()) return false;
  }
  req.body = buf.substr(head_end + 4, content_length);
  buf.erase(0, head_end + 4 + content_length);
  {
    // Recorded before the handler runs, so a test sees requests whose reply is late or never sent.
    // The lock is released before the handler is called.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
  }

  const StubReply reply = handler_(req);
  if (reply.delay_ms > 0) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms);
    // Sleeps in 5 ms steps, so destroying the server does not have to wait out a long delay.
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (reply.close_without_reply || stop_) return false;
  // Without a length the client finds the end of the body by the connection closing, so such a
  // reply cannot keep it open.
  const bool keep = keep_alive_ && !reply.no_length && lower(req.header("connection")) != "close";
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) + "\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  if (reply.chunked) {
    out += "Transfer-Encoding: chunked\r\n\r\n";
    // Two chunks make the client join pieces: "abcde" goes out as "ab" with size 2 and "cde" with
    // size 3. An empty half is skipped because a chunk of size 0 ends the body.
    const std::size_t half = reply.body.size() / 2;
    const std::string parts[2] = {reply.body.substr(0, half), reply.body.substr(half)};
    for (const std::string& part : parts) {
      if (part.empty()) continue;
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", part.size());
      out += size + part + "\r\n";
    }
    out += "0\r\n\r\n";
  } else {
    if (!reply.no_length) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    out += std::string(keep ? "" : "Connection: close\r\n") + "\r\n" + reply.body;
  }
  send_all(fd, out);
  // With drop_after_reply the socket closes although the reply did not announce it, so a client
  // may find its kept connection dead.
  return keep && !reply.drop_after_reply;
}

}  // namespace velmora
