#include "service/https.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "appctx/app_context.h"

namespace velmora {
namespace {

struct Sink {
  std::string* body;
  std::size_t cap;
  bool overflow = false;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (sink->body->size() + len > sink->cap) {
    sink->overflow = true;
    return 0;  // curl ends the transfer with a write error
  }
  sink->body->append(data, len);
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

}  // namespace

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
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.detail = "curl could not start";
    return reply;
  }
  Sink sink{&reply.body, request.max_bytes};
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : request.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // A private authority for the local stand-ins of the tests; the system's
  // store otherwise. Verification stays on either way.
  if (const char* ca = std::getenv("VELMORA_CA_FILE"); ca && *ca) curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_s);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, app_user_agent().c_str());
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  } else if (request.method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_off_t connect_us = 0;
  curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &connect_us);
  reply.connected = connect_us > 0 || reply.status > 0;
  reply.fault = fault_of(code, sink.overflow);
  if (code != CURLE_OK) reply.detail = error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
  if (reply.fault == TransportFault::kTooLarge) reply.detail = "the reply is larger than " + std::to_string(request.max_bytes) + " bytes";
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace velmora
