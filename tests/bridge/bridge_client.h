// Clients of a running UI bridge for the tests and the benchmark: a blocking
// HTTP call that sends exactly the headers it is given (so a test can leave
// Host out or forge Origin), a raw exchange for requests no client library
// would send, and a WebSocket client for "/api/events".
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

namespace bridge_net {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
}  // namespace bridge_net

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpReply {
  int status = 0;  // 0: no answer (the connection failed or closed)
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One keep-alive HTTP connection to 127.0.0.1:port.
class HttpClient {
 public:
  explicit HttpClient(uint16_t port) : stream_(ioc_) {
    boost::system::error_code ec;
    stream_.connect(bridge_net::tcp::endpoint(bridge_net::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    ok_ = !ec;
    buf_.reserve(64 * 1024);  // beast reads at most the free room at a time
  }

  HttpReply call(const std::string& method, const std::string& target, const Headers& headers,
                 const std::string& body = {}) {
    namespace http = bridge_net::http;
    HttpReply out;
    if (!ok_) return out;
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    for (const auto& [k, v] : headers) req.insert(k, v);
    req.body() = body;
    if (!body.empty() || method == "POST") req.prepare_payload();
    boost::system::error_code ec;
    http::write(stream_, req, ec);
    if (ec) return out;
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    http::read(stream_, buf_, parser, ec);
    if (ec) return out;
    const auto& res = parser.get();
    out.status = res.result_int();
    for (const auto& f : res) out.headers[lower(std::string(f.name_string()))] = std::string(f.value());
    out.body = res.body();
    return out;
  }

 private:
  bridge_net::asio::io_context ioc_;
  bridge_net::beast::tcp_stream stream_;
  bridge_net::beast::flat_buffer buf_;
  bool ok_ = false;
};

// Sends `bytes` as they are and returns everything read until the server
// closes or a second passes without data.
inline std::string raw_exchange(uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    char chunk[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return out;
}

// A WebSocket client of "/api/events" that sends the headers a page would.
class EventSocket {
 public:
  EventSocket() : ws_(ioc_) {}

  // The handshake's HTTP status: 101 when accepted. A small fixed receive
  // buffer (no autotuning) makes a client that stops reading stall the
  // sender after little data.
  int connect(uint16_t port, const Headers& headers, bool small_receive_buffer = false) {
    namespace websocket = bridge_net::websocket;
    boost::system::error_code ec;
    auto& socket = bridge_net::beast::get_lowest_layer(ws_).socket();
    socket.open(bridge_net::tcp::v4(), ec);
    if (small_receive_buffer) socket.set_option(bridge_net::asio::socket_base::receive_buffer_size(64 * 1024), ec);
    bridge_net::beast::get_lowest_layer(ws_).connect(
        bridge_net::tcp::endpoint(bridge_net::asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return 0;
    socket_fd_ = socket.native_handle();
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(256 * 1024 * 1024);
    std::string host = "127.0.0.1:" + std::to_string(port);
    for (const auto& [k, v] : headers) {
      if (lower(k) == "host") host = v;
    }
    websocket::response_type res;
    ws_.handshake(res, host, "/api/events", ec);
    return res.result_int();
  }

  // The next text frame; none when the connection ended.
  std::optional<std::string> next() {
    bridge_net::beast::flat_buffer buf;
    buf.reserve(64 * 1024);
    boost::system::error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return bridge_net::beast::buffers_to_string(buf.data());
  }

  void send(const std::string& text) {
    boost::system::error_code ec;
    ws_.write(bridge_net::asio::buffer(text), ec);
  }

  // Ends the connection under a read that waits on it (from another thread),
  // so a test never hangs on a socket the bridge leaves open.
  void shut_down() { ::shutdown(socket_fd_, SHUT_RDWR); }

  // The code of the close frame the bridge sent; 0 before one came.
  int close_code() const { return ws_.reason().code; }

 private:
  bridge_net::asio::io_context ioc_;
  bridge_net::websocket::stream<bridge_net::beast::tcp_stream> ws_;
  int socket_fd_ = -1;
};

}  // namespace velmora::test
