/*
 * Carries one HTTP/1.1 exchange over a non-blocking loopback socket, with a single Deadline shared
 * by connect, send and receive. http_exchange checks the request, builds it as one string and
 * sends it, then alternates between parsing what has arrived and reading more until the reply's
 * framing shows it is complete. Parsing works on views into the one growing receive buffer, and
 * failures come back as errno texts. No state outlives a call.
 */
#include "hooks/local_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "util/fs.h"
#include "util/unique_fd.h"

namespace velmora {
namespace {

constexpr std::string_view kLoopbackPrefix = "http://127.0.0.1:";

// The deadline runs on the real monotonic clock, not the injectable one: a
// test's fake clock must never stretch or shorten a wait on a real socket.
using Steady = std::chrono::steady_clock;

class Deadline {
 public:
  explicit Deadline(int64_t ms) : end_(Steady::now() + std::chrono::milliseconds(ms > 0 ? ms : 0)) {}
  // Milliseconds left, capped for poll(2); 0 when passed.
  int remaining_ms() const {
    // Rounded up, so 0.3 ms left counts as 1: rounding down would give 0, which wait_ready reports
    // as a time-out before the end is reached.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Steady::now()).count();
    if (left <= 0) return 0;
    return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
  }

 private:
  Steady::time_point end_;
};

// Waits until fd is ready for `events`; 0 on success, else an errno value.
int wait_ready(int fd, short events, const Deadline& deadline) {
  for (;;) {
    // Computed anew on each pass, so a signal that interrupts poll does not restart the full wait.
    const int left = deadline.remaining_ms();
    if (left == 0) return ETIMEDOUT;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, left);
    // Also taken for POLLERR and POLLHUP; the caller's next socket call then reports the actual
    // error.
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool has_line_break_or_nul(std::string_view s) {
  for (const char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// A space or line break inside the path would end the request line's target early. The unsigned
// char matters: with a signed char, bytes from 0x80 up would be negative and refused as control
// bytes.
bool valid_request_path(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  for (const unsigned char c : path) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<uint64_t> parse_decimal(std::string_view s) {
  // Eighteen digits stay below 10^18, which fits uint64_t, so the loop cannot overflow.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

struct Head {
  int status = 0;
  HttpHeaders headers;
};

// Parses "HTTP/1.x NNN reason" and the header lines of one head block.
std::optional<Head> parse_head(std::string_view block) {
  Head head;
  std::size_t eol = block.find("\r\n");
  std::string_view line = block.substr(0, eol);
  // "HTTP/1.1 200" is exactly 12 characters: the version in 0 to 7, a space at 8, the code in 9 to
  // 11. The size test must come before line[8] is read; the reason text may be absent.
  if (!line.starts_with("HTTP/1.") || line.size() < 12 || line[8] != ' ') return std::nullopt;
  const std::optional<uint64_t> code = parse_decimal(line.substr(9, 3));
  if (!code || *code < 100 || (line.size() > 12 && line[12] != ' ')) return std::nullopt;
  head.status = static_cast<int>(*code);
  while (eol != std::string_view::npos) {
    const std::size_t start = eol + 2;
    eol = block.find("\r\n", start);
    // The caller cuts the block before its closing blank line, so the last header has no line
    // break and runs to the end.
    line = block.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    head.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  }
  return head;
}

// Compares exactly, relying on parse_head having lowered the stored names. The pointer refers into
// `headers` and is good only while that vector is unchanged.
const std::string* find_header(const HttpHeaders& headers, std::string_view lower_name) {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return &value;
  }
  return nullptr;
}

enum class Chunked { kComplete, kNeedMore, kMalformed };

// Decodes a chunked body that starts at data[0]. Trailers are read and dropped.
Chunked decode_chunked(std::string_view data, std::string& out) {
  // http_exchange decodes again from the first chunk after more bytes arrive, so output of an
  // unfinished attempt must go or it would appear twice.
  out.clear();
  std::size_t pos = 0;
  for (;;) {
    const std::size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) return Chunked::kNeedMore;
    std::string_view size_text = data.substr(pos, eol - pos);
    size_text = size_text.substr(0, size_text.find(';'));  // chunk extensions
    size_text = trim_ows(size_text);
    // Fifteen hex digits keep the size below 2^60, so neither the loop below nor `size + 2` can
    // wrap.
    if (size_text.empty() || size_text.size() > 15) return Chunked::kMalformed;
    uint64_t size = 0;
    for (const char c : size_text) {
      const char l = ascii_lower(c);
      int digit;
      if (l >= '0' && l <= '9') {
        digit = l - '0';
      } else if (l >= 'a' && l <= 'f') {
        digit = l - 'a' + 10;
      } else {
        return Chunked::kMalformed;
      }
      size = size * 16 + static_cast<uint64_t>(digit);
    }
    pos = eol + 2;
    if (size == 0) {
      // Trailer lines until the empty line.
      for (;;) {
        const std::size_t end = data.find("\r\n", pos);
        if (end == std::string_view::npos) return Chunked::kNeedMore;
        if (end == pos) return Chunked::kComplete;
        pos = end + 2;
      }
    }
    // The 2 is the line break after the chunk's data. For "5\r\nhello\r\n0\r\n\r\n", pos is 3 and
    // 12 bytes remain, enough for 7; "hello" is appended, pos moves to 10, and the zero chunk with
    // its empty line completes the body.
    if (data.size() - pos < size + 2) return Chunked::kNeedMore;
    out.append(data.substr(pos, size));
    pos += size;
    if (data.substr(pos, 2) != "\r\n") return Chunked::kMalformed;
    pos += 2;
  }
}

Status send_all(int fd, std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a connection closed by the peer into EPIPE instead of a SIGPIPE that
    // would end the process.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int err = wait_ready(fd, POLLOUT, deadline)) return Status::Err(errno_text(err));
      continue;
    }
    return Status::Err(errno_text(n < 0 ? errno : EPIPE));
  }
  return Status::Ok();
}

// On success the caller owns the returned descriptor; the error paths close it here.
Result<int> connect_loopback(uint16_t port, const Deadline& deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return Result<int>::Err(errno_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 && errno != EINPROGRESS) {
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Result<int>::Err(errno_text(err));
  }
  if (rc < 0) {
    int err = wait_ready(fd, POLLOUT, deadline);
    if (err == 0) {
      socklen_t len = sizeof err;
      // Writability only says the connection attempt has ended; SO_ERROR tells whether it
      // succeeded, leaving 0 in err if so.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) err = errno;
    }
    if (err != 0) {
      ::close(fd);
      return Result<int>::Err(errno_text(err));
    }
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return Result<int>::Ok(fd);
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  if (const std::string* v = find_header(headers, lower(name))) return *v;
  return std::nullopt;
}

Result<HttpResponse> http_exchange(const HttpRequest& request) {
  using R = Result<HttpResponse>;
  const Deadline deadline(request.deadline_ms);
  if (request.port == 0 || !valid_request_path(request.path) ||
      request.method.empty() || has_line_break_or_nul(request.method)) {
    return R::Err(errno_text(EINVAL));
  }
  std::string wire = request.method + " " + request.path + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(request.port) + "\r\n";
  for (const auto& [name, value] : request.headers) {
    // A line break would start another header line, and a colon in the name would move the point
    // where the value begins.
    if (name.empty() || has_line_break_or_nul(name) || has_line_break_or_nul(value) ||
        name.find(':') != std::string::npos) {
      return R::Err(errno_text(EINVAL));
    }
    const std::string l = lower(name);
    // These three are written by this function itself; a caller's copy is dropped without an error
    // so they cannot appear twice or disagree with the body.
    if (l == "host" || l == "content-length" || l == "connection") continue;
    wire += name + ": " + value + "\r\n";
  }
  // An empty POST or PUT still announces a length of 0, so the server need not guess whether a
  // body follows.
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
    wire += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  }
  wire += "Connection: close\r\n\r\n";
  wire += request.body;

  Result<int> connected = connect_loopback(request.port, deadline);
  if (!connected) return R::Err(connected.error());
  const UniqueFd fd(*connected);
  // The write side stays open after the request: the server takes a half
  // close as the caller going away and would drop a held request.
  if (Status sent = send_all(fd.get(), wire, deadline); !sent) return R::Err(sent.error());

  std::string buf;
  std::size_t body_start = std::string::npos;  // offset of the body in buf
  Head head;
  bool chunked = false;
  std::optional<uint64_t> content_length;
  bool no_body = false;
  const bool is_head = request.method == "HEAD";
  HttpResponse response;
  char chunk[65536];
  bool eof = false;

  for (;;) {
    // Parse as far as the bytes allow.
    while (body_start == std::string::npos) {
      const std::size_t end = buf.find("\r\n\r\n");
      if (end == std::string::npos) break;
      std::optional<Head> parsed = parse_head(std::string_view(buf).substr(0, end));
      if (!parsed) return R::Err(errno_text(EPROTO));
      // 101 is final although below 200. If a 100 and a 200 head arrive in one read, the first is
      // erased and the loop parses the second without another recv.
      if (parsed->status < 200 && parsed->status != 101) {
        buf.erase(0, end + 4);  // an interim reply: the real one follows
        continue;
      }
      head = std::move(*parsed);
      body_start = end + 4;
      const std::string* te = find_header(head.headers, "transfer-encoding");
      chunked = te && lower(*te).find("chunked") != std::string::npos;
      // Chunked framing wins over Content-Length, which is then not even parsed.
      if (const std::string* cl = find_header(head.headers, "content-length"); cl && !chunked) {
        content_length = parse_decimal(*cl);
        if (!content_length) return R::Err(errno_text(EPROTO));
      }
      // Such replies end at the head whatever length they announce: a HEAD reply with
      // Content-Length 500 would otherwise wait for bytes that never come.
      no_body = is_head || head.status == 204 || head.status == 304 || head.status == 101;
    }
    if (body_start != std::string::npos) {
      // Taken afresh on each pass, since appending to buf may move its storage and leave an older
      // view dangling.
      const std::string_view rest = std::string_view(buf).substr(body_start);
      if (no_body) {
        response.body.clear();
        break;
      }
      if (chunked) {
        // A finished chunked body ends with an empty line, so only try to
        // decode once one has arrived.
        if (rest.find("\r\n\r\n") != std::string_view::npos || rest.starts_with("0\r\n\r\n")) {
          const Chunked c = decode_chunked(rest, response.body);
          if (c == Chunked::kComplete) break;
          if (c == Chunked::kMalformed) return R::Err(errno_text(EPROTO));
        }
      } else if (content_length) {
        if (rest.size() >= *content_length) {
          response.body.assign(rest.substr(0, *content_length));
          break;
        }
      } else if (eof) {
        // With neither framing header, the body's end is the server closing the connection, so
        // this must wait for eof.
        response.body.assign(rest);
        break;
      }
    }
    // Reached only after the parse above has seen the final bytes, so the head or a framed body
    // was cut short, such as 4 bytes of an announced 10.
    if (eof) return R::Err(errno_text(ECONNRESET));
    // Counts raw bytes, head and chunk framing included. Tested before reading, so buf can pass
    // the limit by at most one 65536-byte read, and a reply completed by that read is still
    // returned.
    if (buf.size() > request.max_response_bytes) return R::Err(errno_text(EMSGSIZE));

    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buf.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0) {
      eof = true;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // After a successful wait the loop parses the same bytes again without harm, then reads.
      if (const int err = wait_ready(fd.get(), POLLIN, deadline)) return R::Err(errno_text(err));
    } else if (errno != EINTR) {
      return R::Err(errno_text(errno));
    }
  }
  response.status = head.status;
  response.headers = std::move(head.headers);
  return R::Ok(std::move(response));
}

// Leaves max_response_bytes at its default, as local_get does.
Result<HttpResponse> local_post(uint16_t port, std::string path, HttpHeaders headers,
                                std::string body, int64_t deadline_ms) {
  HttpRequest r;
  r.method = "POST";
  r.port = port;
  r.path = std::move(path);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.deadline_ms = deadline_ms;
  return http_exchange(r);
}

Result<HttpResponse> local_get(uint16_t port, std::string path, int64_t deadline_ms) {
  HttpRequest r;
  r.method = "GET";
  r.port = port;
  r.path = std::move(path);
  r.deadline_ms = deadline_ms;
  return http_exchange(r);
}

std::optional<LoopbackUrl> parse_loopback_url(std::string_view url) {
  if (!url.starts_with(kLoopbackPrefix)) return std::nullopt;
  std::string_view rest = url.substr(kLoopbackPrefix.size());
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  const std::optional<uint64_t> port = parse_decimal(rest.substr(0, digits));
  // Checked before the narrowing cast below, which would turn 70000 into 4464.
  if (!port || *port == 0 || *port > 65535) return std::nullopt;
  rest.remove_prefix(digits);
  rest = rest.substr(0, rest.find('#'));  // a fragment never goes on the wire
  LoopbackUrl out;
  out.port = static_cast<uint16_t>(*port);
  if (rest.empty()) {
    out.path = "/";
  } else if (rest.front() == '/') {
    out.path = std::string(rest);
  } else if (rest.front() == '?') {
    out.path = "/" + std::string(rest);
  } else {
    return std::nullopt;
  }
  if (!valid_request_path(out.path)) return std::nullopt;
  return out;
}

}  // namespace velmora
