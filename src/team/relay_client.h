// The relay's room protocol: read a room, put this member's entry, delete it.
// A room holds one sealed blob per member, stamped by the relay with the time
// of its last PUT, and a version of the room as a whole. The team loop uses
// these for its room and the phone loop for the room it shares with a phone;
// both call them on their own threads, never with a lock held. Every call is
// one request through the app's one client (https_call) with a 10 s limit,
// no redirect followed (the room token must reach no other host), and every
// failure becomes one Korean text carrying the HTTP status where there is one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/https.h"
#include "util/result.h"

namespace velmora {

// Transport failures, by what went wrong.
inline constexpr const char* kRelayDnsMessage = "주소를 찾지 못했어요 — 인터넷·DNS 를 확인해 주세요";
inline constexpr const char* kRelayPlainHttpMessage = "서버에 닿지 않아요";
inline constexpr const char* kRelayConnectMessage = "연결하지 못했어요 — 인터넷이 끊겼거나 방화벽이 막고 있어요";
inline constexpr const char* kRelayIoMessage = "연결이 끊겼어요 — 잠시 뒤 다시 해 볼게요";
inline constexpr const char* kRelayOtherMessage = "서버와 주고받지 못했어요";
// The head of an unreadable room list; the reader's own description follows.
inline constexpr const char* kRelayListUnreadable = "방 목록을 읽지 못했어요";

inline constexpr long kRelayTimeoutSeconds = 10;

// One entry of a room as the relay returns it.
struct RelayMember {
  std::string member;  // the member id of the PUT's last path segment
  std::string iv;
  uint64_t at = 0;  // the relay's time of the entry's last PUT, ms on the relay's clock
  std::string blob;
  bool operator==(const RelayMember&) const = default;
};

struct RelayList {
  std::vector<RelayMember> members;
  uint64_t version = 0;  // sent back as `since` by the next read
  bool operator==(const RelayList&) const = default;
};

// A failed request: the text for the user, the status when the relay
// answered (0 for a transport failure), and whether the relay refused the
// body as too large (413, or 400 whose reply says "too large").
struct RelayFailure {
  std::string text;
  long status = 0;
  bool too_large = false;
};

struct RelayRoomRead {
  enum class Kind { kUnchanged, kList, kFailed };
  Kind kind = Kind::kFailed;
  RelayList list;        // with kList
  RelayFailure failure;  // with kFailed
};

// The outcome of a PUT or DELETE: ok, or the failure.
struct RelayWrite {
  bool ok = false;
  RelayFailure failure;
};

// GET {relay}/v1/rooms/{room}?since={since}: unchanged on 304 (whatever body
// came with it), the room on another 2xx, else the failure. `room` must be
// 32 lower-case hex digits, or nothing is sent. A reply body longer than
// `max_bytes` (0: the team room's 64 MiB) fails.
RelayRoomRead relay_get_room(std::string_view relay, std::string_view room, std::string_view room_token,
                             int64_t since, std::size_t max_bytes = 0);

// PUT {relay}/v1/rooms/{room}/members/{member} with {"iv":…,"blob":…}. `member`
// must be 24 lower-case hex digits (and `room` as above), or nothing is sent.
RelayWrite relay_put_member(std::string_view relay, std::string_view room, std::string_view room_token,
                            std::string_view member, std::string_view iv, std::string_view blob);

// DELETE {relay}/v1/rooms/{room}/members/{member}; the same checks.
RelayWrite relay_leave_room(std::string_view relay, std::string_view room, std::string_view room_token,
                            std::string_view member);

// The failure of a finished call: "서버 응답 {status}" for any reply but a 2xx
// (a redirect too), with " — " and the reply's JSON "error" string when it
// holds one; otherwise the text of the transport fault's class.
RelayFailure relay_failure(const HttpsReply& reply);

// A room list read strictly: one JSON object with "members" (objects with
// "member", "iv", "at", "blob") and "version", in any order; other keys
// skipped; a missing, repeated or mistyped key fails with a description.
// `room_after`: readable bytes after the body in its buffer (room_after() of
// an HTTPS reply's body), so it is read without a padded copy.
Result<RelayList> read_relay_list(std::string_view body, std::size_t room_after = 0);

// Whether `text` is `n` lower-case hexadecimal digits.
bool is_lower_hex(std::string_view text, std::size_t n);

}  // namespace velmora
