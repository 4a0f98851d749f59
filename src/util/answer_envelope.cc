/*
 * Joins the answer's JSON text by hand; failures from answer_envelope pass through error_envelope,
 * which takes the kind's word from error_kind_name.
 */
#include "util/answer_envelope.h"

#include "util/json.h"

namespace velmora {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return "notFound";
    case ErrorKind::kConflict:
      return "conflict";
    case ErrorKind::kInvalid:
      return "invalid";
    case ErrorKind::kOther:
    case ErrorKind::kTransientLocation:
    case ErrorKind::kTimedOut:
      break;
  }
  return "unavailable";
}

std::string error_envelope(const std::string& error, ErrorKind kind) {
  // Only the message needs JSON quoting and escaping; the kind names are fixed plain words.
  return "{\"ok\":false,\"error\":" + dump_compact(OJson(error)) + ",\"kind\":\"" + std::string(error_kind_name(kind)) + "\"}";
}

std::string answer_envelope(const Result<std::string>& r) {
  // The value goes in unescaped, so an empty string would leave "result": without a value.
  if (r.ok()) return "{\"ok\":true,\"result\":" + *r + "}";
  return error_envelope(r.error(), r.kind());
}

}  // namespace velmora
