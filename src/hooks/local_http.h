// A small blocking HTTP/1.1 client for the app's own server on 127.0.0.1: the
// hook clients, the status-line feed, the running-app probe and the connection
// test use it. Plain sockets on purpose, so a hook process starts in a blink.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmora {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case, values trimmed, in arrival order
  std::string body;     // de-chunked when the reply was chunked

  // The value of the first header with that name (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpRequest {
  std::string method = "GET";
  uint16_t port = 0;
  std::string path = "/";  // origin form: begins with "/", no spaces or control bytes
  HttpHeaders headers;     // Host, Content-Length and Connection are added
  std::string body;
  // Limit on the whole exchange (connect, send and read); a non-positive one
  // fails with a time-out as soon as anything would wait.
  int64_t deadline_ms = 0;
  std::size_t max_response_bytes = 64u << 20;
};

// Sends one request to 127.0.0.1 and reads the whole reply within the
// deadline. Errors are the system's texts ("Connection refused",
// "Connection timed out", ...). Blocks the calling thread; no locks.
Result<HttpResponse> http_exchange(const HttpRequest& request);

// POST with the given body and headers; see http_exchange.
Result<HttpResponse> local_post(uint16_t port, std::string path, HttpHeaders headers,
                                std::string body, int64_t deadline_ms);

// GET; see http_exchange.
Result<HttpResponse> local_get(uint16_t port, std::string path, int64_t deadline_ms);

struct LoopbackUrl {
  uint16_t port = 0;
  std::string path;  // "/" when the URL has none
  bool operator==(const LoopbackUrl&) const = default;
};

// Port and path of a URL beginning "http://127.0.0.1:" with a port of 1 to
// 65535; none for any other URL, or one whose path would not fit a request line.
std::optional<LoopbackUrl> parse_loopback_url(std::string_view url);

}  // namespace velmora
