/*
 * Joins a base address and a path into a request, passes it to `https_call`, and turns the reply
 * into JSON or a sentence for the user. A reply from `service_call` can be tested with
 * `service_failed`, then read with `read_service_json` or, on failure, `api_error_text`, which
 * itself tries the JSON reader first. Nothing is kept between calls: the environment is read again
 * for each request. `same_origin` stands apart and compares two addresses through libcurl's URL
 * parser.
 */
#include "service/service.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "appctx/app_context.h"
#include "util/json_depth.h"
#include "util/utf8.h"

namespace velmora {
namespace {

std::string without_trailing_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Equality is plain text comparison of the three parts, so they must be normalised before they are
// stored here.
struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<Origin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char *scheme = nullptr, *host = nullptr, *port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      Origin o{scheme, host, port};
      std::transform(o.host.begin(), o.host.end(), o.host.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      out = o;
    }
    // `Origin` holds its own copies by now. A part that was not fetched is still null, which
    // `curl_free` accepts.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

}  // namespace

std::string service_base() {
  const char* env = std::getenv("VELMORA_SERVICE_URL");
  if (env && is_valid_utf8(env)) {
    const std::string v(env);
    if (v.size() > 8 && v.rfind("https://", 0) == 0) return without_trailing_slash(v);
  }
  return without_trailing_slash(std::string(appctx::service_base_default()));
}

HttpsReply service_call(const std::string& method, const std::string& path, const std::string& json_body,
                        std::vector<std::pair<std::string, std::string>> headers) {
  HttpsRequest r;
  r.method = method;
  r.url = service_base() + path;
  r.timeout_s = kServiceTimeoutS;
  r.headers = std::move(headers);
  if (method == "POST") {
    r.headers.emplace_back("content-type", "application/json");
    r.body = json_body;
  }
  return https_call(r);
}

Result<Json> read_service_json(const HttpsReply& reply) {
  // Runs before the parser, so a body nested too deeply comes back as an error without being
  // parsed.
  if (!json_nesting_within(reply.body)) {
    return Result<Json>::Err("서버 답을 읽지 못했어요: nesting deeper than " + std::to_string(kMaxJsonDepth));
  }
  try {
    return Result<Json>::Ok(Json::parse(reply.body));
  } catch (const Json::exception& e) {
    return Result<Json>::Err(std::string("서버 답을 읽지 못했어요: ") + e.what());
  }
}

// A 3xx status is not a failure here, and `service_call` leaves redirects unfollowed, so a 302
// reaches the caller as it is.
bool service_failed(const HttpsReply& reply) { return !reply.transport_ok() || reply.status >= 400; }

std::string api_error_text(const HttpsReply& reply) {
  if (reply.transport_ok()) {
    const Result<Json> body = read_service_json(reply);
    if (body.ok() && body->is_object()) {
      const auto it = body->find("error");
      if (it != body->end() && it->is_string()) return it->get<std::string>();
    }
    // Reached when the body is not a JSON object with a string "error": a 502 with an HTML page
    // gives "서버가 502 로 답했어요".
    return "서버가 " + std::to_string(reply.status) + " 로 답했어요";
  }
  std::string kind;
  switch (reply.fault) {
    case TransportFault::kDns: kind = "주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요"; break;
    case TransportFault::kConnect: kind = "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요"; break;
    case TransportFault::kIo: kind = "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요"; break;
    case TransportFault::kTimeout:
      // A timeout borrows the words of `kIo` if a connection had opened, else those of `kConnect`.
      kind = reply.connected ? "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요"
                             : "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요";
      break;
    default: kind = "서버와 주고받지 못했어요"; break;
  }
  return "벨모라 서버에 닿지 않아요 — " + kind;
}

bool same_origin(const std::string& url, const std::string& base) {
  const auto a = origin_of(url);
  const auto b = origin_of(base);
  // Two addresses that both fail to parse do not count as equal.
  return a && b && *a == *b;
}

}  // namespace velmora
