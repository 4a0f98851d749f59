// The app's one HTTPS client (libcurl): https only, certificates and host
// names verified, a whole-call time limit and a cap on the body, redirects
// only to https. What went wrong in transport is told by kind, so callers pick
// their own words without reading curl's texts.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velmora {

struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  long timeout_s = 15;
  std::size_t max_bytes = 16u << 20;
  bool follow_redirects = false;
};

enum class TransportFault {
  kNone,
  kBadAddress,  // not an https address, or malformed
  kDns,         // the host name did not resolve
  kConnect,     // no connection opened (TLS refused included)
  kIo,          // a send or receive failed on an open connection
  kTimeout,     // the time limit passed
  kTooLarge,    // the body passed max_bytes
  kOther,       // redirects, a malformed reply, a proxy, ...
};

struct HttpsReply {
  TransportFault fault = TransportFault::kOther;
  bool connected = false;  // a connection had opened when the call ended
  long status = 0;
  std::string body;
  std::string detail;  // curl's description of a transport fault
  bool transport_ok() const { return fault == TransportFault::kNone; }
};

// Sends the request and reads the whole reply. Any thread.
HttpsReply https_call(const HttpsRequest& request);

// "velmora/<version>": the agent every request of the app carries.
const std::string& app_user_agent();

}  // namespace velmora
