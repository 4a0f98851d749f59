// The app's one client for outside services (libcurl): https with
// certificates and host names always verified; plain http only to this
// machine and only when the caller asks (`is_loopback_http_url`); a body for
// any method; the final reply's status and headers; a whole-call time limit,
// caps on the body and the headers; redirects only when asked, and only to
// https. What went wrong in transport is told by kind, so callers pick their
// own words without reading curl's texts. fx, update, account, theme, team
// and phone call it; nothing else in the app speaks HTTP outward.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

struct HttpsRequest {
  std::string method = "GET";  // any HTTP token; the body goes out whatever the method
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // no CR or LF in either part
  std::string body;
  long timeout_s = 15;                  // for the whole exchange, redirects included
  std::size_t max_bytes = 16u << 20;    // cap on the reply body
  bool follow_redirects = false;        // at most 5, each to https
  bool allow_loopback_http = false;     // plain http when the address passes is_loopback_http_url
};

enum class TransportFault {
  kNone,
  kBadAddress,  // malformed address or request (method, header with a line break)
  kPlainHttp,   // plain http where only https is allowed
  kDns,         // the host name did not resolve
  kConnect,     // no connection opened (TLS refused included)
  kIo,          // a send or receive failed on an open connection
  kTimeout,     // the time limit passed
  kTooLarge,    // the body passed max_bytes, or the headers their cap
  kOther,       // redirects, a malformed reply, a proxy, ...
};

struct HttpsReply {
  TransportFault fault = TransportFault::kOther;
  bool connected = false;  // a connection had opened when the call ended
  long status = 0;
  // The final reply's header fields in arrival order, names lower-cased
  // (those of a redirect or a 100 Continue are dropped).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string detail;  // curl's description of a transport fault
  bool transport_ok() const { return fault == TransportFault::kNone; }
  // The first field named `lower_name`, or "" when there is none.
  std::string header(std::string_view lower_name) const;
};

// Total bytes of header fields a reply may carry.
inline constexpr std::size_t kMaxReplyHeaderBytes = 64u << 10;

// Sends the request and reads the whole reply. Blocks up to the time limit;
// any thread, never with a lock held.
//
// Test seams, read on every call: VELMORA_CA_FILE names another authority
// file (verification stays on); VELMORA_CONNECT_TO holds libcurl connect-to
// entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT", comma-separated, so a stand-in
// on this machine answers for a named host (entries whose connect host is
// not 127.0.0.1 or localhost are ignored). Both are off unless set.
HttpsReply https_call(const HttpsRequest& request);

// The one rule for plain http: "http://" (lower case) then exactly
// "127.0.0.1" or "localhost", an optional ":" with 1 to 5 digits, then the
// end or "/", "?" or "#". So "http://127.0.0.1.evil.example" and
// "http://localhost@evil.example" are refused. Used for the stand-ins of the
// tests (relay, exchange rate) and a relay on this machine.
bool is_loopback_http_url(std::string_view url);

// "velmora/<version>": the agent every request of the app carries.
const std::string& app_user_agent();

}  // namespace velmora
