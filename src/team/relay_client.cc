/*
 * Makes the relay's three calls: reading a room's member list, writing one member's sealed entry
 * and deleting it. Each checks the ids bound for the URL path, sends a request carrying the room
 * token, and turns the reply into a result or a RelayFailure with text to show. A list is accepted
 * whole or not at all. Nothing is retried here, and the only thing kept between calls is each
 * thread's JSON parser, so trying again is up to the caller.
 */
#include "team/relay_client.h"

#include <cctype>

#include "util/read_padding.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace velmora {
namespace {

// 64 * 2^20 = 67108864 bytes, the limit relay_get_room uses when its caller passes 0.
constexpr std::size_t kMaxListBytes = 64u << 20;  // ten members at the relay's size limit, and more
constexpr std::size_t kMaxErrorChars = 200;

std::string base_of(std::string_view relay) {
  while (!relay.empty() && relay.back() == '/') relay.remove_suffix(1);
  return std::string(relay);
}

// base_of strips trailing slashes first, so a relay saved with one does not produce "//v1".
std::string room_url(std::string_view relay, std::string_view room) {
  return base_of(relay) + "/v1/rooms/" + std::string(room);
}

HttpsRequest request(std::string method, std::string url, std::string_view room_token) {
  HttpsRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers.emplace_back("x-room-token", std::string(room_token));
  r.timeout_s = kRelayTimeoutSeconds;
  r.follow_redirects = false;  // a redirect would carry the room token to another host
  r.allow_loopback_http = true;
  return r;
}

// Nothing goes out for a path segment that is not its hex form.
RelayFailure bad_address() { return RelayFailure{kRelayOtherMessage, 0, false}; }

bool is_success(long status) { return status >= 200 && status < 300; }

// Only `hay` is lowered, so `needle` must be given in lower case: "too large" matches "Payload Too
// Large", but "Too large" would match nothing.
bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t k = 0;
    while (k < needle.size() && std::tolower(static_cast<unsigned char>(hay[i + k])) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// Redirects are not followed, so a 3xx reply ends up here as a failure like any other status
// outside 200 to 299.
RelayWrite write_outcome(const HttpsReply& reply) {
  if (reply.transport_ok() && is_success(reply.status)) return RelayWrite{true, {}};
  return RelayWrite{false, relay_failure(reply)};
}

}  // namespace

// Upper-case digits are refused too. Since ids that pass hold only 0-9 and a-f, they can go into a
// URL path without escaping and cannot add a "/" or "?".
bool is_lower_hex(std::string_view text, std::size_t n) {
  if (text.size() != n) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// When no reply arrived the text depends on the kind of fault, and the function returns before
// status and size are looked at.
RelayFailure relay_failure(const HttpsReply& reply) {
  RelayFailure f;
  if (!reply.transport_ok()) {
    switch (reply.fault) {
      case TransportFault::kDns: f.text = kRelayDnsMessage; break;
      case TransportFault::kPlainHttp: f.text = kRelayPlainHttpMessage; break;
      case TransportFault::kConnect: f.text = kRelayConnectMessage; break;
      case TransportFault::kIo:
      case TransportFault::kTimeout: f.text = kRelayIoMessage; break;
      default: f.text = kRelayOtherMessage; break;
    }
    return f;
  }
  f.status = reply.status;
  f.text = "서버 응답 " + std::to_string(reply.status);
  // A body that is not valid UTF-8 is treated as empty, so the text shows the status alone.
  const std::string body = is_valid_utf8(reply.body) ? reply.body : std::string();
  const Json j = parse_json_or_discarded(body);
  if (j.is_object()) {
    if (const std::string* error = text_ptr_at(j, "error")) {
      // The relay's words are shown as text, and only so many of them.
      f.text += " — ";
      f.text += utf8_prefix(*error, kMaxErrorChars);
    }
  }
  // Looks at the raw body, not the shortened text, so the words are found even in a reply that is
  // not JSON. publish_own_snapshot pauses feeds on this flag.
  f.too_large = reply.status == 413 || (reply.status == 400 && contains_nocase(reply.body, "too large"));
  return f;
}

Result<RelayList> read_relay_list(std::string_view body, std::size_t room_after) {
  using R = Result<RelayList>;
  // Reused by later calls on the same thread to save allocations. An on-demand parser serves one
  // document at a time, so the list must not refer to the document after returning.
  thread_local simdjson::ondemand::parser parser;
  // simdjson may read past the end of its input and needs spare bytes there. The document points
  // into this view, so `padded` has to outlive it.
  const strict_json::Padded padded(body, room_after);
  strict_json::Reader reader(64);
  const auto fail = [&reader] { return R::Err(std::string(kRelayListUnreadable) + " — " + reader.why()); };
  simdjson::ondemand::document doc;
  if (parser.iterate(padded.view()).get(doc) != simdjson::SUCCESS) {
    (void)reader.fail("not one JSON document");
    return fail();
  }
  simdjson::ondemand::object root;
  if (!reader.open_object(doc, root)) return fail();

  RelayList list;
  bool saw_members = false, saw_version = false;
  const bool read = reader.members(root, 1, nullptr, [&](std::string_view key, strict_json::Value& v) {
    if (key == "version") {
      strict_json::Number n;
      if (!reader.number(v, n) || n.kind != strict_json::Number::Kind::kUnsigned) {
        return reader.fail("invalid type or value for `version`");
      }
      list.version = n.u;
      saw_version = true;
      return true;
    }
    if (key != "members") return reader.any(v, 2, nullptr);
    // Set before the elements are read, so an empty array counts as present and gives an empty
    // list.
    saw_members = true;
    return reader.array(v, 2, nullptr, [&](strict_json::Value& element) {
      RelayMember m;
      // One bit per required key: member 1, iv 2, at 4, blob 8. An element without "at" ends at 1
      // + 2 + 8 = 11, and 11 & 4 is 0, so the check below names `at`.
      uint32_t seen = 0;
      const bool ok = reader.object(element, 3, nullptr, [&](std::string_view k, strict_json::Value& field) {
        if (k == "at") {
          strict_json::Number n;
          if (!reader.number(field, n) || n.kind != strict_json::Number::Kind::kUnsigned) {
            return reader.fail("invalid type or value for `at`");
          }
          m.at = n.u;
          seen |= 4;
          return true;
        }
        std::string* text = k == "member" ? &m.member : k == "iv" ? &m.iv : k == "blob" ? &m.blob : nullptr;
        // An unknown key is not an error in itself; its value goes through reader.any, so the
        // relay can add fields.
        if (text == nullptr) return reader.any(field, 4, nullptr);
        seen |= k == "member" ? 1 : k == "iv" ? 2 : 8;
        if (!reader.text(field, *text)) return reader.fail("invalid type or value for `" + std::string(k) + "`");
        return true;
      });
      if (!ok) return false;
      for (const auto& [bit, name] : {std::pair{1u, "member"}, {2u, "iv"}, {4u, "at"}, {8u, "blob"}}) {
        if ((seen & bit) == 0) return reader.fail(std::string("missing field `") + name + "`");
      }
      list.members.push_back(std::move(m));
      return true;
    });
  });
  if (!read) return fail();
  // On-demand parsing does not look beyond the root object by itself, so text after it has to be
  // checked for here.
  if (!strict_json::Reader::at_end(doc)) {
    (void)reader.fail("trailing characters");
    return fail();
  }
  if (!saw_members) (void)reader.fail("missing field `members`");
  if (!saw_version) (void)reader.fail("missing field `version`");
  if (!saw_members || !saw_version) return fail();
  return R::Ok(std::move(list));
}

RelayRoomRead relay_get_room(std::string_view relay, std::string_view room, std::string_view room_token,
                             int64_t since, std::size_t max_bytes) {
  RelayRoomRead out;
  if (!is_lower_hex(room, 32)) {
    out.failure = bad_address();
    return out;
  }
  HttpsRequest req = request("GET", room_url(relay, room) + "?since=" + std::to_string(since), room_token);
  req.max_bytes = max_bytes == 0 ? kMaxListBytes : max_bytes;
  const HttpsReply reply = https_call(req);
  // Tested before the success check, since 304 is outside 200 to 299 and would otherwise be
  // reported as a failure.
  if (reply.transport_ok() && reply.status == 304) {
    out.kind = RelayRoomRead::Kind::kUnchanged;
    return out;
  }
  if (!reply.transport_ok() || !is_success(reply.status)) {
    out.failure = relay_failure(reply);
    return out;
  }
  Result<RelayList> list = read_relay_list(reply.body, room_after(reply.body));
  if (!list.ok()) {
    // Keeps the successful status next to the parse error, which shows that the relay answered but
    // its list could not be read.
    out.failure = RelayFailure{list.error(), reply.status, false};
    return out;
  }
  out.kind = RelayRoomRead::Kind::kList;
  out.list = std::move(*list);
  return out;
}

RelayWrite relay_put_member(std::string_view relay, std::string_view room, std::string_view room_token,
                            std::string_view member, std::string_view iv, std::string_view blob) {
  if (!is_lower_hex(room, 32) || !is_lower_hex(member, 24)) return RelayWrite{false, bad_address()};
  HttpsRequest req = request("PUT", room_url(relay, room) + "/members/" + std::string(member), room_token);
  req.headers.emplace_back("content-type", "application/json");
  // The fixed text takes 6 + 8 + 1 = 15 characters and the four quotes around the values make 19,
  // so 20 avoids a reallocation when nothing needs escaping.
  req.body.reserve(iv.size() + blob.size() + 20);
  req.body += "{\"iv\":";
  append_json_string(req.body, iv);
  req.body += ",\"blob\":";
  append_json_string(req.body, blob);
  req.body += '}';
  return write_outcome(https_call(req));
}

RelayWrite relay_leave_room(std::string_view relay, std::string_view room, std::string_view room_token,
                            std::string_view member) {
  if (!is_lower_hex(room, 32) || !is_lower_hex(member, 24)) return RelayWrite{false, bad_address()};
  return write_outcome(https_call(request("DELETE", room_url(relay, room) + "/members/" + std::string(member),
                                          room_token)));
}

}  // namespace velmora
