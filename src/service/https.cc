#include "service/https.h"

#include <curl/curl.h>
#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "appctx/app_context.h"
#include "util/read_padding.h"

namespace velmora {
namespace {

constexpr long kMaxRedirects = 5;

struct Sink {
  std::string* body;
  std::size_t cap;
  CURL* handle = nullptr;
  bool overflow = false;
  bool sized = false;
};

struct HeaderSink {
  std::vector<std::pair<std::string, std::string>>* fields;
  std::size_t bytes = 0;
  bool overflow = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->body->size() + len > sink->cap) {
    sink->overflow = true;
    return 0;  // curl ends the transfer with a write error
  }
  if (!sink->sized) {
    // A reply that says its length gets its room at once: a large one (a
    // relay room) grown piece by piece is copied about twice over.
    sink->sized = true;
    curl_off_t length = -1;
    if (sink->handle != nullptr && curl_easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      sink->body->reserve(std::min(static_cast<std::size_t>(length), sink->cap) + kReadPadding);
    }
  }
  sink->body->append(data, len);
  return len;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One header line of a reply. A status line starts a reply anew, so what a
// redirect or an interim 100 carried is dropped and the final reply's stay.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<HeaderSink*>(user);
  const size_t len = size * n;
  const std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    sink->fields->clear();
    sink->bytes = 0;
    return len;
  }
  sink->bytes += len;
  if (sink->bytes > kMaxReplyHeaderBytes) {
    sink->overflow = true;
    return 0;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return len;  // the blank end line, or no field
  std::string name(line.substr(0, colon));
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  sink->fields->emplace_back(std::move(name), std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

TransportFault fault_of(CURLcode code, bool overflow) {
  if (overflow) return TransportFault::kTooLarge;
  switch (code) {
    case CURLE_OK: return TransportFault::kNone;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return TransportFault::kBadAddress;
    case CURLE_COULDNT_RESOLVE_HOST: return TransportFault::kDns;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return TransportFault::kConnect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return TransportFault::kIo;
    case CURLE_OPERATION_TIMEDOUT: return TransportFault::kTimeout;
    case CURLE_FILESIZE_EXCEEDED: return TransportFault::kTooLarge;
    default: return TransportFault::kOther;
  }
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f || std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool starts_with_ascii_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

// The entries of VELMORA_CONNECT_TO that lead to this machine.
curl_slist* connect_to_entries() {
  const char* env = std::getenv("VELMORA_CONNECT_TO");
  if (env == nullptr || *env == '\0') return nullptr;
  curl_slist* list = nullptr;
  std::string_view rest(env);
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    // HOST:PORT:CONNECT-HOST:CONNECT-PORT; the connect host is the third part.
    const std::size_t a = entry.find(':');
    const std::size_t b = a == std::string_view::npos ? a : entry.find(':', a + 1);
    const std::size_t c = b == std::string_view::npos ? b : entry.find(':', b + 1);
    if (c == std::string_view::npos) continue;
    const std::string_view target = entry.substr(b + 1, c - b - 1);
    if (target != "127.0.0.1" && target != "localhost") continue;
    list = curl_slist_append(list, std::string(entry).c_str());
  }
  return list;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One handle per thread, reset to its defaults after every call. Its
// connections (and TLS sessions) outlive the call, so a loop that asks the
// same host every few seconds (the team's relay) neither connects nor shakes
// hands each time. Closed when the thread ends.
CURL* thread_handle() {
  thread_local const std::unique_ptr<CURL, CurlFree> handle(curl_easy_init());
  return handle.get();
}

// Back to the defaults when a call ends, so the handle keeps no pointer into
// the call's own buffers (error text, header lists, body, sinks).
struct ResetWhenDone {
  CURL* handle;
  ~ResetWhenDone() { curl_easy_reset(handle); }
};

// A kept connection is a descriptor that lives between calls: no child of
// the app may inherit it.
int close_on_exec(void*, curl_socket_t fd, curlsocktype) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  return CURL_SOCKOPT_OK;
}

// Called once a connection, new or kept, is ready for the request.
int on_connected(void* user, char*, char*, int, int) {
  *static_cast<bool*>(user) = true;
  return CURL_PREREQFUNC_OK;
}

// Idle connections older than this are not reused but closed.
constexpr long kMaxIdleConnectionSeconds = 60;

}  // namespace

std::string HttpsReply::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return {};
}

bool is_loopback_http_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view rest = url.substr(kScheme.size());
  bool host_found = false;
  for (const std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (rest.starts_with(host)) {
      rest.remove_prefix(host.size());
      host_found = true;
      break;
    }
  }
  if (!host_found) return false;
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 0 || digits > 5) return false;
    rest.remove_prefix(digits);
  }
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

const std::string& app_user_agent() {
  static const std::string agent = [] {
    const auto& v = appctx::kProductVersion;
    return std::string(appctx::kProductProgramName) + "/" + std::string(v);
  }();
  return agent;
}

HttpsReply https_call(const HttpsRequest& request) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  HttpsReply reply;

  // Refused before anything goes out: a request that cannot be written as
  // meant, and plain http that is not this machine's stand-in.
  if (!is_token(request.method)) {
    reply.fault = TransportFault::kBadAddress;
    reply.detail = "the method is no HTTP token";
    return reply;
  }
  for (const auto& [k, v] : request.headers) {
    if (!is_token(k) || has_line_break(v)) {
      reply.fault = TransportFault::kBadAddress;
      reply.detail = "a header field is malformed";
      return reply;
    }
  }
  const bool plain = starts_with_ascii_nocase(request.url, "http://");
  const bool plain_allowed = plain && request.allow_loopback_http && is_loopback_http_url(request.url);
  if (plain && !plain_allowed) {
    reply.fault = TransportFault::kPlainHttp;
    reply.detail = "only https is allowed";
    return reply;
  }

  CURL* h = thread_handle();
  if (h == nullptr) {
    reply.detail = "curl could not start";
    return reply;
  }
  const ResetWhenDone reset{h};
  Sink sink{&reply.body, request.max_bytes, h};
  HeaderSink header_sink{&reply.headers};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* raw_headers = nullptr;
  for (const auto& [k, v] : request.headers) raw_headers = curl_slist_append(raw_headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue" wait on larger bodies, and no content type of
  // curl's own choosing: callers name theirs.
  raw_headers = curl_slist_append(raw_headers, "Expect:");
  const bool has_type = std::any_of(request.headers.begin(), request.headers.end(), [](const auto& kv) {
    return starts_with_ascii_nocase(kv.first, "content-type") && kv.first.size() == 12;
  });
  if (!has_type) raw_headers = curl_slist_append(raw_headers, "Content-Type:");
  const std::unique_ptr<curl_slist, CurlFree> headers(raw_headers);
  const std::unique_ptr<curl_slist, CurlFree> connect_to(connect_to_entries());

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // A private authority for the local stand-ins of the tests; the system's
  // store otherwise. Verification stays on either way.
  if (const char* ca = std::getenv("VELMORA_CA_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
  if (connect_to) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, close_on_exec);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleConnectionSeconds);
  bool connected = false;
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &connected);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_s);
  curl_easy_setopt(h, CURLOPT_USERAGENT, app_user_agent().c_str());
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &header_sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    // Every method but a bodiless GET, DELETE or HEAD sends its body, an empty
    // one as "Content-Length: 0".
    if (!request.body.empty() || (request.method != "GET" && request.method != "DELETE")) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode code = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t connect_us = 0;
  curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connect_us);
  reply.connected = connected || connect_us > 0 || reply.status > 0;
  reply.fault = fault_of(code, sink.overflow || header_sink.overflow);
  if (code != CURLE_OK) reply.detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  if (sink.overflow || code == CURLE_FILESIZE_EXCEEDED) {
    reply.detail = "the reply is larger than " + std::to_string(request.max_bytes) + " bytes";
  } else if (header_sink.overflow) {
    reply.detail = "the reply's header is larger than " + std::to_string(kMaxReplyHeaderBytes) + " bytes";
  }
  if (!reply.transport_ok()) reply.headers.clear();
  leave_read_padding(reply.body);  // read in place by the JSON readers
  return reply;
}

}  // namespace velmora
