// What every call to the maker's service shares: its base address, the
// client settings (the app's agent, 15 seconds for the whole call), reading a
// JSON reply and turning a failed call into the user's sentence.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "service/https.h"
#include "util/json.h"
#include "util/result.h"

namespace velmora {

inline constexpr long kServiceTimeoutS = 15;

// The base address without a trailing "/": VELMORA_SERVICE_URL when it is an
// https address, else the built-in one.
std::string service_base();

// A call to base + path (path begins with "/"), JSON body when given.
HttpsReply service_call(const std::string& method, const std::string& path, const std::string& json_body = "",
                        std::vector<std::pair<std::string, std::string>> headers = {});

// The body parsed as JSON, or "서버 답을 읽지 못했어요: {}".
Result<Json> read_service_json(const HttpsReply& reply);

// True for a reply that is a failure: a transport fault or a status of 400 or above.
bool service_failed(const HttpsReply& reply);

// The sentence for a failed call: the service's own "error" text, "서버가 {}
// 로 답했어요", or "벨모라 서버에 닿지 않아요 — {}" by the kind of fault.
std::string api_error_text(const HttpsReply& reply);

// True when `url` has exactly the scheme, host and port of `base` (after
// parsing both; default ports made explicit). A prefix test would let
// "https://svc.example.evil.net" stand for "https://svc.example".
bool same_origin(const std::string& url, const std::string& base);

}  // namespace velmora
